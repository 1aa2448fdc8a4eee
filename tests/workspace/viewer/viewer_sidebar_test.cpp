/*
 * Exercises the viewer session's sidebar context through the shared fixture, which drives a fake
 * clock with advance() and settle() and logs every EXIF read in exifReads. Opening a photo
 * activates the context at once with its file name and URL and raises the loading flag, while the
 * EXIF read waits for a delay. Moving on restarts that wait, and a result for a photo no longer
 * shown, or one arriving after close, is dropped. Image syncs, the empty-state text and the
 * full-preview status follow the decode pipeline.
 */
#include <gtest/gtest.h>

#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_sidebar_test {
namespace {

using namespace viewer_session_fixture;
using namespace std::chrono_literals;

using ViewerSidebarTest = ViewerSessionFixture;

// Returns nullopt when there is no summary, so a comparison with a name fails as a plain mismatch
// instead of reading an empty optional.
std::optional<std::string> cameraOf(const ImportViewerSidebarContext& context) {
    if (!context.exifSummary()) return std::nullopt;
    return context.exifSummary()->camera;
}

TEST_F(ViewerSidebarTest, OpeningActivatesTheContextAndReadsExifAfterTheRest) {
    const auto a = photo("a.jpg", "a.jpg");
    auto session = open(a, {a});
    // At once: active, the photo named, no summary, the flag up.
    EXPECT_TRUE(context.isActive());
    EXPECT_EQ(context.filename(), "a.jpg");
    EXPECT_EQ(context.itemURL(), a.url);
    EXPECT_FALSE(context.exifSummary());
    EXPECT_TRUE(context.isLoadingExif());

    // 179 ms gives no read and a further 2 ms gives one, so the read delay lies between 179 and
    // 181 ms after opening.
    advance(179ms);
    EXPECT_TRUE(exifReads.empty());
    EXPECT_TRUE(context.isLoadingExif());
    advance(2ms);
    ASSERT_EQ(exifReads, std::vector<Path>{a.url});
    EXPECT_EQ(cameraOf(context), "a.jpg");
    EXPECT_FALSE(context.isLoadingExif());
    EXPECT_EQ(session->exifReadsStarted(), 1u);

    // The pane's decoded image reached the context (the sync after the decode).
    const auto shown = session->pipeline().viewportImage();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(context.image());
    EXPECT_TRUE(context.image()->sharesPixelsWith(*shown));
    session->disappear();
}

TEST_F(ViewerSidebarTest, TenQuickStepsStartOneReadForThePhotoRestedOn) {
    std::vector<ImportMediaItem> photos;
    for (int i = 0; i < 11; ++i) photos.push_back(photo("p" + std::to_string(i) + ".jpg", "p.jpg"));
    auto session = open(photos[0], photos);
    for (int i = 1; i <= 10; ++i) {
        // Each step comes 100 ms after the last, which is shorter than the delay, so every move
        // restarts the wait. After ten steps (1000 ms) no read has run, and only p10 is read 200
        // ms after the last step.
        advance(100ms);
        moveTo(*session, photos[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(context.isLoadingExif());
    }
    EXPECT_TRUE(exifReads.empty());
    EXPECT_EQ(context.filename(), "p10.jpg");
    advance(200ms);
    EXPECT_EQ(exifReads, std::vector<Path>{photos[10].url});
    EXPECT_EQ(cameraOf(context), "p10.jpg");
    EXPECT_FALSE(context.isLoadingExif());
    session->disappear();
}

TEST_F(ViewerSidebarTest, AResultForALeftPhotoOrAfterCloseIsDropped) {
    // With the gate up, reads wait in exifPool until runAll(), so the test can move or close while
    // a read is pending.
    gateExif = true;
    const auto a = photo("a.jpg", "a.jpg"), b = photo("b.jpg", "b.jpg");
    {
        SCOPED_TRACE("moved on while the read ran");
        auto session = open(a, {a, b});
        advance(181ms);
        ASSERT_EQ(exifPool.pendingCount(), 1u);
        // The read of a finishes only after the move to b, so its result must not show. The flag
        // stays up because b's own wait has begun.
        moveTo(*session, b);
        exifPool.runAll();
        settle();
        EXPECT_EQ(context.itemURL(), b.url);
        EXPECT_FALSE(context.exifSummary());
        EXPECT_TRUE(context.isLoadingExif());
        advance(181ms);
        exifPool.runAll();
        settle();
        EXPECT_EQ(cameraOf(context), "b.jpg");
        EXPECT_FALSE(context.isLoadingExif());
        session->disappear();
    }
    {
        SCOPED_TRACE("closed mid-read");
        exifReads.clear();
        auto session = open(a, {a, b});
        advance(181ms);
        ASSERT_EQ(exifPool.pendingCount(), 1u);
        // Closing before runAll() still lets the read run (one entry in exifReads), but the
        // context ends inactive and cleared.
        session->disappear();
        exifPool.runAll();
        settle();
        EXPECT_EQ(exifReads.size(), 1u);
        EXPECT_FALSE(context.isActive());
        EXPECT_FALSE(context.itemURL());
        EXPECT_FALSE(context.exifSummary());
        EXPECT_FALSE(context.isLoadingExif());
        // Gone altogether before the read ends: nothing arrives either.
        auto again = open(a, {a, b});
        advance(181ms);
        again.reset();
        // Both the session and the context are destroyed before the read completes, and running it
        // afterwards must deliver nothing.
        context.reset();
        exifPool.runAll();
        settle();
        EXPECT_FALSE(context.exifSummary());
        EXPECT_FALSE(context.isLoadingExif());
    }
}

TEST_F(ViewerSidebarTest, WithoutAnAnswerTheFlagIsClearedAndNoSummaryShows) {
    // The reader answers none for a missing tool, a failure or a time-out.
    exifAnswers = false;
    const auto a = photo("a.jpg", "a.jpg");
    auto session = open(a, {a});
    advance(181ms);
    EXPECT_EQ(exifReads.size(), 1u);
    EXPECT_FALSE(context.exifSummary());
    EXPECT_FALSE(context.isLoadingExif());
    session->disappear();
}

TEST_F(ViewerSidebarTest, AnImageSyncForAPhotoNoLongerTheContextsChangesNothing) {
    const auto a = photo("a.jpg", "a.jpg");
    auto session = open(a, {a});
    advance(20ms);
    ASSERT_TRUE(context.image());
    // The image is cleared and a sync is queued, then the item URL changes before settle(). The
    // queued sync therefore finds a different photo and leaves the image empty.
    context.setImage(std::nullopt);
    session->syncSidebarImage();
    context.setItemURL(Path("/shoot/other.jpg"));
    settle();
    EXPECT_FALSE(context.image());
    session->disappear();
}

TEST_F(ViewerSidebarTest, EmptyStateAndPreviewStatusFollowThePipeline) {
    // A RAW photo without a preview JPEG, nothing decoded yet.
    const auto raw = photo("r.cr3");
    preparable[raw.id] = Path("/prepared/r.jpg");
    // The gate holds the RAW preparation, so nothing is decoded and the empty state reports the
    // RAW preview.
    gatePreparations = true;
    auto session = open(raw, {raw});
    EXPECT_FALSE(session->pipeline().viewportImage());
    EXPECT_EQ(session->emptyStateText(), "Generating RAW preview...");
    EXPECT_FALSE(session->shouldShowFullPreviewStatus());
    // Zooming to 100 starts the full-preview load, and the status shows only while zoomed.
    zoom(PhotoZoomPreset::hundred);
    EXPECT_TRUE(session->pipeline().isLoadingFullPreview());
    EXPECT_TRUE(session->shouldShowFullPreviewStatus());
    gatePreparations = false;
    // Lifting the gate and advancing 50 ms lets the preparation and decode finish, which removes
    // both the status and the empty-state text.
    advance(50ms);
    EXPECT_FALSE(session->shouldShowFullPreviewStatus());
    EXPECT_EQ(session->emptyStateText(), std::nullopt);
    session->disappear();

    // A JPEG with its preview being decoded.
    const auto jpg = photo("j.jpg", "j.jpg");
    // Zoom returns to fit before the second open, so the JPEG's text comes from the fit-mode
    // preview load.
    zoom(PhotoZoomPreset::fit);
    auto second = open(jpg, {jpg});
    EXPECT_EQ(second->emptyStateText(), "Loading preview...");
    second->disappear();
}

}  // namespace
}  // namespace viewer_sidebar_test
}  // namespace kelvora::testing
