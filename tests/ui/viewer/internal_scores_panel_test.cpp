// The viewer's internal-scores panel offscreen: its size in a pane, key I
// with diagnostics allowed and not, its buttons and its rows.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/viewer_environment.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/photo_viewport.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/internal_scores_panel.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace internal_scores_panel_test {
namespace {

// Same offscreen setup as the viewer tests: manual scheduler and executors, an EXIF reader that
// yields nothing, and a 60 x 40 thumbnail decoder.
class InternalScoresPanelTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    ManualExecutor pool;
    ManualExecutor exifLane;
    testing::FakeScannerView scanner;
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const std::filesystem::path&, int) { return Image::allocate(60, 40, Image::Format::rgb8); }}};

    std::unique_ptr<ViewerSession> makeSession(bool diagnostics) {
        ImportMediaItem item;
        item.url = item.id = "/shoot/IMG_0042.CR3";
        item.cacheRevisionKey = "rev-42";
        // The item and its analysis are registered on the scanner, the source the session is built
        // over.
        scanner.setItems({item});
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->scores.subjectConfidence = 0.876;
        scanner.setAIAnalysis(item.id, analysis);
        ViewerInputs inputs;
        inputs.item = item;
        inputs.items = {item};
        inputs.canShowInternalDiagnostics = diagnostics;
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        auto session = std::make_unique<ViewerSession>(scanner, context, std::move(inputs), env);
        session->appear();
        return session;
    }

    // Three event passes, a refresh, then one more pass, so posted work and layout have settled
    // before anything is measured.
    static void settle(ImportViewer& viewer) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        viewer.refresh();
        QApplication::processEvents();
    }
};

// The table pins the panel size for four panes. A 1200 x 900 pane gives 408 x 816, while a small
// 320 x 300 pane gives 300 x 280, 20 px less each way.
TEST_F(InternalScoresPanelTest, SizeFollowsThePane) {
    const struct {
        QSize pane, panel;
    } cases[] = {{{1200, 900}, {408, 816}}, {{320, 300}, {300, 280}}, {{2000, 1400}, {470, 1316}}, {{900, 600}, {340, 516}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pane.width());
        EXPECT_EQ(InternalScoresPanel::panelSize(c.pane), c.panel);
    }
}

TEST_F(InternalScoresPanelTest, KeyIOpensThePanelAtTheBottomRightOnlyWhenDiagnosticsAreAllowed) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        auto session = makeSession(allowed);
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        settle(viewer);
        // handleViewerKey reports whether it took the key, which must match whether diagnostics
        // are allowed.
        EXPECT_EQ(session->handleViewerKey(DoviKey::character("i"), ModifierFlags{}), allowed);
        settle(viewer);
        auto* panel = viewer.findChild<InternalScoresPanel*>("dovi.import.viewer.internal-scores");
        if (!allowed) {
            EXPECT_FALSE(session->showInternalScoreDetails());
            // When not allowed the panel is never created, not merely hidden.
            EXPECT_FALSE(panel) << "no panel exists";
            viewer.setSession(nullptr);
            continue;
        }
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->isVisible());
        const QWidget* pane = viewer.viewport();
        // The panel's box in pane coordinates, so its gaps to the pane's edges can be measured.
        const QRect box(panel->mapTo(pane, QPoint(0, 0)), panel->size());
        const QSize limit = InternalScoresPanel::panelSize(pane->size());
        // The width must equal the limit exactly; the height may be smaller.
        EXPECT_EQ(box.width(), limit.width());
        EXPECT_LE(box.height(), limit.height());
        // QRect right and bottom are inclusive, hence the minus one: both gaps to the pane's
        // corner are 16 px.
        EXPECT_EQ(pane->width() - 1 - box.right(), 16);
        EXPECT_EQ(pane->height() - 1 - box.bottom(), 16);

        // Its rows: the file and a confidence, selectable.
        QStringList texts;
        for (auto* label : panel->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("IMG_0042.CR3"));
        // The confidence 0.876 is shown as a percentage with one decimal.
        EXPECT_TRUE(texts.contains("87.6%"));

        // The indicator button steps the AI marks; the close button closes.
        QTest::mouseClick(panel->findChild<QAbstractButton*>("dovi.import.viewer.internal-scores.indicators"), Qt::LeftButton);
        // One click moves the indicator mode from its start to focusLabels.
        EXPECT_EQ(session->aiIndicatorMode(), ImportAIIndicatorMode::focusLabels);
        QTest::mouseClick(panel->findChild<QAbstractButton*>("dovi.import.viewer.internal-scores.close"), Qt::LeftButton);
        settle(viewer);
        EXPECT_FALSE(session->showInternalScoreDetails());
        // Closing destroys the panel, so a lookup by name finds nothing.
        EXPECT_FALSE(viewer.findChild<InternalScoresPanel*>("dovi.import.viewer.internal-scores"));
        viewer.setSession(nullptr);
    }
}

}  // namespace
}  // namespace internal_scores_panel_test
}  // namespace kelvora
