// The viewer's sidebar context: the change-only signal of each property,
// reset, activation and the EXIF lane (superseded reads dropped before they
// start, late results for another photo or after a reset dropped), with a
// manual lane and main queue; and one read through the EXIF service and a
// stub exiftool on the real lane.
#include "workspace/import_viewer_sidebar_context.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/scheduler.h"
#include "base/main_thread.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/exiftool_runner.h"
#include "support/preview_cache_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_viewer_sidebar_context_test {
namespace {

using Context = ImportViewerSidebarContext;

// One spy per property signal, in declaration order.
struct Spies {
    explicit Spies(Context& c)
        : isActive(&c, &Context::isActiveChanged),
          filename(&c, &Context::filenameChanged),
          itemURL(&c, &Context::itemURLChanged),
          image(&c, &Context::imageChanged),
          transform(&c, &Context::transformChanged),
          command(&c, &Context::commandChanged),
          snapshot(&c, &Context::snapshotChanged),
          exifSummary(&c, &Context::exifSummaryChanged),
          isLoadingExif(&c, &Context::isLoadingExifChanged) {}

    std::vector<qsizetype> counts() const {
        return {isActive.count(),  filename.count(), itemURL.count(),     image.count(),        transform.count(),
                command.count(),   snapshot.count(), exifSummary.count(), isLoadingExif.count()};
    }
    qsizetype total() const {
        qsizetype sum = 0;
        for (auto n : counts()) sum += n;
        return sum;
    }

    QSignalSpy isActive, filename, itemURL, image, transform, command, snapshot, exifSummary, isLoadingExif;
};

ImportMediaItem item(const std::string& path) {
    ImportMediaItem m;
    m.id = path;
    m.url = path;
    return m;
}

Image pixels(int width = 4, int height = 3) { return *Image::allocate(width, height, Image::Format::rgb8); }

PhotoViewportSnapshot someSnapshot() {
    return {{800, 600}, {4000, 3000}, 0.2, {800, 600}, {0.5, 0.5}, {0, 0, 1, 1}};
}

PhotoExifSummary summaryWithIso(const std::string& iso) {
    PhotoExifSummary s;
    s.iso = iso;
    return s;
}

// A context whose EXIF reads queue in `lane` and whose results queue in
// `main` until the test runs them, timed by `time`; the reader answers from
// `answers`.
class ViewerSidebarContextTest : public ::testing::Test {
protected:
    ManualExecutor lane;
    ManualExecutor main;
    ManualScheduler time;
    ScopedMainThreadHook hook{main};
    std::vector<std::string> reads;
    std::map<std::string, std::optional<PhotoExifSummary>> answers;

    std::unique_ptr<Context> makeContext() {
        Context::Options options;
        options.exifLane = &lane;
        options.readExif = [this](const std::string& path) {
            reads.push_back(path);
            return answers[path];
        };
        options.scheduler = &time;
        return std::make_unique<Context>(std::move(options));
    }

    // The viewer rests: a read waiting for it is asked for.
    void rest() {
        time.advance(Context::exifSettle);
        main.runAll();
    }
};

TEST_F(ViewerSidebarContextTest, ANewContextAndAResetOneHoldTheInitialValuesAndResetEmitsNothingWhenUnchanged) {
    auto context = makeContext();
    Spies spies(*context);
    context->reset();
    EXPECT_EQ(spies.total(), 0);
    EXPECT_FALSE(context->isActive());
    EXPECT_EQ(context->filename(), "");
    EXPECT_FALSE(context->itemURL());
    EXPECT_FALSE(context->image());
    EXPECT_EQ(context->transform(), (PhotoViewportTransform{PhotoZoomPreset::fit, {0.5, 0.5}, false}));
    EXPECT_FALSE(context->command());
    EXPECT_FALSE(context->snapshot());
    EXPECT_FALSE(context->exifSummary());
    EXPECT_FALSE(context->isLoadingExif());

    // Every property away from its initial value, then reset: one signal
    // each, and the same values as a new context.
    context->setIsActive(true);
    context->setFilename("a.jpg");
    context->setItemURL(std::filesystem::path("/p/a.jpg"));
    context->setImage(pixels());
    context->setTransform({PhotoZoomPreset::hundred, {0.3, 0.4}, true});
    context->setCommand(PhotoViewportCommand{});
    context->setSnapshot(someSnapshot());
    context->setExifSummary(summaryWithIso("100"));
    context->setIsLoadingExif(true);
    EXPECT_EQ(spies.counts(), std::vector<qsizetype>(9, 1));
    context->reset();
    EXPECT_EQ(spies.counts(), std::vector<qsizetype>(9, 2));
    EXPECT_EQ(context->transform(), PhotoViewportTransform{});
    EXPECT_FALSE(context->itemURL());
    EXPECT_FALSE(context->image());
    EXPECT_FALSE(context->command());
}

TEST_F(ViewerSidebarContextTest, EqualAssignmentsStoreSilently) {
    auto context = makeContext();
    Spies spies(*context);
    const Image image = pixels();
    const PhotoViewportCommand command{Uuid::random(), PhotoViewportCommand::SetPreset{PhotoZoomPreset::fifty}};

    struct Step {
        const char* name;
        std::function<void()> first, again;
        QSignalSpy* spy;
    };
    const std::vector<Step> steps = {
        {"filename", [&] { context->setFilename("a.jpg"); }, [&] { context->setFilename("a.jpg"); }, &spies.filename},
        {"url", [&] { context->setItemURL(std::filesystem::path("/a")); },
         [&] { context->setItemURL(std::filesystem::path("/a")); }, &spies.itemURL},
        {"the same image object", [&] { context->setImage(image); }, [&] { context->setImage(image); }, &spies.image},
        {"an equal transform", [&] { context->setTransform({PhotoZoomPreset::fifty, {0.2, 0.7}, false}); },
         [&] { context->setTransform({PhotoZoomPreset::fifty, {0.2, 0.7}, false}); }, &spies.transform},
        {"the same command value", [&] { context->setCommand(command); }, [&] { context->setCommand(command); },
         &spies.command},
        {"an equal snapshot", [&] { context->setSnapshot(someSnapshot()); }, [&] { context->setSnapshot(someSnapshot()); },
         &spies.snapshot},
        {"an equal summary", [&] { context->setExifSummary(summaryWithIso("200")); },
         [&] { context->setExifSummary(summaryWithIso("200")); }, &spies.exifSummary},
        {"loading", [&] { context->setIsLoadingExif(true); }, [&] { context->setIsLoadingExif(true); },
         &spies.isLoadingExif},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.first();
        EXPECT_EQ(step.spy->count(), 1);
        step.again();
        EXPECT_EQ(step.spy->count(), 1);
    }
    EXPECT_EQ(spies.total(), static_cast<qsizetype>(steps.size()));
}

TEST_F(ViewerSidebarContextTest, RealChangesEmit) {
    auto context = makeContext();
    Spies spies(*context);

    // A new command whose action equals the pending one's still emits (new id).
    context->setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::ToggleZoom{}});
    context->setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::ToggleZoom{}});
    EXPECT_EQ(spies.command.count(), 2);
    // The same id with another action emits too.
    PhotoViewportCommand same = *context->command();
    same.action = PhotoViewportCommand::SetPreset{PhotoZoomPreset::hundred};
    context->setCommand(same);
    EXPECT_EQ(spies.command.count(), 3);

    // Only allowsEmptyMargins differs: a change.
    context->setTransform({PhotoZoomPreset::fit, {0.5, 0.5}, true});
    EXPECT_EQ(spies.transform.count(), 1);

    // Snapshot none -> some -> none.
    context->setSnapshot(someSnapshot());
    PhotoViewportSnapshot moved = someSnapshot();
    moved.visibleRect.x = 0.01;
    context->setSnapshot(moved);
    context->setSnapshot(std::nullopt);
    EXPECT_EQ(spies.snapshot.count(), 3);

    // Image: another buffer emits, present -> none emits, none -> none does not.
    context->setImage(pixels());
    context->setImage(pixels());
    context->setImage(std::nullopt);
    context->setImage(std::nullopt);
    EXPECT_EQ(spies.image.count(), 3);

    // Summary: an absent field against a present one differs.
    context->setExifSummary(PhotoExifSummary{});
    context->setExifSummary(summaryWithIso(""));
    EXPECT_EQ(spies.exifSummary.count(), 2);
}

TEST_F(ViewerSidebarContextTest, ActivateFillsThePhotoInOrderAndAppliesItsExif) {
    auto context = makeContext();
    std::vector<std::string> order;
    for (auto [signal, name] : std::vector<std::pair<void (Context::*)(), const char*>>{
             {&Context::isActiveChanged, "isActive"},
             {&Context::filenameChanged, "filename"},
             {&Context::itemURLChanged, "itemURL"},
             {&Context::exifSummaryChanged, "exifSummary"},
             {&Context::isLoadingExifChanged, "isLoadingExif"}}) {
        QObject::connect(context.get(), signal, [&order, name = std::string(name)] { order.push_back(name); });
    }
    context->setExifSummary(summaryWithIso("old"));
    order.clear();
    answers["/photos/b.jpg"] = summaryWithIso("400");

    context->activate(item("/photos/b.jpg"));
    EXPECT_EQ(order, (std::vector<std::string>{"isActive", "filename", "itemURL", "exifSummary", "isLoadingExif"}));
    EXPECT_EQ(context->filename(), "b.jpg");
    EXPECT_EQ(context->itemURL(), std::filesystem::path("/photos/b.jpg"));
    EXPECT_FALSE(context->exifSummary());
    EXPECT_TRUE(context->isLoadingExif());
    EXPECT_TRUE(reads.empty()) << "the read runs on the lane, not in activate";

    lane.runAll();
    EXPECT_EQ(reads, std::vector<std::string>{"/photos/b.jpg"});
    EXPECT_TRUE(context->isLoadingExif()) << "results are applied on the main thread";
    main.runAll();
    EXPECT_EQ(context->exifSummary(), summaryWithIso("400"));
    EXPECT_FALSE(context->isLoadingExif());

    // A failed read after a quiet spell: no summary, no longer loading.
    time.advance(Context::exifSettle);
    context->activate(item("/photos/missing.jpg"));
    lane.runAll();
    main.runAll();
    EXPECT_FALSE(context->exifSummary());
    EXPECT_FALSE(context->isLoadingExif());
}

TEST_F(ViewerSidebarContextTest, SupersededReadsAreDroppedAndLateResultsIgnored) {
    auto context = makeContext();
    answers["/p/1.jpg"] = summaryWithIso("1");
    answers["/p/2.jpg"] = summaryWithIso("2");
    answers["/p/3.jpg"] = summaryWithIso("3");

    // Stepping through three photos before the lane runs reads only the last,
    // once the viewer rests on it.
    context->activate(item("/p/1.jpg"));
    context->activate(item("/p/2.jpg"));
    context->activate(item("/p/3.jpg"));
    lane.runAll();
    EXPECT_TRUE(reads.empty()) << "photo 1's read was superseded before it started";
    rest();
    lane.runAll();
    EXPECT_EQ(reads, std::vector<std::string>{"/p/3.jpg"});
    main.runAll();
    EXPECT_EQ(context->exifSummary(), summaryWithIso("3"));

    // A read that finished for photo 1 after the viewer moved to photo 2.
    time.advance(Context::exifSettle);
    context->activate(item("/p/1.jpg"));
    lane.runAll();
    context->activate(item("/p/2.jpg"));
    Spies spies(*context);
    main.runAll();
    EXPECT_EQ(spies.exifSummary.count(), 0);
    EXPECT_EQ(spies.isLoadingExif.count(), 0);
    EXPECT_FALSE(context->exifSummary());
    EXPECT_TRUE(context->isLoadingExif());
    rest();
    lane.runAll();
    main.runAll();
    EXPECT_EQ(context->exifSummary(), summaryWithIso("2"));

    // A result after a reset is dropped, and so is a read queued before it.
    context->activate(item("/p/3.jpg"));
    lane.runAll();
    context->activate(item("/p/1.jpg"));
    context->reset();
    const auto readsBefore = reads.size();
    rest();
    lane.runAll();
    EXPECT_EQ(reads.size(), readsBefore) << "the queued read was superseded by the reset";
    Spies afterReset(*context);
    main.runAll();
    EXPECT_EQ(afterReset.total(), 0);
    EXPECT_FALSE(context->exifSummary());
    EXPECT_FALSE(context->isLoadingExif());

    // A result for a context that is gone is dropped too.
    context->activate(item("/p/2.jpg"));
    lane.runAll();
    context.reset();
    EXPECT_NO_FATAL_FAILURE(main.runAll());
}

TEST_F(ViewerSidebarContextTest, SteppingReadsTheFirstPhotoAndTheOneItRestsOn) {
    auto context = makeContext();
    const auto step = [&](int photo) {
        context->activate(item("/s/" + std::to_string(photo) + ".jpg"));
        lane.runAll();
        main.runAll();
        time.advance(std::chrono::milliseconds(100));
        main.runAll();
        lane.runAll();
        main.runAll();
    };
    for (int photo = 0; photo < 20; ++photo) step(photo);
    EXPECT_EQ(reads, std::vector<std::string>{"/s/0.jpg"});
    EXPECT_TRUE(context->isLoadingExif());
    rest();
    lane.runAll();
    main.runAll();
    EXPECT_EQ(reads, (std::vector<std::string>{"/s/0.jpg", "/s/19.jpg"}));
    EXPECT_FALSE(context->isLoadingExif());

    // A read waiting for the viewer to rest dies with the context.
    context->activate(item("/s/4.jpg"));
    context->activate(item("/s/5.jpg"));
    ASSERT_EQ(time.pendingCount(), 1u);
    context.reset();
    rest();
    lane.runAll();
    EXPECT_EQ(reads.size(), 2u) << "photo 4's read was superseded, photo 5's cancelled";
    EXPECT_EQ(time.pendingCount(), 0u);
}

// The EXIF service's summary reaches the context through the real lane.
TEST(ViewerSidebarContextSeamTest, ReadsThroughTheExifServiceOnTheSharedLane) {
    test::ScopedTempDir dir;
    test::writeFile(dir / "out.json", R"([{"IFD0:Make":"Acme","IFD0:Model":"ZX-1","ExifIFD:ISO":640}])");
    test::writeScript(dir / "exiftool", "cat " + (dir / "out.json").string());
    test::writeFile(dir / "-a.jpg", "photo");
    ExifToolSettings settings;
    settings.executable = (dir / "exiftool").string();
    ExifToolRunner::ScopedSettings scoped(settings);

    Context context;
    QSignalSpy loading(&context, &Context::isLoadingExifChanged);
    context.activate(item((dir / "-a.jpg").string()));
    ASSERT_EQ(loading.count(), 1);
    ASSERT_TRUE(loading.wait(20'000));
    ASSERT_TRUE(context.exifSummary());
    EXPECT_EQ(context.exifSummary()->rows(),
              (std::vector<PhotoExifRow>{{"Camera", "Acme ZX-1"}, {"ISO", "640"}}));
    EXPECT_FALSE(context.isLoadingExif());
}

}  // namespace
}  // namespace import_viewer_sidebar_context_test
}  // namespace kelvora
