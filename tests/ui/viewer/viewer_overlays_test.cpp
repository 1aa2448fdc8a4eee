// The overlays over the viewer's photo pane offscreen: the slots' order and
// placement, clicks through the indicator layer, and the header, badge,
// preview status, empty state and toast filled from a session.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/viewer_environment.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/viewer_header.h"
#include "ui/viewer/viewer_overlays.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_overlays_test {
namespace {

using testing::FakeScannerView;
using Path = std::filesystem::path;

// Each photo's id is its path under /shoot. With withPreview the preview path appends ".jpg" to
// the whole name, so "a.jpg" gives /previews/a.jpg.jpg. Passing false leaves previewURL unset,
// which the empty-state test relies on.
ImportMediaItem photo(const std::string& name, bool withPreview = true) {
    ImportMediaItem item;
    item.url = Path("/shoot") / name;
    item.id = item.url;
    if (withPreview) item.previewURL = Path("/previews") / (name + ".jpg");
    return item;
}

// Qt keeps sibling widgets in children() in stacking order, bottom first, so the result is the
// slots' z-order. The name prefix skips any other children the pane holds.
std::vector<QWidget*> slotsInZOrder(const QWidget& pane) {
    std::vector<QWidget*> found;
    for (QObject* child : pane.children())
        if (auto* widget = qobject_cast<QWidget*>(child);
            widget && widget->objectName().startsWith("dovi.import.viewer.slot."))
            found.push_back(widget);
    return found;
}

// Checks that the eight slots are stacked in their numbered order, bottom to top. Slot 2 lets
// clicks through. Slot 8 is sized from the pane width and kept 16 in from the leading and bottom
// edges.
TEST(ViewerOverlaysTest, SlotsLieInTheirOrderAndThePanelSlotFollowsThePaneWidth) {
    PhotoViewport pane;
    ViewerOverlays overlays(pane);
    const auto ordered = slotsInZOrder(pane);
    // This is an ASSERT, so the loop below never indexes past a shorter list.
    ASSERT_EQ(ordered.size(), 8u);
    const char* names[] = {"empty-state",    "ai-indicators", "ai-review",       "state-badge",
                           "preview-status", "toasts",        "internal-scores", "compact-focus-panel"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        // slot() is 1-based: ordered[0] must be slot(1), the empty state.
        EXPECT_EQ(ordered[static_cast<std::size_t>(i)], overlays.slot(i + 1));
        EXPECT_EQ(ordered[static_cast<std::size_t>(i)]->objectName(),
                  QStringLiteral("dovi.import.viewer.slot.%1.%2").arg(i + 1).arg(names[i]));
    }
    // Slot 2 is the indicator layer. It must pass mouse events to the pane beneath; the click test
    // relies on this.
    EXPECT_TRUE(overlays.slot(2)->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Pairs of pane width and expected panel width, e.g. a 1000-wide pane gives a 320-wide panel.
    const std::pair<int, int> widths[] = {{700, 288}, {1000, 320}, {1400, 340}};
    for (const auto& [paneWidth, panelWidth] : widths) {
        SCOPED_TRACE(paneWidth);
        pane.resize(paneWidth, 600);
        // Hidden, the pane gets no resize event; the viewer's pane is on screen.
        overlays.layoutSlots();
        EXPECT_EQ(ViewerOverlays::compactPanelWidth(paneWidth), panelWidth);
        EXPECT_EQ(overlays.slot(8)->width(), panelWidth);
        EXPECT_EQ(overlays.slot(8)->x(), 16);
        // geometry().bottom() is the last row inside, so adding 1 gives the exclusive edge. On a
        // 600-high pane that edge must be 584.
        EXPECT_EQ(overlays.slot(8)->geometry().bottom() + 1, 600 - 16);
        // The indicator layer covers the whole pane at every width.
        EXPECT_EQ(overlays.slot(2)->geometry(), QRect(0, 0, paneWidth, 600));
    }
    // Whatever a later panel puts into a slot is placed in its corner.
    auto* panel = new QWidget(overlays.slot(8));
    panel->setFixedHeight(120);
    overlays.slot(8)->layout()->addWidget(panel);
    overlays.layoutSlots();
    // The slot takes the child's fixed height of 120 and stays anchored to the bottom corner: y =
    // 600 − 16 − 120 = 464.
    EXPECT_EQ(overlays.slot(8)->geometry(), QRect(16, 600 - 16 - 120, 340, 120));
}

// Checks that a click at the pane's centre fires PhotoViewport::activated even though the
// indicator layer and a widget inside it cover that point.
TEST(ViewerOverlaysTest, AClickOverTheIndicatorLayerReachesThePane) {
    PhotoViewport pane;
    ViewerOverlays overlays(pane);
    // Something in the indicator layer, as the AI layers will put there.
    auto* layer = new QWidget(overlays.slot(2));
    overlays.slot(2)->layout()->addWidget(layer);
    pane.resize(800, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QSignalSpy activated(&pane, &PhotoViewport::activated);
    // No widget is hit at the centre: the layer is transparent for mouse events, and so is what it
    // holds.
    EXPECT_EQ(pane.childAt(400, 300), nullptr);
    // The click goes through the window handle, so Qt routes it as a real press would be routed
    // rather than straight to one widget.
    QTest::mouseClick(pane.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
    QApplication::processEvents();
    EXPECT_EQ(activated.count(), 1);
}

// Time, the worker pool and the EXIF lane all advance only when a test drives them. Members are
// built in declaration order, so context and cache can take the addresses of the scheduler and
// executors declared above them.
class ViewerOverlaysSessionTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    ManualExecutor pool;
    ManualExecutor exifLane;
    FakeScannerView scanner;
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const Path&, int) { return Image::allocate(60, 40, Image::Format::rgb8); }}};
    // Counts onClose calls across all sessions this fixture makes.
    int closes = 0;

    // Builds a session that shows only this item. An empty burst title still counts as present, so
    // it turns on moment navigation.
    std::unique_ptr<ViewerSession> makeSession(const ImportMediaItem& item, std::optional<std::string> burstTitle) {
        ViewerInputs inputs;
        inputs.item = item;
        inputs.items = {item};
        inputs.burstTitle = std::move(burstTitle);
        inputs.usesMomentNavigation = inputs.burstTitle.has_value();
        // As the workspace's close does: the photo on screen becomes current.
        inputs.onClose = [this](const std::filesystem::path& current) {
            scanner.setSelectedID(current);
            ++closes;
        };
        // The inert environment is used except for the full preview, which is never available. Any
        // preparation of one therefore ends without a path.
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        env.prepareFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        return std::make_unique<ViewerSession>(scanner, context, std::move(inputs), env);
    }
};

// Checks that the header shows the burst title and file name as literal text, and shows the burst
// shortcut hint whenever a title is given. The Close button calls onClose, which selects the photo
// that was on screen.
TEST_F(ViewerOverlaysSessionTest, HeaderShowsBurstFileAndKeysLiterallyAndCloseCloses) {
    struct Case {
        const char* name;
        std::optional<std::string> burst;
        bool titleShown;
    };
    // The title is shown only when it is non-empty. The empty-string case still has a value, so
    // its shortcut hint still names the burst keys.
    const Case cases[] = {
        {"with a burst", std::string("<i>Heron</i>"), true},
        {"empty burst title", std::string(), false},
        {"no burst", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the selection first, so the check after the click proves that this case's close
        // set it.
        scanner.setSelectedID(std::nullopt);
        // The name holds tag- and entity-like text. Plain text must show it unchanged rather than
        // render it.
        const auto item = photo("<b>x&amp;.jpg");
        auto session = makeSession(item, c.burst);
        session->appear();
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        QApplication::processEvents();
        ViewerHeaderBar* header = viewer.headerBar();
        ASSERT_EQ(header->objectName(), "dovi.import.viewer.header");
        EXPECT_EQ(header->burstTitleLabel()->isVisible(), c.titleShown);
        EXPECT_EQ(header->separatorLabel()->isVisible(), c.titleShown);
        if (c.titleShown) EXPECT_EQ(header->burstTitleLabel()->text(), "<i>Heron</i>");
        EXPECT_EQ(header->burstTitleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(header->filenameLabel()->fullText(), "<b>x&amp;.jpg");
        EXPECT_EQ(header->filenameLabel()->textFormat(), Qt::PlainText);
        // Compares against has_value(), not against the title being shown, so the empty-string
        // case expects the hint too.
        EXPECT_EQ(header->shortcutsLabel()->text().contains("Ctrl+←/→ bursts"), c.burst.has_value());
        auto* close = viewer.findChild<QPushButton*>("dovi.import.viewer.close");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->text(), "Close");
        const int before = closes;
        // One click must run onClose exactly once. onClose sets the scanner's selection to the
        // current photo's id.
        close->click();
        EXPECT_EQ(closes, before + 1);
        EXPECT_EQ(scanner.selectedID(), item.id);
        // The viewer lets go of the session before the session disappears.
        viewer.setSession(nullptr);
        session->disappear();
    }
}

// Checks the state badge, RAW empty state, full-preview status, navigation toast and unmarked
// badge, all on one session that is driven by hand.
TEST_F(ViewerOverlaysSessionTest, BadgePreviewStatusEmptyStateAndToastFollowTheSession) {
    // A RAW photo without a preview JPEG whose full preview never comes.
    auto raw = photo("r.cr3", false);
    raw.isPicked = true;
    raw.rating = 3;
    // The scanner's copy is what the badge reads: picked with rating 3 yields "Keeper 3 stars".
    scanner.setItems({raw});
    auto session = makeSession(raw, std::string("Heron"));
    session->appear();
    ImportViewer viewer;
    viewer.resize(1280, 800);
    viewer.setSession(session.get());
    viewer.show();
    QApplication::processEvents();
    ViewerOverlays& overlays = *viewer.overlays();

    auto* badge = viewer.findChild<QWidget*>("dovi.import.viewer.state-badge");
    ASSERT_EQ(badge, overlays.stateBadge());
    EXPECT_EQ(badge->accessibleName(), "Keeper 3 stars");
    // Top trailing, 14 in.
    EXPECT_EQ(overlays.slot(4)->geometry().right() + 1, viewer.viewport()->width() - 14);
    EXPECT_EQ(overlays.slot(4)->y(), 14);

    // Nothing decoded, no preview JPEG: the empty state names the file.
    auto* empty = overlays.emptyState();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(viewer.findChild<QLabel*>("dovi.import.viewer.empty-state.text")->text(), "Generating RAW preview...");
    EXPECT_EQ(viewer.findChild<QLabel*>("dovi.import.viewer.empty-state.filename")->text(), "r.cr3");
    // Its own symbol is the only one: the pane's placeholder is off beneath it.
    EXPECT_FALSE(viewer.viewport()->showsPlaceholder());

    // Zoomed while the full preview is prepared: "Preparing preview" bottom leading.
    EXPECT_FALSE(overlays.fullPreviewStatus()->isVisible());
    // Zooming to 100% through the shared context makes the session prepare a full preview, and the
    // status shows meanwhile.
    PhotoViewportTransform zoomed;
    zoomed.preset = PhotoZoomPreset::hundred;
    context.setTransform(zoomed);
    QApplication::processEvents();
    EXPECT_TRUE(overlays.fullPreviewStatus()->isVisible());
    EXPECT_EQ(overlays.slot(5)->x(), 14);
    // The status slot is 14 in from the leading edge and from the bottom edge.
    EXPECT_EQ(overlays.slot(5)->geometry().bottom() + 1, viewer.viewport()->height() - 14);
    // The preparation ends without a preview: the status goes.
    scheduler.advance(std::chrono::milliseconds(50));
    for (int i = 0; i < 5; ++i) {
        pool.runAll();
        QApplication::processEvents();
    }
    EXPECT_FALSE(overlays.fullPreviewStatus()->isVisible());

    // A toast comes in along the top and goes again.
    EXPECT_EQ(overlays.slot(6)->height(), 0);
    session->setNavigationToast(
        ImportViewerNavigationToast{.title = "Next burst", .detail = "Moment 1 · 12 photos", .systemImage = "arrow.right.circle.fill"});
    QApplication::processEvents();
    auto* toast = viewer.findChild<QWidget*>("dovi.import.viewer.navigation-toast");
    ASSERT_TRUE(toast);
    EXPECT_TRUE(toast->isVisible());
    // 14 from the top, centred between the 18-point side insets.
    EXPECT_EQ(overlays.slot(6)->y(), 14);
    // The toast's origin is mapped into viewport coordinates, because its own position is relative
    // to the slot.
    const QRect toastInPane(toast->mapTo(viewer.viewport(), QPoint(0, 0)), toast->size());
    EXPECT_EQ(toastInPane.y(), 14);
    EXPECT_GE(toastInPane.x(), 18);
    // Allows one pixel because the centre and the width halving both round to integers.
    EXPECT_NEAR(toastInPane.center().x(), viewer.viewport()->width() / 2, 1);
    session->setNavigationToast(std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(overlays.slot(6)->height(), 0);

    // Unmarked: the badge keeps its place, drawn at opacity 0.
    scanner.setItems({photo("r.cr3", false)});
    session->refresh();
    QApplication::processEvents();
    // The badge stays visible, so the layout does not move; its accessible name becomes empty.
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->accessibleName(), "");
    viewer.setSession(nullptr);
    // Without a session there is no empty state: the pane's own symbol is back.
    EXPECT_FALSE(overlays.emptyState()->isVisible());
    EXPECT_TRUE(viewer.viewport()->showsPlaceholder());
    session->disappear();
}

}  // namespace
}  // namespace viewer_overlays_test
}  // namespace kelvora

namespace kelvora {
namespace viewer_overlays_test {
namespace {

// Checks that the top review card shows for a processing or complete analysis and the compact
// panel only for a complete one. Both are placed 16 in from the leading edge.
TEST_F(ViewerOverlaysSessionTest, AIReviewCardAndCompactPanelFollowTheAnalysis) {
    auto bird = std::make_shared<ImportAIAnalysis>();
    bird->status = ImportAIAnalysisStatus::complete;
    // Three detections, of subject, head and eye kinds, each at confidence 0.9.
    for (const auto& [kind, box] : {std::pair{ZuzazadeZidevBoxKind::subject, ZuzazadeZidevBox(0.2, 0.2, 0.4, 0.4)},
                                    std::pair{ZuzazadeZidevBoxKind::head, ZuzazadeZidevBox(0.3, 0.25, 0.1, 0.1)},
                                    std::pair{ZuzazadeZidevBoxKind::eye, ZuzazadeZidevBox(0.33, 0.28, 0.02, 0.02)}}) {
        ImportAIDetection d;
        d.kind = kind;
        d.box = box;
        d.confidence = 0.9;
        bird->detections.push_back(d);
    }
    auto processing = std::make_shared<ImportAIAnalysis>();
    processing->status = ImportAIAnalysisStatus::processing;
    struct Case {
        const char* name;
        std::shared_ptr<const ImportAIAnalysis> analysis;
        bool card, panel;
    };
    const Case cases[] = {
        {"no analysis", nullptr, false, false},
        {"processing", processing, true, false},
        {"complete with a bird", bird, true, true},
    };
    // Each case gets a fresh item, analysis, session and viewer, so no state carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = photo("a.jpg");
        scanner.setItems({item});
        scanner.setAIAnalysis(item.id, c.analysis);
        auto session = makeSession(item, std::nullopt);
        session->appear();
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        // Four rounds of 40 ms, pool work and events let the analysis reach the overlays.
        for (int i = 0; i < 4; ++i) {
            scheduler.advance(std::chrono::milliseconds(40));
            pool.runAll();
            QApplication::processEvents();
        }
        viewer.refresh();
        auto* card = viewer.findChild<QWidget*>("dovi.import.viewer.ai-top-review");
        auto* panel = viewer.findChild<QWidget*>("dovi.import.viewer.ai-compact-panel");
        ASSERT_TRUE(card && panel);
        EXPECT_EQ(card->isVisible(), c.card);
        EXPECT_EQ(panel->isVisible(), c.panel);
        const ViewerOverlays& overlays = *viewer.overlays();
        // The card slot sits at 16 from the leading edge and 14 from the top.
        if (c.card) EXPECT_EQ(overlays.slot(3)->pos(), QPoint(16, 14));
        if (c.panel) {
            const QRect inPane(panel->mapTo(viewer.viewport(), QPoint(0, 0)), panel->size());
            EXPECT_EQ(inPane.left(), 16);
            EXPECT_EQ(inPane.bottom() + 1, viewer.viewport()->height() - 16);
            // The complete-analysis panel has a fixed 254 × 165 size, whatever the pane's 1280 ×
            // 800 size.
            EXPECT_EQ(panel->size(), QSize(254, 165));
        }
        viewer.setSession(nullptr);
        session->disappear();
    }
}

}  // namespace
}  // namespace viewer_overlays_test
}  // namespace kelvora
