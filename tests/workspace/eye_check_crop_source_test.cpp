/*
 * Tests how EyeCheckCropSource turns the rows shown in named views into crop loaders. It also
 * tests that each published crop is announced once through cropReady, and how request keys follow
 * the analysis, mode and pixel size. The fixture serves rows from the rows_ map, renders crops
 * from a uniform grey bitmap through a shared loader, and uses a ManualExecutor as the main
 * thread, so nothing is published until settle() runs. Rows reach the source only through the row
 * callback, so a test that edits rows_ calls refreshRows() before the change counts. The last test
 * covers a compare pane's own load requests.
 */
#include "workspace/eye_check_crop_source.h"

#include <atomic>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/review/import_eye_check_thumbnail.h"

namespace kelvora {
namespace eye_check_crop_source_test {
namespace {

using K = ZuzazadeZidevBoxKind;

// A square box at (x, y) with the given side and confidence 0.9, which the shown crop later
// reports as "90%".
ImportAIDetection det(K kind, double x, double y, double size) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {x, y, size, size};
    d.confidence = 0.9;
    d.source = "model";
    return d;
}

// A complete analysis with a subject box holding a head box holding an eye box. The model version
// enters the request id, so a new version makes a new request.
ImportAIAnalysis bird(std::string model = "zz-2") {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = std::move(model);
    a.detections = {det(K::subject, 0.3, 0.3, 0.4), det(K::head, 0.45, 0.35, 0.1), det(K::eye, 0.49, 0.39, 0.02)};
    return a;
}

// Renders cut crops out of a grey bitmap, except for photos named "blank",
// which have nothing to cut. The main thread is a ManualExecutor.
class EyeCheckCropSourceTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the hook is installed before the loader and the
    // source exist.
    EyeCheckCropSourceTest()
        : hook_(mainThread_),
          shared_(std::make_unique<ImportEyeCheckFullCropLoader::Shared>(
              [this](const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                     ImportAIPixelSize size, const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
                  ++renders_;
                  // The "blank" row yields an empty crop map, so it gets no crop and no
                  // announcement.
                  if (item.url.stem() == "blank") return ImportEyeCheckFullCropMap{};
                  return ImportEyeCheckFullCropRenderer::cropsOfPair(
                      bitmap_, "/decoded.jpg", reviewPairs(*analysis).at(pairIndex),
                      *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
              },
              1, 1)) {
        bitmap_ = *Image::allocate(1000, 800, Image::Format::gray8);
        // Fills stride × 800 bytes, covering every row including its padding, with grey level 90.
        std::memset(bitmap_.mutableData(), 90, bitmap_.stride() * 800);
        // The row callback reads rows_ on each call, so edits there take effect on the next
        // refresh; an unknown id gives no row.
        source_ = std::make_unique<EyeCheckCropSource>(
            [this](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
                const auto found = rows_.find(id);
                if (found == rows_.end()) return std::nullopt;
                return found->second;
            },
            *shared_);
        QObject::connect(source_.get(), &EyeCheckCropSource::cropReady,
                         [this](const QString& id) { ready_.push_back(id.toStdString()); });
        for (const char* name : {"a", "b", "c", "d", "blank"}) addRow(name);
        // Cells of 120 × 80 at pixel ratio 2 give a target of 240 × 160 pixels.
        source_->setCellSize(120, 80, 2);
    }
    // The source goes before the loader it refers to. The main queue is then drained while the
    // hook is still installed, since members are destroyed only after this body.
    ~EyeCheckCropSourceTest() override {
        source_.reset();
        shared_.reset();
        mainThread_.runAll();
    }

    // The id equals the name and the URL's stem, which is what the renderer's "blank" check sees.
    void addRow(const std::string& name) {
        ImportMediaItem item;
        item.url = "/photos/" + name + ".JPG";
        item.id = name;
        item.cacheRevisionKey = "rev-" + name;
        rows_[name] = {item, bird()};
    }
    // Waits on both queues and runs the main thread, three times over, so work posted by a
    // main-thread callback in one round still runs.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            shared_->scheduler().interactiveQueue().waitIdle();
            shared_->scheduler().prefetchQueue().waitIdle();
            mainThread_.runAll();
        }
    }

    ManualExecutor mainThread_;
    ScopedMainThreadHook hook_;
    Image bitmap_;
    std::map<std::filesystem::path, EyeCheckCropSource::Row> rows_;
    std::unique_ptr<ImportEyeCheckFullCropLoader::Shared> shared_;
    std::unique_ptr<EyeCheckCropSource> source_;
    std::vector<std::string> ready_;
    // Atomic because the render callback runs on the loader's queues, not on the main-thread
    // executor.
    std::atomic<int> renders_{0};
};

TEST_F(EyeCheckCropSourceTest, APublishedCropIsAnnouncedOnceForItsRowOnly) {
    source_->setMode(ImportEyeCheckMode::full);
    source_->setVisibleRows("rail", {"a", "blank"});
    // Nothing is shown before the render has run and been published on the main thread.
    EXPECT_FALSE(source_->crop("a"));
    settle();
    EXPECT_EQ(ready_, std::vector<std::string>{"a"});
    ASSERT_TRUE(source_->crop("a"));
    EXPECT_EQ(source_->crop("a")->summary.kind, ImportEyeCheckFocusKind::eye);
    EXPECT_FALSE(source_->crop("blank"));

    // Reporting the same rows again and re-reading unchanged rows announce nothing new.
    source_->setVisibleRows("rail", {"a", "blank"});
    source_->refreshRows();
    settle();
    EXPECT_EQ(ready_.size(), 1u);

    // A new analysis is a new request: its crop is announced again.
    rows_["a"].analysis = bird("zz-3");
    source_->refreshRows();
    settle();
    EXPECT_EQ(ready_, (std::vector<std::string>{"a", "a"}));
    EXPECT_NE(source_->requestID("a")->find("zz-3"), std::string::npos);
}

// Loaders are kept for the union of rows over all views: {a, b, c} gives 3, then {c, d} gives 2,
// and adding sheet {a, c} gives 3 ({a, c, d}). Removing rail gives 2, and an empty sheet gives 0.
TEST_F(EyeCheckCropSourceTest, LoadersLiveExactlyWhileSomeViewShowsTheirRow) {
    source_->setMode(ImportEyeCheckMode::quick);
    source_->setVisibleRows("rail", {"a", "b", "c"});
    EXPECT_EQ(source_->liveLoaderCount(), 3u);
    source_->setVisibleRows("rail", {"c", "d"});
    EXPECT_EQ(source_->liveLoaderCount(), 2u);
    // Row a has left every view, so its loader and request id are gone.
    EXPECT_FALSE(source_->requestID("a"));
    source_->setVisibleRows("sheet", {"a", "c"});
    EXPECT_EQ(source_->liveLoaderCount(), 3u);
    source_->removeView("rail");
    EXPECT_EQ(source_->liveLoaderCount(), 2u);
    source_->setVisibleRows("sheet", {});
    EXPECT_EQ(source_->liveLoaderCount(), 0u);
    // A released loader publishes nothing, though its render finishes.
    const auto announced = ready_.size();
    settle();
    EXPECT_EQ(ready_.size(), announced);
}

TEST_F(EyeCheckCropSourceTest, ModeOffClearsAndACropModeFindsTheCachedCropAgain) {
    source_->setMode(ImportEyeCheckMode::subject);
    source_->setVisibleRows("rail", {"a"});
    settle();
    ASSERT_TRUE(source_->crop("a"));
    EXPECT_EQ(source_->crop("a")->summary.kind, ImportEyeCheckFocusKind::subject);

    // Off clears the crop and switches the key to "off-" plus the id, while the loader stays for
    // the still-visible row.
    source_->setMode(ImportEyeCheckMode::off);
    EXPECT_FALSE(source_->crop("a"));
    EXPECT_EQ(source_->requestID("a"), "off-a");
    EXPECT_EQ(source_->liveLoaderCount(), 1u);

    // The operation count before the mode comes back, to show that no new render starts.
    const auto operations = shared_->createdOperationCount();
    source_->setMode(ImportEyeCheckMode::subject);
    // Answered from the shared crop cache at once, without a render.
    ASSERT_TRUE(source_->crop("a"));
    EXPECT_EQ(shared_->createdOperationCount(), operations);
    // The crop found in the cache is announced again, the second announcement for a.
    EXPECT_EQ(ready_.size(), 2u);

    // An analysis that is still processing has no key: the loader is cleared.
    rows_["a"].analysis->status = ImportAIAnalysisStatus::processing;
    source_->refreshRows();
    EXPECT_FALSE(source_->crop("a"));
    EXPECT_EQ(source_->requestID("a"), "off-a");
}

TEST_F(EyeCheckCropSourceTest, ANewPixelRatioOrCellSizeGivesNewKeysAndNewRenders) {
    source_->setMode(ImportEyeCheckMode::full);
    source_->setVisibleRows("rail", {"a"});
    settle();
    const auto atTwo = *source_->requestID("a");
    // The first request's id uses 240 × 160, the cell size times ratio 2.
    EXPECT_EQ(atTwo, ImportEyeCheckThumbnail::fullCropRequestID(rows_["a"].item, rows_["a"].analysis,
                                                                 ImportEyeCheckMode::full, {240, 160}));
    const auto operations = shared_->createdOperationCount();

    // Ratio 1 halves the target to 120 × 80, which changes the key and starts exactly one new
    // operation.
    source_->setCellSize(120, 80, 1);
    EXPECT_EQ(source_->targetPixelSize(), (ImportAIPixelSize{120, 80}));
    const auto atOne = *source_->requestID("a");
    EXPECT_NE(atOne, atTwo);
    settle();
    EXPECT_EQ(shared_->createdOperationCount(), operations + 1);
    ASSERT_TRUE(source_->crop("a"));
    EXPECT_EQ(source_->crop("a")->image.width(), 120);
    EXPECT_EQ(ready_.size(), 2u);

    // The same pixel size again changes nothing.
    source_->setCellSize(120, 80, 1);
    EXPECT_EQ(shared_->createdOperationCount(), operations + 1);
}

}  // namespace
}  // namespace eye_check_crop_source_test
}  // namespace kelvora

namespace kelvora {
namespace eye_check_crop_source_test {
namespace {

// A compare pane's own requests: a head crop of pair 0 at the box's size,
// whatever the surface's mode.
TEST_F(EyeCheckCropSourceTest, OwnRequestsFollowTheViewAndTheLaterKeyWins) {
    const ImportAIPixelSize box{184, 104};
    const auto head = ImportEyeCheckFocusKind::head;
    source_->setVisibleRows("compare", {"a", "b"});

    // Without an analysis: the "no-focus-" key and no crop, nothing rendered.
    const auto& b = rows_["b"].item;
    // Without an analysis the key is "no-focus-" plus the id, and load renders nothing.
    EXPECT_EQ(EyeCheckCropSource::requestKey(b, std::nullopt, box, head, 0), "no-focus-b");
    source_->load(b, std::nullopt, box, head, 0);
    settle();
    EXPECT_FALSE(source_->shownCrop("b"));
    EXPECT_FALSE(source_->isLoading("b"));
    EXPECT_EQ(renders_, 0);

    // Two requests in a row with different keys: both render, only the later is shown.
    const auto& a = rows_["a"].item;
    const auto first = EyeCheckCropSource::requestKey(a, bird("zz-2"), box, head, 0);
    const auto later = EyeCheckCropSource::requestKey(a, bird("zz-3"), box, head, 0);
    ASSERT_NE(first, later);
    EXPECT_NE(later.find("#Head#184x104"), std::string::npos) << later;
    // Two loads for the same row with different model versions; the second does not wait for the
    // first.
    source_->load(a, bird("zz-2"), box, head, 0);
    source_->load(a, bird("zz-3"), box, head, 0);
    EXPECT_TRUE(source_->isLoading("a"));
    settle();
    // Both requests are rendered, yet the row is announced once and shows the later key.
    EXPECT_EQ(renders_, 2);
    EXPECT_EQ(ready_, std::vector<std::string>{"a"});
    const auto shown = source_->shownCrop("a");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->key, later);
    EXPECT_EQ(shown->kindName, "Head");
    // Taken from the head detection's confidence of 0.9.
    EXPECT_EQ(shown->confidenceTitle, "90%");
    EXPECT_FALSE(shown->image.isNull());

    // The surface's mode does not reach a row of own requests.
    source_->setMode(ImportEyeCheckMode::off);
    // After mode off and a refresh, the own request's crop is still shown; only clear removes it.
    source_->refreshRows();
    EXPECT_TRUE(source_->shownCrop("a"));
    source_->clear("a");
    EXPECT_FALSE(source_->shownCrop("a"));
}

}  // namespace
}  // namespace eye_check_crop_source_test
}  // namespace kelvora
