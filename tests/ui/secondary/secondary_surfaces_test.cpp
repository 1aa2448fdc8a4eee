// The detached window's surfaces offscreen over a fake scanner: the loupe's
// badge and inspector panel, the compare panes, the focus sheet's painted
// cards and the cached viewport's loading (manual decode pool, scheduler
// and main-thread queue).
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/photo_viewport.h"
#include "ui/secondary/secondary_focus_sheet.h"
#include "ui/secondary/secondary_photo_views.h"
#include "ui/secondary/secondary_review_window.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/secondary/secondary_review_window_model.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora::testing {
namespace secondary_surfaces_test {
namespace {

using Path = std::filesystem::path;
using Mode = ImportSecondaryReviewMode;

// Every item lives under /shoot with id equal to url. Only the file name varies, which is what the
// reports print.
ImportMediaItem photo(const std::string& name, std::int64_t rating = 0) {
    ImportMediaItem item;
    item.id = item.url = Path("/shoot") / name;
    item.rating = rating;
    return item;
}

// Builds the detached window over a manual decode pool, a manual scheduler and a manual
// main-thread queue, so nothing loads until settle().
class SecondarySurfacesTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    UserDefaults defaults{temp.path() / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    FakeScannerView scanner;
    ImportSecondaryReviewContext context;
    ManualExecutor mainQueue;
    // Work posted to the main thread is held in mainQueue until it is run.
    ScopedMainThreadHook hook{mainQueue};
    ManualScheduler time;
    ManualExecutor decodePool;
    // The cache assumes 8 GiB of memory (8 << 30). A thumbnail request of size 12000 returns 300 x
    // 200, any other size returns 90 x 60, and whole-file decodes always fail, so no file is ever
    // read.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30,
        .thumbnailDecoder = [](const Path&, int size) {
            return Image::allocate(size == 12000 ? 300 : 90, size == 12000 ? 200 : 60, Image::Format::rgb8);
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};
    ImportEyeCheckFullCropLoader::Shared cropShared{
        [](const ImportMediaItem&, const std::optional<ImportAIAnalysis>&, ImportAIPixelSize,
           const std::vector<ImportEyeCheckFocusKind>&, int) { return ImportEyeCheckFullCropMap{}; },
        1, 1};
    // What the window reported, in order: "marked <file>", "cleared <file>", "select <file>".
    std::vector<std::string> reports;
    std::unique_ptr<SecondaryReviewWindowModel> model;
    std::unique_ptr<EyeCheckCropSource> crops;
    std::unique_ptr<PaintedImageRequests> thumbnails;
    std::unique_ptr<SecondaryReviewWindow> window;

    // Both loading and preparation run on decodePool, and the preview lookups return nothing, so
    // panes show only what the cache decodes.
    CachedPaneImages::Environment paneEnvironment() {
        CachedPaneImages::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &time, .decodePool = &decodePool};
        env.preparationPool = &decodePool;
        env.rememberedFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        return env;
    }

    // Builds a new model, crop source, thumbnail requests and window on each call. The mode is set
    // before the window is shown, and the window is settled before tests look at it.
    void open(Mode mode) {
        SecondaryReviewActions actions;
        const auto report = [this](const char* what) {
            return [this, what](const Path& id) { reports.push_back(std::string(what) + " " + id.filename().string()); };
        };
        actions.onKeeperMarked = report("marked");
        actions.onKeeperCleared = report("cleared");
        actions.onSelectPhoto = report("select");
        model = std::make_unique<SecondaryReviewWindowModel>(context, scanner, store, actions);
        // The crop source finds no crop for any path.
        crops = std::make_unique<EyeCheckCropSource>([](const Path&) { return std::nullopt; }, cropShared);
        thumbnails = std::make_unique<PaintedImageRequests>(&cache, &decodePool);
        SecondaryReviewWindow::Sources sources;
        sources.panes = paneEnvironment();
        sources.crops = crops.get();
        sources.thumbnails = thumbnails.get();
        sources.cardSourcePool = &decodePool;
        sources.cardSourceLookup = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        window = std::make_unique<SecondaryReviewWindow>(*model, store, nullptr, [] {}, std::move(sources));
        context.setMode(mode);
        window->resize(1280, 800);
        window->show();
        settle();
    }

    void TearDown() override {
        window.reset();
        model.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs 40 rounds in which time moves 1 ms, decodes run, their main-thread results are applied
    // and Qt events are processed. A result posted in one step is consumed later in the same
    // round. The surfaces are then refreshed from the model.
    void settle() {
        for (int i = 0; i < 40; ++i) {
            time.advance(std::chrono::milliseconds(1));
            decodePool.runAll();
            mainQueue.runAll();
            QCoreApplication::processEvents();
        }
        window->refreshSurfaceContents();
    }

    // Sets both the selected id and its snapshot, because the loupe uses the selection.
    void follow(const ImportMediaItem& item) {
        context.setSelectedItemID(item.id);
        context.setSelectedItemSnapshot(item);
    }

    template <class W> W* child(const QString& name) const { return window->findChild<W*>(name); }
    void click(const QString& name) {
        auto* button = child<QToolButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        button->click();
        settle();
    }
    const ImportMediaItem& scanned(std::size_t index) const { return scanner.items().at(index); }

    // Collects the badge labels' accessible names in child order, which is the order the checks
    // compare.
    QStringList badgeLabels(QWidget* within) const {
        QStringList texts;
        for (auto* label : within->findChildren<QWidget*>("kelvora.secondary.badge.label")) texts << label->accessibleName();
        return texts;
    }
};

TEST_F(SecondarySurfacesTest, PanelStarsPickAndClearGoToTheScannerAndReportBack) {
    scanner.setItems({photo("a.jpg", 3)});
    follow(scanned(0));
    open(Mode::loupe);
    // The loupe panel reads the followed photo's name and rating from the scanner.
    auto& panel = window->loupe().panel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(child<QLabel>("kelvora.secondary.panel.name")->text(), QStringLiteral("a.jpg"));
    EXPECT_TRUE(child<QWidget>("kelvora.secondary.panel.no-analysis")->isVisible());
    // Before any analysis exists, the crop is described as "AI pending".
    EXPECT_EQ(window->loupe().panel().findChild<QWidget*>("kelvora.secondary.panel.crop")->accessibleDescription(),
              QStringLiteral("AI pending"));
    EXPECT_EQ(badgeLabels(&window->loupe()), QStringList{QStringLiteral("3")});

    // The third star of a photo rated 3 sets 3 again: no toggle off.
    click("kelvora.secondary.panel.star-3");
    EXPECT_EQ(scanned(0).rating, 3);
    EXPECT_EQ(reports, std::vector<std::string>{"marked a.jpg"});
    EXPECT_TRUE(child<QToolButton>("kelvora.secondary.panel.clear")->isEnabled());

    // Clear sets the rating to 0 and disables itself, because nothing is left to clear.
    click("kelvora.secondary.panel.clear");
    EXPECT_EQ(scanned(0).rating, 0);
    EXPECT_FALSE(child<QToolButton>("kelvora.secondary.panel.clear")->isEnabled()) << "nothing left to clear";

    // Pick replaces the rating badge with "Keeper", since the rating is now 0, and relabels the
    // button "Kept".
    click("kelvora.secondary.panel.pick");
    EXPECT_TRUE(scanned(0).isPicked);
    EXPECT_EQ(child<QToolButton>("kelvora.secondary.panel.pick")->text(), QStringLiteral("Kept"));
    EXPECT_EQ(badgeLabels(&window->loupe()), QStringList{QStringLiteral("Keeper")});
    EXPECT_EQ(reports, (std::vector<std::string>{"marked a.jpg", "cleared a.jpg", "marked a.jpg"}));

    // An analysis arriving shows the score block, the badge's scores and a rank for a burst of two.
    auto analysis = std::make_shared<ImportAIAnalysis>();
    // 86.5 is shown as 87 and the eye focus of -0.5 as -1, both rounded away from zero. The burst
    // pick score 70 is shown as "Score 70%" on the badge and "Kelvora=70" in the panel, and the
    // unset head focus as "--".
    analysis->scores.technicalScore = 86.5;
    analysis->scores.eyeFocusQuality = -0.5;
    analysis->burstPickScore = 70;
    analysis->burstSize = 2;
    analysis->technicalRankInBurst = 2;
    scanner.setAIAnalysis(scanned(0).id, analysis);
    // The test tells the model of the scanner change itself, then settles so the panel redraws
    // with the analysis.
    model->noteScannerChanged();
    settle();
    EXPECT_FALSE(child<QWidget>("kelvora.secondary.panel.no-analysis")->isVisible());
    EXPECT_EQ(badgeLabels(&window->loupe()),
              (QStringList{QStringLiteral("Keeper"), QStringLiteral("Quality 87"), QStringLiteral("Score 70%")}));
    QStringList values;
    for (auto* row : panel.findChildren<QWidget*>("kelvora.secondary.metric"))
        values << row->accessibleName() + "=" + row->findChild<QLabel*>("kelvora.secondary.metric.value")->text();
    EXPECT_EQ(values, (QStringList{"Quality=87", "Kelvora=70", "Eye focus=-1", "Head focus=--"}));
    // A burst size of 2 with a technical rank of 2 shows the rank row.
    EXPECT_TRUE(child<QWidget>("kelvora.secondary.panel.rank")->isVisible());
}

TEST_F(SecondarySurfacesTest, ComparePanesCullZoomAndActivate) {
    // "b" is not (or no longer) in the scanner.
    scanner.setItems({photo("a.jpg", 2), photo("c.jpg")});
    // Four snapshots are given, with b and d not in the scanner. Only the first three get panes.
    context.setCompareItemSnapshots({scanned(0), photo("b.jpg"), scanned(1), photo("d.jpg")});
    open(Mode::compare);
    ASSERT_EQ(window->comparePanes().size(), 3u) << "at most three panes";
    auto* paneA = window->comparePanes()[0];
    auto* paneB = window->comparePanes()[1];
    // Pane titles are letters by position, so the second pane is "B".
    EXPECT_EQ(paneB->findChild<QLabel*>("kelvora.secondary.compare.title")->text(), QStringLiteral("B"));

    // A lost photo's Pick changes nothing in the scanner and is still reported.
    const auto before = scanner.items();
    // A photo missing from the scanner changes nothing there, but the mark is still reported under
    // its file name.
    paneB->findChild<QToolButton*>("kelvora.secondary.compare.pick")->click();
    EXPECT_EQ(scanner.items(), before);
    EXPECT_EQ(reports, std::vector<std::string>{"marked b.jpg"});

    // "Fit" twice: two commands, each with its own id, each applied once.
    std::vector<Uuid> applied;
    // Records the id of each command the viewport consumes, so repeated Fit clicks can be told
    // apart.
    QObject::connect(&paneA->viewport().viewport(), &PhotoViewport::commandConsumed,
                     [&](const Uuid& id) { applied.push_back(id); });
    for (int i = 0; i < 2; ++i) {
        paneA->findChild<QToolButton*>("kelvora.secondary.compare.fit")->click();
        settle();
    }
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_NE(applied[0], applied[1]);
    // An applied command is removed from its slot, so the pane never applies it a second time.
    EXPECT_FALSE(model->compareCommand(0)) << "the applied command left its slot";

    // "100%" zooms only its own pane.
    paneA->findChild<QToolButton*>("kelvora.secondary.compare.100")->click();
    settle();
    EXPECT_EQ(model->compareTransform(0).preset, PhotoZoomPreset::hundred);
    EXPECT_EQ(model->compareTransform(1).preset, PhotoZoomPreset::fit);

    // A click in the pane that no button takes makes it the active one.
    reports.clear();
    auto* overlay = paneB->findChild<QWidget*>("kelvora.secondary.compare.overlay");
    // Clicks bottom centre, 20 px above the pane's lower edge, where no button is, so pane B
    // becomes active and is reported as selected.
    QTest::mouseClick(paneB, Qt::LeftButton, {}, QPoint(paneB->width() / 2, paneB->height() - 20));
    settle();
    EXPECT_EQ(model->compareActiveIndex(), 1u);
    EXPECT_EQ(reports, std::vector<std::string>{"select b.jpg"});
    ASSERT_NE(overlay, nullptr);
}

TEST_F(SecondarySurfacesTest, FocusCardButtonsAreHitInsideThePaintedCard) {
    scanner.setItems({photo("a.jpg"), photo("b.jpg"), photo("c.jpg", 4)});
    // The focus sheet shows all three scanner photos, one card each.
    context.setFocusItemSnapshots(scanner.items());
    open(Mode::focusSheet);
    SecondaryFocusSheet& sheet = window->focusSheet();
    ASSERT_TRUE(sheet.isVisible());
    ASSERT_EQ(sheet.model()->rowCount(), 3);
    EXPECT_EQ(sheet.visibleRows(), (std::vector<int>{0, 1, 2}));
    // At least one paint per card after opening.
    EXPECT_GE(sheet.cardDelegate().paintCount(), 3u);

    const QRect card = sheet.visualRect(sheet.model()->index(1, 0));
    // Samples the top-centre pixel of the second card, which lies on its outline.
    const QPoint outlineAt(card.center().x(), card.top());
    const QColor outlineBefore = sheet.viewport()->grab().toImage().pixelColor(outlineAt);
    // Cards repaint from their kept frames while nothing about them changes.
    const auto drawsBefore = sheet.cardDelegate().cardDrawCount();
    sheet.viewport()->repaint();
    EXPECT_EQ(sheet.cardDelegate().cardDrawCount(), drawsBefore);

    // The hit point comes from the delegate's own button-rect function on the card rect, so the
    // click lands where the button is painted.
    const QPoint pick = ImportSecondaryFocusCardDelegate::pickButtonRect(card).center();
    QTest::mouseClick(sheet.viewport(), Qt::LeftButton, {}, pick);
    settle();
    EXPECT_TRUE(scanned(1).isPicked);
    EXPECT_EQ(reports, std::vector<std::string>{"marked b.jpg"});
    // The picked card's kept frame is redrawn: its outline turns green.
    const QColor outlineAfter = sheet.viewport()->grab().toImage().pixelColor(outlineAt);
    EXPECT_NE(outlineAfter, outlineBefore);
    EXPECT_GT(outlineAfter.green(), outlineAfter.red());

    // A click on the card outside its buttons does nothing.
    QTest::mouseClick(sheet.viewport(), Qt::LeftButton, {}, card.center() - QPoint(0, 40));
    EXPECT_EQ(reports.size(), 1u);

    // The loupe button on the third card switches the mode to the loupe and selects that photo.
    const QPoint loupe = ImportSecondaryFocusCardDelegate::loupeButtonRect(sheet.visualRect(sheet.model()->index(2, 0))).center();
    QTest::mouseClick(sheet.viewport(), Qt::LeftButton, {}, loupe);
    settle();
    EXPECT_EQ(context.mode(), Mode::loupe);
    EXPECT_EQ(context.selectedItemID(), scanned(2).id);
    EXPECT_EQ(reports.back(), "select c.jpg");
}

// Narrower widths get fewer columns. 1280 gives 5 cards of 243, 900 gives 3 of 285 and 780 also 3
// but of 245, while 500 and 200 both give one card, of 310 and 176.
TEST(SecondarySurfacesColumns, CardsAreBetweenTheirLimitsAndFillTheWidth) {
    const struct {
        int width;
        int count;
        int cardWidth;
    } cases[] = {{1280, 5, 243}, {900, 3, 285}, {500, 1, 310}, {780, 3, 245}, {200, 1, 176}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto columns = SecondaryFocusSheet::columnsFor(c.width);
        EXPECT_EQ(columns.count, c.count);
        EXPECT_EQ(columns.cardWidth, c.cardWidth);
    }
}

// The viewport loads through the same pane images as the compare view's panes.
TEST_F(SecondarySurfacesTest, ViewportDecodesThePreviewAtFitAndPreparesARawOnceWhenZoomed) {
    // The window is opened only so that a shown window exists. The pane below is built standalone
    // from its own environment.
    open(Mode::burstInspector);
    std::vector<Path> prepared;
    std::vector<std::pair<Path, int>> decodes;
    // A second cache that records the url and size of every thumbnail decode, while returning the
    // same sizes as the fixture's cache.
    ImageMemoryCache counting{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30,
        .thumbnailDecoder = [&](const Path& url, int size) {
            decodes.emplace_back(url, size);
            return Image::allocate(size == 12000 ? 300 : 90, size == 12000 ? 200 : 60, Image::Format::rgb8);
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};
    auto env = paneEnvironment();
    env.loaders.cache = &counting;
    // Records each preparation and answers "/prepared/<name>.jpg".
    env.prepareFullPreview = [&](const ImportMediaItem& item) -> std::optional<Path> {
        prepared.push_back(item.id);
        return Path("/prepared") / item.id.filename().replace_extension(".jpg");
    };
    CachedPhotoViewport pane(env);
    pane.resize(600, 400);
    pane.show();

    // A JPEG at fit: the preview only, the full loader empty.
    pane.setItem(photo("a.jpg"));
    settle();
    // A JPEG at fit costs one decode, at size 1800, and the full loader stays empty.
    EXPECT_EQ(decodes, (std::vector<std::pair<Path, int>>{{"/shoot/a.jpg", 1800}}));
    EXPECT_FALSE(pane.images().fullImageLoader().loadedURL());
    EXPECT_TRUE(pane.viewport().hasImage());

    // A RAW zoomed with no prepared preview: one preparation; moving on before
    // it lands drops its result.
    PhotoViewportTransform hundred;
    hundred.preset = PhotoZoomPreset::hundred;
    auto raw = photo("b.nef");
    raw.previewURL = "/previews/b.jpg";
    pane.setItem(raw);
    // Zooming a RAW with no prepared preview starts one preparation at once, before any settle.
    pane.setTransform(hundred);
    EXPECT_EQ(pane.images().preparationsStarted(), 1u);
    // The switch to c.jpg happens before the preparation runs. It runs once for b, but its path is
    // not taken up, while the zoom still at 100% loads c's full image from c's own url.
    pane.setItem(photo("c.jpg"));
    settle();
    EXPECT_EQ(prepared, std::vector<Path>{raw.id});
    EXPECT_NE(pane.images().fullPreviewURL(), Path("/prepared/b.jpg"));
    EXPECT_EQ(pane.images().fullImageLoader().loadedURL(), Path("/shoot/c.jpg"));
}

}  // namespace
}  // namespace secondary_surfaces_test
}  // namespace kelvora::testing
