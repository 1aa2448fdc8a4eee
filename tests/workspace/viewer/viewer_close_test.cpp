// The workspace's side of the viewer: opening, the inputs it builds and the
// close sequence, driven through a real controller and a viewer session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/bursts/viewer_moments.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace viewer_close_test {
namespace {


// The item lives under /shoot and its id is its URL. The transition lines log only the last path
// component, such as "a.jpg".
ImportMediaItem named(const std::string& name) {
    ImportMediaItem item;
    item.url = std::filesystem::path("/shoot") / name;
    item.id = item.url;
    return item;
}

class ViewerSessionCloseTest : public WorkspaceFixture {
protected:
    // A manual scheduler drives the sidebar context and, in the second test, the session's
    // loaders, so nothing timed runs until a test advances it.
    ManualScheduler contextTime;
    ManualExecutor exifLane;
    // EXIF reads go through a manual executor and a reader that returns no summary, so the sidebar
    // never gets EXIF data in these tests.
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &contextTime}};
    std::vector<std::string> lines;

    // Only "viewer_transition" lines are kept. TearDown clears the sink so its capture of this
    // fixture does not outlive the test.
    void SetUp() override {
        ImportPerformanceDiagnostics::setSink([this](std::string_view line) {
            if (line.starts_with("viewer_transition")) lines.emplace_back(line);
        });
    }
    void TearDown() override { ImportPerformanceDiagnostics::setSink({}); }

    std::unique_ptr<WorkspaceController> controllerWithContext() {
        // The controller gets the sidebar context, which lets closing the viewer reset that
        // context's zoom.
        return std::make_unique<WorkspaceController>(store, scanner, &context, std::nullopt, options());
    }
};

TEST_F(ViewerSessionCloseTest, CloseClearsTheViewerResetsTheSidebarAndLogsTwoLinesWithOrWithoutASelection) {
    struct Case {
        const char* name;
        bool selection;
        const char* filename;
    };
    const Case cases[] = {{"no scanner selection", false, "a.jpg"}, {"b selected", true, "b.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = named("a.jpg"), b = named("b.jpg"), d = named("d.jpg");
        scanner.setItems({a, b, d});
        auto controller = controllerWithContext();
        controller->appear();
        drainMainQueue();
        // Drops lines from appear, so only the open's line is counted below.
        lines.clear();

        // The step list: the photo's Moment when it has one, else the visible photos.
        const auto moment = ViewerMoments::viewerDefaultStackContext(controller->model(), a);
        // The expected step count mirrors the controller's choice: the Moment's items when the
        // photo has a Moment, otherwise the visible photos. Spaces on both sides of the counts
        // stop a prefix match from accepting a longer number.
        const std::size_t steps = moment ? moment->items.size() : controller->model().visibleItems().size();
        const std::string counts = " items=" + std::to_string(steps) +
                                   " stack_items=" + std::to_string(moment ? moment->items.size() : 0) + " ";
        // Opening logs exactly one mutation line, and does so synchronously, before any main-queue
        // drain.
        ViewerActions::openViewer(controller->culling(), a, std::nullopt, std::nullopt, {});
        const CullingState& s = controller->culling().state();
        const PositionState& position = controller->position().state();
        ASSERT_EQ(s.viewerItem->id, a.id);
        EXPECT_EQ(s.viewerItemsSnapshot.size(), steps);
        EXPECT_EQ(s.viewerStackContext.has_value(), moment.has_value());
        EXPECT_EQ(controller->bursts().state().activeOpenedBurstStackID, moment ? std::optional<std::string>(moment->id) : std::nullopt);
        // Opening the viewer takes focus away from the import grid and makes the opened photo the
        // scanner's selection.
        EXPECT_FALSE(position.importHasFocus);
        EXPECT_EQ(scanner.selectedID(), a.id);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("viewer_transition action=open phase=mutation filename=a.jpg" + counts))
            << lines[0];
        // Drains and clears after opening, so lines the open posts to the main queue are not
        // counted against the close.
        drainMainQueue();
        lines.clear();

        // Zooms to 100 % before closing, so the reset to fit can be observed.
        PhotoViewportTransform zoomed;
        zoomed.preset = PhotoZoomPreset::hundred;
        context.setTransform(zoomed);
        // Selects b in the scanner or clears the selection before closing; this is the difference
        // between the two cases.
        scanner.setSelectedID(c.selection ? std::optional<std::filesystem::path>(b.id) : std::nullopt);
        ViewerActions::closeViewer(controller->culling(), a);

        EXPECT_FALSE(s.viewerItem);
        EXPECT_TRUE(s.viewerItemsSnapshot.empty());
        EXPECT_FALSE(s.viewerStackContext);
        EXPECT_TRUE(s.viewerStackLeftOutIDs.empty());
        EXPECT_FALSE(controller->bursts().state().activeOpenedBurstStackID);
        EXPECT_EQ(context.transform().preset, PhotoZoomPreset::fit) << "the sidebar context is reset";
        // With b selected in the scanner, the position state's selection and anchor both become b.
        if (c.selection) {
            EXPECT_EQ(position.selectedPhotoIDs, ImportPhotoIDSet{b.id});
            EXPECT_EQ(position.photoSelectionAnchorID, b.id);
        }
        ASSERT_EQ(lines.size(), 1u);
        // The close line names the scanner's selection (b.jpg) when there is one, otherwise the
        // photo being closed (a.jpg).
        EXPECT_TRUE(lines[0].starts_with(std::string("viewer_transition action=close phase=mutation filename=") +
                                         c.filename + counts))
            << lines[0];
        drainMainQueue();
        // Closing logs in two phases: the mutation line at once, and a main_turn line only after
        // the main queue drains.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find("action=close phase=main_turn"), std::string::npos) << lines[1];
        // Disappearing and draining before the next case starts keeps one case's controller from
        // posting into the next case's lines.
        controller->disappear();
        drainMainQueue();
    }
}

TEST_F(ViewerSessionCloseTest, ClosingTheSessionLeavesThePhotoLastShownSelected) {
    const auto a = named("a.jpg"), b = named("b.jpg"), d = named("d.jpg");
    scanner.setItems({a, b, d});
    auto controller = controllerWithContext();
    controller->appear();
    drainMainQueue();
    ViewerActions::openViewer(controller->culling(), a, std::nullopt, std::nullopt, {});
    drainMainQueue();

    // One manual executor serves decode, preparation and EXIF work, and the sidebar context's
    // scheduler also serves the loaders.
    ManualExecutor pool;
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{}};
    ViewerImagePipeline::Environment env;
    env.loaders = {.cache = &cache, .scheduler = &contextTime, .decodePool = &pool};
    env.scheduler = &contextTime;
    env.preparationPool = &pool;
    env.readExif = [](const std::filesystem::path&) { return std::optional<PhotoExifSummary>{}; };
    env.exifPool = &pool;
    env.memoryCache = &cache;
    env.preheatImages = [](const std::vector<std::filesystem::path>&, int) {};
    ViewerSession session(scanner, context, ViewerActions::viewerInputs(controller->culling(), a), env);
    session.appear();
    // The session's inputs come from the culling state: the same number of steps as the viewer
    // snapshot, and Moment navigation exactly when a burst is open.
    EXPECT_EQ(session.inputs().items.size(), controller->culling().state().viewerItemsSnapshot.size());
    EXPECT_EQ(session.inputs().usesMomentNavigation, controller->position().state().openedBurstID.has_value());
    // The workspace moves the viewer to b (as a Moment step would).
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), b);
    drainMainQueue();
    session.setInputs(ViewerActions::viewerInputs(controller->culling(), *controller->culling().state().viewerItem));
    ASSERT_EQ(session.currentItem().id, b.id);

    // Closing from the session clears the workspace's viewer item and selects b, the photo last
    // shown, not a, the photo it opened on.
    session.closeViewer();
    EXPECT_FALSE(controller->culling().state().viewerItem);
    EXPECT_EQ(scanner.selectedID(), b.id);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{b.id});
    session.disappear();
    controller->disappear();
    drainMainQueue();
}

}  // namespace
}  // namespace viewer_close_test
}  // namespace kelvora::testing
