/*
 * Tests how the primary photo pane picks and loads its images: the preview first, then a full
 * preview that is either the file itself or one prepared by extraction, and a full-size decode at
 * 100 % or under a subject focus. Each test makes items with photo(), shows one with show(), moves
 * the fixture's clock with advance() or settle(), and checks the shared workspace state through
 * s(), the loaders held by loading, and the counts of decodes and extractions. The checks also pin
 * the order the code keeps: a new photo at 100 % prepares only after a 150 ms wait, and a pending
 * focus zoom waits for a layout snapshot and for the full preview.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "workspace/photo_review/primary_photo_fixture.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace primary_photo_loading_test {
namespace {

using namespace primary_photo_fixture;
using std::chrono::milliseconds;
using K = ImportPrimaryPhotoFocusKind;
using P = PhotoZoomPreset;
using Source = PaneImage::Source;

// Decode sizes that decodesOf and the caches are keyed by: full for the full-size image the focus
// loader decodes, panel for the smaller warm-up decode of a prepared full preview.
constexpr int full = PrimaryPhotoLoading::focusMaxPixelSize;
constexpr int panel = PrimaryPhotoLoading::aiPanelMaxPixelSize;

class PrimaryPhotoLoadingTest : public PrimaryPhotoFixture {
public:
    PrimaryPhotoLoadingTest() {
        // a.nef gets a complete analysis with one subject, so a subject focus on it has a target
        // and its task id ends in complete; other photos have an analysis only where a test sets
        // one.
        scanner.setAIAnalysis(photo("a.nef").id, analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}));
    }
    // The view at 100 % as the pane leaves it after z.
    void zoomIn() {
        focus.togglePrimaryPhotoZoom();
        // pane() gives the pane its pass after the toggle, so the checks that follow see the 100 %
        // transform and any preparation it started.
        pane();
    }
};

TEST_F(PrimaryPhotoLoadingTest, TheTaskIdNamesThePhotoItsPreviewAndItsAnalysisStatus) {
    const auto a = photo("a.nef"), b = photo("b.jpg", std::nullopt);
    // The id joins the photo's URL, its preview path and its analysis status with "|", so a change
    // in any of the three gives a new id.
    EXPECT_EQ(loading.primaryPhotoPreviewTaskID(a), "file:///shoot/a.nef|/previews/a.nef.p.jpg|complete");
    // b.jpg has no preview path and no analysis, so those two fields read missing and none.
    EXPECT_EQ(loading.primaryPhotoPreviewTaskID(b), "file:///shoot/b.jpg|missing|none");
    show(b);
    ASSERT_EQ(scanner.previewRequests.size(), 1u) << "a missing preview is asked for";
    // The one request is for b, at userInitiated priority.
    EXPECT_EQ(scanner.previewRequests[0], std::pair(b.id, ImportTaskPriority::userInitiated));
}

TEST_F(PrimaryPhotoLoadingTest, JpegAndHeifFilesAreTheirOwnFullPreview) {
    // The extension check ignores case, so b.HEIC counts as well as c.heif.
    for (const char* name : {"a.jpg", "b.HEIC", "c.heif"}) {
        const auto item = photo(name);
        EXPECT_EQ(loading.knownPrimaryPhotoFullPreviewURL(item), item.url) << name;
    }
    const auto a = photo("a.jpg"), b = photo("b.heic");
    show(a);
    settle();
    zoomIn();
    // A photo change at 100 % between two native files: after 400 ms b's own file is its full
    // preview, and no extraction or preparation was started for either photo.
    show(b);
    advance(milliseconds(400));
    EXPECT_EQ(s().primaryPhotoFullPreviewURL, b.url);
    EXPECT_TRUE(extracted.empty()) << "nothing prepared";
    EXPECT_EQ(loading.preparationsStarted(), 0u);
}

TEST_F(PrimaryPhotoLoadingTest, AtFitOnlyThePreviewLoadsAndSubjectFocusThenLoadsTheFullPreviewAndFullSizeImage) {
    const auto a = photo("a.nef");
    // a.nef can be prepared into /prepared/a.jpg, whose header reports 6000 by 4000; that header
    // size is what the viewport takes before any full-size decode.
    preparable[a.id] = "/prepared/a.jpg";
    headerSizes["/prepared/a.jpg"] = {6000, 4000};
    show(a);
    advance(milliseconds(400));
    // At fit the one decode is the preview's, at previewMaxPixelSize; nothing is extracted and the
    // focus loader holds no URL.
    EXPECT_EQ(decodesOf(*a.previewURL, PrimaryPhotoLoading::previewMaxPixelSize), 1u);
    EXPECT_TRUE(extracted.empty());
    EXPECT_EQ(loading.primaryPhotoFocusImageLoader().loadedURL(), std::nullopt);
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::preview);
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).pixelSize, std::nullopt) << "the pane measures the preview";

    // The layout snapshot comes before the focus mode, so the focus still owed below waits only on
    // the full preview.
    loading.handlePrimaryPhotoSnapshot(layout(), a);
    focus.setPrimaryPhotoFocusMode(K::subject, false, std::nullopt);
    EXPECT_TRUE(s().primaryPhotoFocusNeedsSnapshotReapply) << "owed until the full preview is known";
    settle();
    EXPECT_EQ(extractionsOf(a.id), 1u) << "a focus command prepares at once";
    EXPECT_EQ(decodesOf("/prepared/a.jpg", panel), 1u) << "warmed once at the panel size";
    EXPECT_EQ(s().primaryPhotoFullPreviewURL, Path("/prepared/a.jpg"));
    EXPECT_EQ(loading.primaryPhotoAIPanelImageLoader().loadedURL(), Path("/prepared/a.jpg")) << "from the warmed cache";
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::fullPreview);
    // The transform is commanded from the header's 6000 by 4000 while the shown image is still the
    // full preview, which is why waitsForFullSizeImage is set.
    EXPECT_TRUE(commandedTransform()) << "zoomed as soon as the full-size pixel size is known";
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).pixelSize, (PhotoViewportSize{6000, 4000}));
    EXPECT_TRUE(loading.primaryPhotoViewportImage(a).waitsForFullSizeImage);
    // After 200 ms more the full-size decode at the focus size has run once, into fullSizeCache
    // only.
    advance(milliseconds(200));
    EXPECT_EQ(decodesOf("/prepared/a.jpg", full), 1u);
    EXPECT_EQ(fullSizeCache.image("/prepared/a.jpg", full).has_value(), true) << "decoded into the full-size cache";
    EXPECT_EQ(cache.image("/prepared/a.jpg", full).has_value(), false) << "never into the thumbnails' cache";
    const auto shown = loading.primaryPhotoViewportImage(a);
    // At Source::focus the full-size image is drawn over a low-resolution layer that shares pixels
    // with primaryPhotoImageLoader's image instead of holding a copy of its own.
    EXPECT_EQ(shown.source, Source::focus);
    EXPECT_FALSE(shown.waitsForFullSizeImage);
    ASSERT_TRUE(shown.lowResolution);
    EXPECT_TRUE(shown.lowResolution->sharesPixelsWith(*loading.primaryPhotoImageLoader().image()));
}

TEST_F(PrimaryPhotoLoadingTest, AStalePreparationExtractsNothingAndALateOneChangesNothing) {
    const auto a = photo("a.nef"), b = photo("b.nef"), c = photo("c.nef");
    for (const auto& item : {a, b, c}) preparable[item.id] = "/prepared/" + item.url.stem().string() + ".jpg";
    // gateLane keeps each preparation waiting in the lane until the test calls runAll, so the test
    // chooses when it runs.
    gateLane = true;
    show(a);
    settle();
    zoomIn();
    ASSERT_EQ(lane.pendingCount(), 1u) << "z prepares at once";
    // Moving on while a's preparation waits in the lane: it ends without extracting.
    show(b);
    settle();
    // a's preparation runs only now, after b was shown, and finds a no longer current, so it
    // extracts nothing.
    lane.runAll();
    EXPECT_EQ(extractionsOf(a.id), 0u);
    EXPECT_EQ(s().primaryPhotoTransform.preset, P::hundred) << "the zoom carries over";

    // b's preparation runs, but c is shown before its result comes back.
    advance(milliseconds(160));
    // 160 ms passes b's 150 ms wait, so b's preparation is now the one waiting in the lane.
    ASSERT_EQ(lane.pendingCount(), 1u);
    lane.runAll();
    EXPECT_EQ(extractionsOf(b.id), 1u);
    // c is shown after b's extraction has run in the lane but before its result reaches the state.
    show(c);
    settle();
    EXPECT_EQ(s().primaryPhotoViewportItemID, c.id);
    EXPECT_EQ(s().primaryPhotoFullPreviewURL, std::nullopt) << "b's late result is dropped";
    EXPECT_EQ(loading.focusImageRequest(), std::nullopt);
}

TEST_F(PrimaryPhotoLoadingTest, ANewPhotoAtHundredPreparesAfterItsWaitOnlyIfStillShown) {
    const auto a = photo("a.nef"), b = photo("b.nef"), c = photo("c.nef");
    for (const auto& item : {a, b, c}) preparable[item.id] = "/prepared/" + item.url.stem().string() + ".jpg";
    show(a);
    settle();
    zoomIn();
    EXPECT_EQ(extractionsOf(a.id), 1u) << "z prepares at once";
    show(b);
    advance(milliseconds(100));
    // c is shown 100 ms into b's 150 ms wait.
    show(c);  // within b's wait
    advance(milliseconds(149));
    // 249 ms have passed since b was shown, yet b is no longer shown, so the one extraction is
    // still a's from the z.
    EXPECT_EQ(extracted.size(), 1u) << "nothing before 150 ms";
    // The 150th millisecond after c ends c's wait, and its preparation runs at once since no lane
    // gate is set here.
    advance(milliseconds(1));
    EXPECT_EQ(extractionsOf(b.id), 0u) << "passed over within its wait";
    EXPECT_EQ(extractionsOf(c.id), 1u);
    EXPECT_EQ(s().primaryPhotoTransform.preset, P::hundred);
    EXPECT_EQ(s().primaryPhotoFullPreviewURL, Path("/prepared/c.jpg"));
    EXPECT_EQ(loading.focusImageRequest(), Path("/prepared/c.jpg")) << "the full-size image of c at 100 %";
}

TEST_F(PrimaryPhotoLoadingTest, HundredPercentShowsTheFullSizeImageAndFitHoldsNone) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    // Native JPEGs report header sizes of their own; these are what the viewport lays out before
    // decoding.
    headerSizes[a.url] = {8256, 5504};
    headerSizes[b.url] = {6000, 4000};
    show(a);
    settle();
    zoomIn();
    EXPECT_EQ(loading.focusImageRequest(), a.url) << "z asks for the file itself";
    const auto stand = loading.primaryPhotoViewportImage(a);
    EXPECT_EQ(stand.pixelSize, (PhotoViewportSize{8256, 5504})) << "laid out in full-size pixels before the decode";
    EXPECT_EQ(stand.source, Source::preview);
    EXPECT_TRUE(stand.waitsForFullSizeImage);
    // By 160 ms the full-size decode has run once and the viewport shows it.
    advance(milliseconds(160));
    EXPECT_EQ(decodesOf(a.url, full), 1u);
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::focus);

    // A photo change at 100 %: a's image is dropped before b's is asked for.
    std::vector<std::pair<std::optional<Path>, bool>> seen;
    // The observer records, on every change of the focus loader, the pending request and whether
    // the loader holds an image; the first record after the switch shows a's image gone and no
    // request yet.
    loading.primaryPhotoFocusImageLoader().setObserver([&] {
        const auto& loader = loading.primaryPhotoFocusImageLoader();
        seen.emplace_back(loading.focusImageRequest(), loader.image().has_value());
    });
    show(b);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::pair(std::optional<Path>(), false));
    // Only after that is b's file requested.
    EXPECT_EQ(loading.focusImageRequest(), b.url);
    advance(milliseconds(160));
    EXPECT_EQ(loading.primaryPhotoViewportImage(b).pixelSize, (PhotoViewportSize{6000, 4000}));

    // Back to fit: the focus loader holds nothing.
    focus.togglePrimaryPhotoZoom();
    // pane() lets the pane apply the toggle back to fit, which releases the full-size image and
    // its request.
    pane();
    EXPECT_EQ(s().primaryPhotoTransform.preset, P::fit);
    EXPECT_FALSE(loading.primaryPhotoFocusImageLoader().image());
    EXPECT_EQ(loading.focusImageRequest(), std::nullopt);
}

TEST_F(PrimaryPhotoLoadingTest, AFailedFocusDecodeCountsAsReady) {
    const auto bad = photo("bad.jpg");
    scanner.setAIAnalysis(bad.id, analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}));
    show(bad);
    loading.handlePrimaryPhotoSnapshot(layout(), bad);
    focus.setPrimaryPhotoFocusMode(K::subject, false, std::nullopt);
    // mainQueue.runAll runs what is queued without moving the clock, so the decode has not been
    // tried yet and the image is not ready.
    mainQueue.runAll();
    EXPECT_FALSE(loading.primaryPhotoFocusDisplayImageIsReady(bad));
    // After 160 ms the decode has failed; a failure is reported as ready, which clears the owed
    // reapply and lets the zoom go ahead.
    advance(milliseconds(160));
    EXPECT_TRUE(loading.primaryPhotoFocusDisplayImageDidFail(bad));
    EXPECT_TRUE(loading.primaryPhotoFocusDisplayImageIsReady(bad));
    EXPECT_FALSE(s().primaryPhotoFocusNeedsSnapshotReapply);
    EXPECT_TRUE(commandedTransform()) << "the zoom goes ahead on the other sizes";
}

TEST_F(PrimaryPhotoLoadingTest, ACompletedAnalysisRerunsTheLoadWithoutResetting) {
    const auto a = photo("a.jpg");
    headerSizes[a.url] = {6000, 4000};
    // The analysis starts as processing with no subjects.
    scanner.setAIAnalysis(a.id, analysis({}, ImportAIAnalysisStatus::processing));
    show(a);
    loading.handlePrimaryPhotoSnapshot(layout(), a);
    focus.setPrimaryPhotoFocusMode(K::subject, false, std::nullopt);
    settle();
    // With no subjects yet there is no focus transform to command.
    EXPECT_FALSE(s().primaryPhotoCommand);
    const auto before = loading.primaryPhotoPreviewTaskID(a);
    scanner.setAIAnalysis(a.id, analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}));
    // Completing the analysis changes the status part of the task id, which is how a reload is
    // noticed.
    ASSERT_NE(loading.primaryPhotoPreviewTaskID(a), before);
    const Uuid token = s().primaryPhotoFullPreviewToken;
    // The load is rerun for the same photo under the new id.
    loading.loadPrimaryPhotoPreview(a);
    settle();
    EXPECT_TRUE(s().primaryPhotoSnapshot) << "nothing reset for the same photo";
    EXPECT_EQ(s().primaryPhotoFocusKind, K::subject);
    // The load renews the full preview token, while the snapshot and the focus kind are kept.
    EXPECT_NE(s().primaryPhotoFullPreviewToken, token);
    EXPECT_TRUE(commandedTransform()) << "the focus zoom applies now";
}

TEST_F(PrimaryPhotoLoadingTest, TheImageChoiceAndTheSnapshotsFollowTheShownPhoto) {
    const auto a = photo("a.nef"), b = photo("b.jpg");
    preparable[a.id] = "/prepared/a.jpg";
    show(a);
    advance(milliseconds(50));
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::preview);

    // The panel loader holding another file than the known full preview is not shown.
    WorkspaceStateTestAccess::set<Field::primaryPhotoFullPreviewURL>(state, Path("/prepared/other.jpg"));
    // The state names /prepared/other.jpg as the full preview while the panel loader holds
    // /prepared/a.jpg; the mismatch keeps the viewport on the preview.
    loading.primaryPhotoAIPanelImageLoader().load(Path("/prepared/a.jpg"), true);
    advance(milliseconds(50));
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::preview);
    // Once the state names the same file the panel loader holds, the full preview is shown without
    // any new load.
    WorkspaceStateTestAccess::set<Field::primaryPhotoFullPreviewURL>(state, Path("/prepared/a.jpg"));
    EXPECT_EQ(loading.primaryPhotoViewportImage(a).source, Source::fullPreview);

    // A pending focus applies once, on the first snapshot; a nil snapshot never triggers it.
    scanner.setAIAnalysis(b.id, analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}));
    // b.jpg with a header size is its own full preview, so the only thing its focus waits for is a
    // layout snapshot.
    headerSizes[b.url] = {6000, 4000};
    show(b);
    settle();
    focus.setPrimaryPhotoFocusMode(K::subject, false, std::nullopt);
    settle();
    // The focus was set after the settle and no snapshot has come for b, so the focus is owed.
    EXPECT_TRUE(s().primaryPhotoFocusNeedsSnapshotReapply);
    loading.handlePrimaryPhotoSnapshot(std::nullopt, b);
    EXPECT_TRUE(s().primaryPhotoFocusNeedsSnapshotReapply);
    EXPECT_FALSE(s().primaryPhotoCommand);
    loading.handlePrimaryPhotoSnapshot(layout(), b);
    EXPECT_FALSE(s().primaryPhotoFocusNeedsSnapshotReapply);
    ASSERT_TRUE(commandedTransform());
    // The command is cleared by hand so the next check can see whether another one is issued.
    WorkspaceStateTestAccess::set<Field::primaryPhotoCommand>(state, std::nullopt);
    loading.handlePrimaryPhotoSnapshot(layout({6000, 4000}, {900, 700}), b);
    EXPECT_FALSE(s().primaryPhotoCommand) << "later snapshots do not reapply";

    // A snapshot of a, delivered after the switch to b, is ignored.
    loading.handlePrimaryPhotoSnapshot(layout({100, 100}), a);
    // The stored snapshot is still b's last one.
    EXPECT_EQ(s().primaryPhotoSnapshot, layout({6000, 4000}, {900, 700}));
    // A snapshot with a size that is not a number counts as none.
    loading.handlePrimaryPhotoSnapshot(layout({std::nan(""), 4000}), b);
    // A NaN width does not keep the old snapshot either; the stored snapshot becomes empty.
    EXPECT_EQ(s().primaryPhotoSnapshot, std::nullopt);
}

}  // namespace
}  // namespace primary_photo_loading_test
}  // namespace kelvora::testing
