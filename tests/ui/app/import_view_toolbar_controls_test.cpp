// The import view's real toolbar controls offscreen: each sits in the row
// the arrangement names (found by objectName), and acts on the controller.
#include <QAbstractSlider>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/desktop_opener.h"
#include "ui/kit/folder_chooser.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/toolbar/workflow_guide_control.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_view_toolbar_controls_test {
namespace {

using F = WorkspaceField;

// The visible widget named `name` inside `root`, or null.
QWidget* shown(QWidget& root, const QString& name) {
    // findChildren searches recursively and can return both a parked copy and a placed copy of one
    // name. Only one visible relative to root counts. Null means no visible widget has that name.
    for (QWidget* w : root.findChildren<QWidget*>(name))
        if (w->isVisibleTo(&root)) return w;
    return nullptr;
}

// The objectName of the toolbar row or group that holds `widget`.
QString placeOf(const QWidget* widget) {
    // Walks up to the nearest row ("dovi.import.toolbar-row.*") or the source-controls group. A
    // control outside both, such as the app identity, yields "(none)".
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.startsWith(QStringLiteral("dovi.import.toolbar-row.")) || name == "dovi.import.source-controls")
            return name;
    }
    return QStringLiteral("(none)");
}

// One expected placement. A null place means the control must not be visible at all.
struct Placement {
    const char* control;
    const char* place;  // nullptr: not shown in this row
};

// The ASSERT leaves this helper, skipping the remaining placements in the list, once one expected
// control is missing.
void expectPlacements(QWidget& window, const std::vector<Placement>& placements) {
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.control);
        QWidget* w = shown(window, QString::fromLatin1(p.control));
        if (!p.place) {
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(placeOf(w).toStdString(), p.place);
    }
}

class ImportViewToolbarControls : public ::testing::Test {
protected:
    // dependencies() runs while h is being built. chooser and opener are declared before h, so
    // they already exist when their addresses are taken.
    ImportViewToolbarControls() : h(dependencies()) {
        h.window.resize(1600, 620);
        h.window.show();
        UiTimeDriver::drain();
        // The workspace's own handlers would open a burst as soon as photos
        // arrive; these tests choose the row themselves.
        h.controller->disappear();
    }
    // Passes the recording chooser and opener so toolbar clicks can be checked without a real
    // dialog or file manager.
    ImportView::Dependencies dependencies() {
        ImportView::Dependencies d;
        d.folderChooser = &chooser;
        d.desktopOpener = &opener;
        return d;
    }
    // Unlike the settle in import_view_test.cpp, this also calls refresh(), so settings changed
    // through the store reach the toolbar.
    void settle() {
        h.controller->flush();
        h.view->refresh();
        UiTimeDriver::drain();
    }

    FakeFolderChooser chooser;
    RecordingDesktopOpener opener;
    testing::ImportViewHarness h;
};

TEST_F(ImportViewToolbarControls, EachRowHoldsItsControlsInTheirPlaces) {
    constexpr const char* overview = "dovi.import.toolbar-row.overview";
    constexpr const char* bestShots = "dovi.import.toolbar-row.bestShots";
    constexpr const char* opened = "dovi.import.toolbar-row.openedBurst";
    constexpr const char* source = "dovi.import.source-controls";
    // Four photos and a stored root path give the overview row a listed source.
    h.scanner.setItems(test::photos("a", 4, test::utc(2026, 3, 10, 12, 0), 0.5));
    h.store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    settle();
    ASSERT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::overview);
    // In the overview row, the sort menu is absent and the plain sort combo is placed instead.
    expectPlacements(h.window, {{"dovi.import.app-identity", "(none)"},
                                {"dovi.import.source-path", source},
                                {"dovi.import.choose-source", source},
                                {"dovi.import.review-surface-toggle", overview},
                                {"dovi.import.sort", overview},
                                {"dovi.import.sort-reverse", overview},
                                {"dovi.import.thumbnail-size", overview},
                                {"dovi.import.thumbnail-size-value", overview},
                                {"dovi.import.workflow-next", overview},
                                {"dovi.import.help-tour", overview},
                                {"dovi.import.sort-menu", nullptr}});
    // The leading group keeps the arrangement's order: toggle, sort, size.
    auto x = [&](const char* name) { return shown(h.window, name)->mapTo(&h.window, QPoint()).x(); };
    EXPECT_LT(x("dovi.import.review-surface-toggle"), x("dovi.import.sort"));
    EXPECT_LT(x("dovi.import.sort"), x("dovi.import.thumbnail-size"));
    EXPECT_LT(x("dovi.import.help-tour"), x("dovi.import.workflow-next"));

    // Best Shots keeps the toggle and size control but drops sorting entirely.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    settle();
    ASSERT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::bestShots);
    expectPlacements(h.window, {{"dovi.import.review-surface-toggle", bestShots},
                                {"dovi.import.thumbnail-size", bestShots},
                                {"dovi.import.sort", nullptr},
                                {"dovi.import.sort-menu", nullptr}});

    // Opening a burst swaps the sort combo for the sort menu and drops the workflow guide.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::photoReview);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("burst-x"));
    settle();
    ASSERT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::openedBurst);
    expectPlacements(h.window, {{"dovi.import.review-surface-toggle", opened},
                                {"dovi.import.sort-menu", opened},
                                {"dovi.import.thumbnail-size", opened},
                                {"dovi.import.sort", nullptr},
                                {"dovi.import.workflow-next", nullptr}});
    // Parked hidden, the guide button reads no guide.
    auto* guide = dynamic_cast<WorkflowGuideControl*>(h.window.findChild<QWidget*>("dovi.import.workflow-next"));
    ASSERT_NE(guide, nullptr);
    const int reads = guide->guideReadCount();
    // A thumbnail-size change triggers a refresh. The hidden guide's read count must stay where it
    // was.
    h.store.update([](SelvaneSettings& s) { s.importThumbnailSize = 230; });
    settle();
    EXPECT_EQ(guide->guideReadCount(), reads);
    // The compact size control is the one shown: icon only, no "Size" caption.
    auto* compactSlider = shown(h.window, "dovi.import.thumbnail-size")->findChild<QSlider*>();
    ASSERT_NE(compactSlider, nullptr);
    // The compact size slider is exactly 108 pixels wide.
    EXPECT_EQ(compactSlider->width(), 108);
}

TEST_F(ImportViewToolbarControls, ThePlacedControlsActOnTheController) {
    h.scanner.setItems(test::photos("a", 4, test::utc(2026, 3, 10, 12, 0), 0.5));
    settle();

    // Choose Source opens the chooser; a chosen folder is stored and discovered.
    std::vector<std::string> discovered;
    // Replaces discovery with a hook that records the path and never calls back, so the test sees
    // exactly which folder was discovered.
    SessionDiscoveryHooks hooks;
    hooks.discover = [&](const std::filesystem::path& url, double, SessionDiscoveryHooks::DiscoveryDone) {
        discovered.push_back(url.string());
    };
    h.controller->sessions().discovery().setHooks(std::move(hooks));
    chooser.answer = h.temp.path().string();
    // One click asks the chooser once, stores its answer as the root path and sends that same path
    // to discovery.
    qobject_cast<QToolButton*>(shown(h.window, "dovi.import.choose-source"))->click();
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(h.store.settings().rootPath, h.temp.path().string());
    EXPECT_EQ(discovered, std::vector<std::string>{h.temp.path().string()});
    // The source-path button reveals the source through the opener, which records one reveal.
    qobject_cast<QToolButton*>(shown(h.window, "dovi.import.source-path"))->click();
    EXPECT_EQ(opener.revealed.size(), 1u);
    // Discovery emptied the list; the new source's scan lists its photos.
    EXPECT_TRUE(h.scanner.items().empty());
    // The photos are listed again so the size, sort and toggle controls below act on a populated
    // workspace.
    h.scanner.setItems(test::photos("a", 4, test::utc(2026, 3, 10, 12, 0), 0.5));
    settle();

    // Size and sort write the settings.
    h.store.update([](SelvaneSettings& s) { s.importThumbnailSize = 190; });
    auto* slider = shown(h.window, "dovi.import.thumbnail-size")->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(h.store.settings().importThumbnailSize, 200);
    auto* sort = qobject_cast<QComboBox*>(shown(h.window, "dovi.import.sort"));
    ASSERT_NE(sort, nullptr);
    // Emitting activated(1) runs the combo's handler as a user pick would; index 1 stores the
    // filename order.
    sort->activated(1);
    EXPECT_EQ(h.store.settings().importPhotoSortOrder, ImportPhotoSortOrder::filename);

    // The toggle switches the surface, and the row follows.
    auto* picker = shown(h.window, "dovi.import.review-surface-toggle");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isEnabled());
    // The picker holds exactly two buttons. The second one selects Best Shots, and the row follows
    // after settle.
    auto buttons = picker->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    buttons[1]->click();
    settle();
    EXPECT_EQ(h.controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::bestShots);
}

}  // namespace
}  // namespace import_view_toolbar_controls_test
}  // namespace kelvora
