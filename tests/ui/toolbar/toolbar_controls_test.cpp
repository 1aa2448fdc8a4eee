// The toolbar's source, review-surface, workflow guide, size and sort
// controls offscreen, found by objectName, over a real controller with a
// fake scanner and a recording session discovery.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/kit/desktop_opener.h"
#include "ui/kit/folder_chooser.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/review_surface_toggle.h"
#include "ui/toolbar/sort_order_control.h"
#include "ui/toolbar/source_controls.h"
#include "ui/toolbar/thumbnail_size_control.h"
#include "ui/toolbar/workflow_guide_control.h"
#include "workspace/folder_access.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/toolbar/workflow_guide.h"
#include "workspace/bursts/photo_sort.h"
#include "workspace/workspace_fixture.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace toolbar_controls_test {
namespace {

// Returns the first child of type T with this objectName, or null after recording a failure.
template <class T> T* named(QWidget& root, const char* name) {
    auto* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// calls holds traced operations and discovery requests in one list, in the order they happened.
class ToolbarControls : public WorkspaceFixture {
protected:
    std::vector<std::string> calls;
    WorkspaceController::Options options() {
        auto o = WorkspaceFixture::options();
        // controller() calls this class's options(), so every operation the controller traces
        // lands in calls by name.
        o.traceOperation = [this](std::string_view name) { calls.emplace_back(name); };
        return o;
    }
    std::unique_ptr<WorkspaceController> controller() {
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, options());
        SessionDiscoveryHooks hooks;
        // The discover hook only records the path and never calls its done callback, so discovery
        // never completes in these tests.
        hooks.discover = [this](const std::filesystem::path& url, double, SessionDiscoveryHooks::DiscoveryDone) {
            calls.push_back("discover " + url.string());
        };
        c->sessions().discovery().setHooks(std::move(hooks));
        return c;
    }
    void setRootPath(const std::string& path) {
        store.update([&](SelvaneSettings& s) { s.rootPath = path; });
    }
};

TEST_F(ToolbarControls, SourceButtonsFollowTheRootPathAndActThroughTheKit) {
    auto c = controller();
    FakeFolderChooser chooser;
    std::vector<std::string> lines;
    RecordingDesktopOpener opener([&](std::string line) { lines.push_back(std::move(line)); });
    TourTargetRegistry registry;
    // Constructing the controls registers them as the "sourceControls" tour target.
    SourceControls controls(c->sessions(), &registry);
    installDesktopFolderAccess(c->sessions(), chooser, opener, &controls);
    EXPECT_EQ(registry.widget(QStringLiteral("sourceControls")), &controls);

    auto* path = named<QToolButton>(controls, "dovi.import.source-path");
    auto* choose = named<QToolButton>(controls, "dovi.import.choose-source");
    ASSERT_TRUE(path && choose);
    // A root path of only whitespace counts as no source: the path button is disabled and shows
    // the "no source" texts.
    setRootPath(" \n ");
    EXPECT_FALSE(path->isEnabled());
    EXPECT_EQ(path->accessibleName(), "No Source Selected");
    EXPECT_EQ(path->toolTip(), "No source selected");
    EXPECT_EQ(path->accessibleDescription(), "No source selected");
    EXPECT_EQ(choose->toolTip(), "Choose the camera card or folder to review.");

    // A cancelled chooser changes nothing; a chosen folder is saved and discovered.
    choose->click();
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.lastStartFolder, QDir::homePath().toStdString()) << "no source: the home folder";
    EXPECT_EQ(store.settings().rootPath, " \n ");
    // A chosen folder is stored as the root path and triggers exactly one discovery.
    chooser.answer = temp.path().string();
    choose->click();
    EXPECT_EQ(store.settings().rootPath, temp.path().string());
    // The next choice starts beside the current source.
    chooser.answer.reset();
    choose->click();
    EXPECT_EQ(chooser.lastStartFolder, temp.path().parent_path().string());
    EXPECT_EQ(calls, std::vector<std::string>{"discover " + temp.path().string()});
    EXPECT_TRUE(path->isEnabled());
    EXPECT_EQ(path->accessibleName(), "Current Source");
    EXPECT_EQ(path->toolTip(), QString::fromStdString(temp.path().string()));

    // With a valid directory, clicking the path button reveals it once through the opener.
    path->click();
    EXPECT_EQ(opener.revealed.size(), 1u);
    // A source that is no longer a directory is never handed to the desktop.
    setRootPath((temp.path() / "gone").string());
    path->click();
    EXPECT_EQ(opener.revealed.size(), 1u);
    EXPECT_EQ(lines.size(), 1u);
    drainMainQueue();
}

TEST(SourceChooserStartFolder, TheSourcesParentElseHome) {
    // Only the two paths the lambda accepts count as directories, so the cases do not depend on
    // the real file system.
    const auto isDirectory = [](const std::string& path) { return path == "/media/ann" || path == "/"; };
    struct Case {
        const char* rootPath;
        const char* expected;
    };
    // Leading and trailing whitespace and a trailing slash are ignored, and a root at the top
    // level starts at "/". A parent that is not a directory, an empty path or a relative path
    // falls back to home.
    const Case cases[] = {
        {"/media/ann/EOS_DIGITAL", "/media/ann"},
        {" /media/ann/EOS_DIGITAL/ \n", "/media/ann"},
        {"/card", "/"},
        {"/mnt/gone/card", "/home/ann"},  // the parent is no longer there
        {"", "/home/ann"},
        {"relative/card", "/home/ann"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourceChooserStartFolder(c.rootPath, "/home/ann", isDirectory), c.expected) << c.rootPath;
}

TEST_F(ToolbarControls, ReviewSurfaceToggleSwitchesThroughTheActions) {
    auto c = controller();
    ReviewSurfaceToggle toggle(c->toolbarActions());
    auto* picker = named<QWidget>(toggle, "dovi.import.review-surface-toggle");
    ASSERT_TRUE(picker);
    // The picker is 220 px wide and disabled until there are photos or a scan.
    EXPECT_EQ(picker->width(), 220);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->toolTip(), "Photo Review is active. Switch to Best Shots with G.");
    EXPECT_EQ(toggle.toolTip(), "Choose Photo Review or Best Shots. Shortcut: G.");

    // Scanning with two photos enables the picker once the queue drains.
    scanner.setIsScanning(true);
    scanner.setItems(test::photos("a", 2, test::utc(2026, 3, 10, 12, 0), 0.5));
    drainMainQueue();
    EXPECT_TRUE(picker->isEnabled());

    toggle.bestShotsButton()->click();
    EXPECT_EQ(c->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
    EXPECT_TRUE(toggle.bestShotsButton()->isChecked());
    EXPECT_EQ(picker->toolTip(), "Best Shots is active. Switch to Photo Review with G.");
    // Photo Review during a scan opens no burst (the opening call refuses it).
    calls.clear();
    toggle.photoReviewButton()->click();
    EXPECT_EQ(c->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    EXPECT_TRUE(toggle.photoReviewButton()->isChecked());
    // Switching surface goes through one openReview call. During a scan that call opens no burst,
    // so openedBurstID stays empty.
    EXPECT_EQ(calls, std::vector<std::string>{"openReview(true,false)"});
    EXPECT_FALSE(c->position().state().openedBurstID.has_value());
    drainMainQueue();
}

TEST_F(ToolbarControls, WorkflowGuideButtonShowsAndRunsTheGuide) {
    auto c = controller();
    FakeFolderChooser chooser;
    RecordingDesktopOpener opener;
    // Clicking the button calls the guide's next step, which with no source set opens the folder
    // chooser once.
    WorkflowGuide guide(c->model(), store, c->core().flush(), [&] { c->toolbarActions().performWorkflowNextStep(); });
    WorkflowGuideControl button(guide);
    installDesktopFolderAccess(c->sessions(), chooser, opener, &button);
    EXPECT_EQ(button.objectName(), "dovi.import.workflow-next");
    EXPECT_EQ(button.text(), "Choose Source");
    EXPECT_TRUE(button.isEnabled());
    button.click();
    EXPECT_EQ(chooser.calls, 1);

    // With a root set and a scan running, the guide shows "Scanning", disables the button and uses
    // the model's guide detail as the tooltip.
    setRootPath("/media/card");
    scanner.setIsScanning(true);
    drainMainQueue();
    EXPECT_EQ(button.text(), "Scanning");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip().toStdString(), c->model().workflowGuide().detail);
    drainMainQueue();
}

TEST_F(ToolbarControls, SizeSliderStoresItsEndsAndStepsByTen) {
    for (auto form : {ThumbnailSizeControl::Form::full, ThumbnailSizeControl::Form::compact}) {
        // Resets to 190 for each form, because the previous pass left 900 in the store.
        store.update([](SelvaneSettings& s) { s.importThumbnailSize = 190; });
        ThumbnailSizeControl control(store, form);
        ASSERT_TRUE(named<QWidget>(control, "dovi.import.thumbnail-size"));
        auto* value = named<QLabel>(control, "dovi.import.thumbnail-size-value");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text(), "190");
        // One step is 10: 190 becomes 200, and two steps down give 180.
        control.slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(store.settings().importThumbnailSize, 200);
        control.slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        control.slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        EXPECT_EQ(store.settings().importThumbnailSize, 180);
        // The slider runs from 150 to 340, and each end is written to the store.
        control.slider()->triggerAction(QAbstractSlider::SliderToMinimum);
        EXPECT_EQ(store.settings().importThumbnailSize, 150);
        EXPECT_EQ(value->text(), "150");
        control.slider()->triggerAction(QAbstractSlider::SliderToMaximum);
        EXPECT_EQ(store.settings().importThumbnailSize, 340);
        EXPECT_EQ(value->text(), "340");
        // Off the range: shown limited, not rewritten.
        store.update([](SelvaneSettings& s) { s.importThumbnailSize = 900; });
        EXPECT_EQ(value->text(), "340");
        EXPECT_EQ(store.settings().importThumbnailSize, 900);
    }
}

TEST_F(ToolbarControls, SortControlsFollowTheActiveContext) {
    auto c = controller();
    TourTargetRegistry registry;
    // Only the full sort control registers as the "photoSortControl" tour target; the compact menu
    // takes no registry.
    SortOrderControl full(c->photoSort(), &registry);
    SortMenuCompactControl compact(c->photoSort());
    EXPECT_EQ(registry.widget(QStringLiteral("photoSortControl")), &full);
    auto* picker = named<QComboBox>(full, "dovi.import.sort");
    auto* reverse = named<QToolButton>(full, "dovi.import.sort-reverse");
    ASSERT_TRUE(picker && reverse);
    EXPECT_EQ(compact.objectName(), "dovi.import.sort-menu");
    // The picker's model is read as a QStandardItemModel so that per-item enabled flags can be
    // checked. Index 3 is the score order.
    auto* orders = qobject_cast<QStandardItemModel*>(picker->model());
    ASSERT_TRUE(orders);

    // No analysed photo: "QV Score" disabled, yet it stays the selection.
    c->photoSort().setOrder(ImportPhotoSortOrder::aiScore);
    EXPECT_FALSE(orders->item(3)->isEnabled());
    EXPECT_EQ(picker->currentText(), "QV Score");
    EXPECT_FALSE(reverse->isEnabled());
    EXPECT_FALSE(compact.orderActions()[3]->isEnabled());
    EXPECT_TRUE(compact.orderActions()[3]->isChecked());

    // The direction button's text, tooltip and accessible name are all worded for the current
    // order, here star rating.
    c->photoSort().setOrder(ImportPhotoSortOrder::rating);
    EXPECT_EQ(reverse->text(), "High stars");
    EXPECT_EQ(reverse->toolTip(),
              "Current order: highest star rating first. Click to switch to lowest star rating first.");
    EXPECT_EQ(reverse->accessibleName(), "Sort direction: High stars");

    // Emitting activated(1) directly stores the order at index 1, filename.
    picker->activated(1);
    EXPECT_EQ(store.settings().importPhotoSortOrder, ImportPhotoSortOrder::filename);
    // Reversing stores the flag, and the compact control's tooltip reads "Z-A".
    reverse->click();
    EXPECT_TRUE(store.settings().importPhotoSortReversed);
    EXPECT_EQ(compact.toolTip(), "Sort photos. Current: Filename, Z-A.");

    // A burst shows its own pair, and closing it brings the overview's back.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "burst-1");
    drainMainQueue();
    EXPECT_EQ(picker->currentText(), "QV Score");
    EXPECT_EQ(reverse->text(), "High QV");
    EXPECT_EQ(picker->toolTip(),
              "Sort photos inside this burst by Kelvora score, star rating, capture time, or filename.");
    // Closing the burst brings back the stored Filename, Z-A.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
    drainMainQueue();
    EXPECT_EQ(picker->currentText(), "Filename");
    EXPECT_EQ(reverse->text(), "Z-A");
    // The compact menu's direction action toggles the same stored flag, back to A-Z.
    compact.directionAction()->trigger();
    EXPECT_FALSE(store.settings().importPhotoSortReversed);
    EXPECT_EQ(compact.toolTip(), "Sort photos. Current: Filename, A-Z.");
}

}  // namespace
}  // namespace toolbar_controls_test
}  // namespace kelvora::testing
