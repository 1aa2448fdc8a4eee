// End-to-end behaviour of the identity resolver: fresh resolution, reuse from
// memory and disk, copies, collisions, refused keys, the negative cache,
// single flight and the RAW route.

#include <barrier>
#include <condition_variable>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "identity_resolver_fixture.h"

namespace kelvora {
namespace identity_resolution_test {
namespace {

using namespace std::chrono_literals;
using test::IdentityResolverTest;
using test::makeJpeg;
using test::writeFile;
namespace fs = std::filesystem;

// Builds a request for the file as it is now: the revision key comes from makeVerifiedRevisionKey
// over the legacy key and the path, and no witness is carried. When no key can be made the test
// records a failure and still gets a request, with an empty key, so the caller's own checks run.
ImportPhotoIdentityRequest requestFor(const fs::path& path, std::string legacyKey = "1a") {
    auto key = makeVerifiedRevisionKey(legacyKey, path);
    EXPECT_TRUE(key.has_value());
    return ImportPhotoIdentityRequest{path, key.value_or(""), std::nullopt};
}

// Each row resolves its own file with a fresh resolver and counts the decode observer's calls. The
// whole JPEG is shown once, before any canonical render is counted, and the hand-off later returns
// the very pixels the observer saw. The truncated copy is refused by the decode, so the observer
// never runs and the status is unknown.
TEST_F(IdentityResolverTest, AFreshRenderShowsItsDecodedImageOnceAndHandsOverThatVeryImage) {
    const std::string whole = makeJpeg(300, 200, 1);
    struct Row {
        const char* name;
        std::string bytes;
        bool shown;
        ImportPhotoIdentityStatus status;
    };
    const std::vector<Row> rows{
        {"an upright JPEG", whole, true, ImportPhotoIdentityStatus::verified},
        // Cut short: the identity decode refuses it, so there is nothing to show.
        {"a JPEG cut short", whole.substr(0, whole.size() / 2), false, ImportPhotoIdentityStatus::unknown},
    };
    // Gives each row its own file name, shown-0.jpg then shown-1.jpg, so no row meets another
    // row's file or cache record.
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = writePhoto("shown-" + std::to_string(index++) + ".jpg", row.bytes);
        const auto request = requestFor(path);
        // A new resolver per row, so no memory entry or counter carries over between rows.
        auto resolver = makeResolver();
        int shown = 0;
        Image image;
        bool identityPending = false;
        // The observer counts its calls and keeps the decoded image for the pixel check. It also
        // notes whether canonicalRenders was still zero, which places the call before the identity
        // is registered.
        const auto resolution = resolver->resolveResolutionSeeingDecode(request, [&](const Image& decoded) {
            ++shown;
            image = decoded;
            // Shown before the identity is registered.
            identityPending = resolver->counters().canonicalRenders == 0;
        });
        EXPECT_EQ(resolution.status, row.status);
        EXPECT_EQ(shown, row.shown ? 1 : 0);
        // A refused file has no image or hand-off to check, so that row ends after its status and
        // call count.
        if (!row.shown) continue;
        EXPECT_TRUE(identityPending);
        EXPECT_EQ(image.width(), 300);
        EXPECT_EQ(image.height(), 200);
        ASSERT_TRUE(resolution.decodedVisualHandoff);
        // take looks the image up by the resolution's hand-off token and the path.
        // sharesPixelsWith then requires the same pixel buffer the observer saw, not an equal
        // re-decode.
        const auto handedOver = handoff_.take(*resolution.decodedVisualHandoff, path);
        ASSERT_TRUE(handedOver);
        EXPECT_TRUE(handedOver->sharesPixelsWith(image));

        // A cached identity decodes nothing, so shows nothing.
        const auto again = resolver->resolveResolutionSeeingDecode(request, [&](const Image&) { ++shown; });
        EXPECT_EQ(again.status, ImportPhotoIdentityStatus::verified);
        EXPECT_EQ(shown, 1);
    }
}

// The first resolver renders once and proves the identity, and a second call on it is a memory
// hit. A new resolver over the same cache folder then finds the record on disk, renders nothing,
// hashes the file once and issues a proof that validates.
TEST_F(IdentityResolverTest, ResolvesFreshlyThenReusesTheDiskCacheInANewResolverWithoutRendering) {
    auto path = writePhoto("a.jpg", makeJpeg(300, 200, 1));
    auto request = requestFor(path);

    ImportPhotoIdentity first;
    {
        auto resolver = makeResolver();
        auto resolution = resolver->resolveResolution(request);
        ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
        ASSERT_TRUE(resolution.identity && resolution.bindingProof);
        first = *resolution.identity;
        EXPECT_TRUE(first.isInternallyValid());
        EXPECT_EQ(first.assetSHA256, sha256Hex(test::readFile(path)));
        EXPECT_EQ(first.sourcePixelWidth, 300);
        ASSERT_TRUE(resolution.decodedVisualHandoff);
        EXPECT_TRUE(handoff_.take(*resolution.decodedVisualHandoff, path));
        // The canonical size caps the longer side at 256 and scales the other: 200 × 256 / 300 =
        // 170.67, rounded to 171.
        EXPECT_EQ(first.canonicalWidth, 256);
        EXPECT_EQ(first.canonicalHeight, 171);
        EXPECT_EQ(resolution.bindingProof->canonicalSourcePath, path.string());
        EXPECT_EQ(resolver->counters().canonicalRenders, 1);
        EXPECT_EQ(resolver->status(first.stablePhotoID, first.assetSHA256), ImportPhotoIdentityStatus::verified);

        // Same resolver again: a memory hit, still without rendering.
        auto again = resolver->resolveResolution(request);
        EXPECT_EQ(again.status, ImportPhotoIdentityStatus::verified);
        EXPECT_EQ(resolver->counters().memoryHits, 1);
        // Every proof gets its own nonce, even when the identity comes from memory.
        EXPECT_NE(again.bindingProof->nonce, resolution.bindingProof->nonce);
        EXPECT_EQ(resolver->counters().canonicalRenders, 1);
    }

    // The fixture points every resolver at the same cache folder in the temporary directory. This
    // one starts with an empty memory but finds the record written above on disk.
    auto second = makeResolver();
    auto resolution = second->resolveResolution(request);
    ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(*resolution.identity, first);
    auto counters = second->counters();
    EXPECT_EQ(counters.diskHits, 1);
    EXPECT_EQ(counters.canonicalRenders, 0);
    // Reuse still hashes the file once to prove the bytes are the same.
    EXPECT_EQ(counters.nativeIdentityDigestOperations, 1);
    EXPECT_FALSE(resolution.decodedVisualHandoff);
    // A proof from the disk hit validates for the same request, id and file digest.
    EXPECT_EQ(second->validateBindingProof(*resolution.bindingProof, request, first.stablePhotoID, first.assetSHA256),
              ImportPhotoIdentityStatus::verified);
}

// Two files with equal bytes resolve to one id and one file digest. Meeting the id again at the
// second path is escalated once and found not ambiguous. Both paths stay verified for a resolver
// started later from the disk cache.
TEST_F(IdentityResolverTest, AByteCopyAtAnotherPathGetsTheSameVerifiedIdentity) {
    std::string bytes = makeJpeg(120, 90, 2);
    auto original = writePhoto("orig.jpg", bytes);
    auto copy = writePhoto("copy.jpg", bytes);
    auto resolver = makeResolver();

    auto a = resolver->resolveResolution(requestFor(original));
    auto b = resolver->resolveResolution(requestFor(copy));
    ASSERT_EQ(a.status, ImportPhotoIdentityStatus::verified);
    ASSERT_EQ(b.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(a.identity->stablePhotoID, b.identity->stablePhotoID);
    EXPECT_EQ(a.identity->assetSHA256, b.identity->assetSHA256);
    EXPECT_EQ(resolver->counters().collisionEscalations, 1);
    EXPECT_EQ(resolver->counters().ambiguousCollisions, 0);

    // Both files stay verified, also for a new process.
    auto later = makeResolver();
    EXPECT_EQ(later->resolveResolution(requestFor(original)).status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(later->resolveResolution(requestFor(copy)).status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(later->status(a.identity->stablePhotoID), ImportPhotoIdentityStatus::verified);
}

TEST_F(IdentityResolverTest, AForcedCollisionIsAmbiguousAndStaysSoAfterARestart) {
    auto config = configuration();
    // Two different pictures forced onto one stable photo id.
    config.primaryDigester = [](std::span<const std::uint8_t>) { return std::string(64, 'a'); };
    config.verificationDigester = [](std::span<const std::uint8_t>) { return std::string(64, 'b'); };
    // The full-visual digest is forced as well. Every digest is a constant 64-character string
    // whatever the pixels, so no part of the id can tell the two pictures apart.
    config.fullVisualDigestProvider = [](const fs::path&) { return std::optional<std::string>(std::string(64, 'c')); };
    auto first = writePhoto("first.jpg", makeJpeg(64, 48, 3));
    auto second = writePhoto("second.jpg", makeJpeg(64, 48, 4));

    std::string id;
    {
        auto resolver = ImportPhotoIdentityResolver::create(config);
        auto a = resolver->resolveResolution(requestFor(first));
        ASSERT_EQ(a.status, ImportPhotoIdentityStatus::verified);
        id = a.identity->stablePhotoID;
        // The second file claims an id already held by different bytes. It gets no identity, and
        // the id itself is marked ambiguous.
        auto b = resolver->resolveResolution(requestFor(second));
        EXPECT_EQ(b.status, ImportPhotoIdentityStatus::ambiguous);
        EXPECT_FALSE(b.identity);
        EXPECT_EQ(resolver->counters().ambiguousCollisions, 1);
        EXPECT_EQ(resolver->status(id), ImportPhotoIdentityStatus::ambiguous);
        // The first file's proof no longer validates either.
        EXPECT_EQ(resolver->validateBindingProof(*a.bindingProof, requestFor(first), id, a.identity->assetSHA256),
                  ImportPhotoIdentityStatus::ambiguous);
        // Its cache record was deleted with the marking.
        auto location = resolver->cacheFileLocation(requestFor(first).cacheRevisionKey);
        EXPECT_FALSE(fs::exists(location.folder / location.fileName));
    }
    // The ambiguous mark is kept in the cache folder, so a new resolver reports it for the id and
    // for both files.
    auto restarted = ImportPhotoIdentityResolver::create(config);
    EXPECT_EQ(restarted->status(id), ImportPhotoIdentityStatus::ambiguous);
    EXPECT_EQ(restarted->resolveResolution(requestFor(first)).status, ImportPhotoIdentityStatus::ambiguous);
    EXPECT_EQ(restarted->resolveResolution(requestFor(second)).status, ImportPhotoIdentityStatus::ambiguous);
}

// Three keys must be refused: an unverified cache-revision key, an unverified RAW key, and a
// verified key whose witness no longer matches the rewritten file. Each answers unknown before the
// file is read, as the zero witness, digest and render counts show; a plain legacy key then
// resolves.
TEST_F(IdentityResolverTest, RefusedRevisionKeysAnswerUnknownWithoutReadingTheFile) {
    auto path = writePhoto("p.jpg", makeJpeg(32, 32, 5));
    auto stale = requestFor(path);
    writeFile(path, makeJpeg(32, 32, 6));  // a new version: the old key's witness no longer matches

    // Counts the resolver's reads of the file's witness. Zero at the end means every refusal came
    // before the file was touched.
    std::atomic<int> witnessCalls{0};
    auto config = configuration();
    config.sourceWitnessProvider = [&](const fs::path& url) {
        ++witnessCalls;
        return sourceContentWitness(url);
    };
    auto resolver = ImportPhotoIdentityResolver::create(config);
    for (const auto& key : {std::string("cache-revision-unverified:1a:6f1c5b6e-7c1c-4b8e-9f1e-0c6b8a3d2e11"),
                            std::string("raw-full-unverified:abc"), stale.cacheRevisionKey}) {
        SCOPED_TRACE(key);
        auto resolution = resolver->resolveResolution({path, key, std::nullopt});
        EXPECT_EQ(resolution.status, ImportPhotoIdentityStatus::unknown);
        EXPECT_FALSE(resolution.identity);
    }
    EXPECT_EQ(witnessCalls.load(), 0);
    EXPECT_EQ(resolver->counters().nativeIdentityDigestOperations, 0);
    EXPECT_EQ(resolver->counters().canonicalRenders, 0);

    // A legacy key proceeds.
    EXPECT_EQ(resolver->resolveResolution({path, "3f2a", std::nullopt}).status, ImportPhotoIdentityStatus::verified);
}

TEST_F(IdentityResolverTest, AFailedFileIsNotRetriedFor300SecondsWhileUnchanged) {
    // Starts like a JPEG, so it is decoded (and fails), not refused unread.
    auto path = writePhoto("broken.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(200, 'x'));
    auto request = requestFor(path);
    auto resolver = makeResolver();

    int renderAttempts = 0;
    // The fixture runs this hook inside every native render, so renderAttempts counts the renders
    // the resolver really started.
    duringRender_ = [&] { ++renderAttempts; };
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
    EXPECT_EQ(resolver->counters().renderFailures, 1);
    EXPECT_EQ(renderAttempts, 1);

    // 299 s after the failure the negative entry still holds: the answer is unknown from the
    // cache, with no render.
    clock_.advance(299s);
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
    EXPECT_EQ(resolver->counters().negativeCacheHits, 1);
    EXPECT_EQ(renderAttempts, 1);

    clock_.advance(1s);  // exactly 300 s: the entry has expired
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
    // The entry has expired, so the broken file is rendered again and a second failure is counted.
    EXPECT_EQ(renderAttempts, 2);
    EXPECT_EQ(resolver->counters().renderFailures, 2);

    // A repaired file (new witness) resolves at once.
    writeFile(path, makeJpeg(10, 10, 7));
    // requestFor is called again because the old request's key was made for the previous bytes.
    EXPECT_EQ(resolver->resolveResolution(requestFor(path)).status, ImportPhotoIdentityStatus::verified);
}

// Sixteen threads start together on one request. The render is held until every caller has read
// its witness, so each other caller finds a flight in progress and waits for it. One render
// follows, and all callers get the same verified id.
TEST_F(IdentityResolverTest, SixteenThreadsResolvingOneFileCauseExactlyOneRender) {
    auto path = writePhoto("shared.jpg", makeJpeg(400, 300, 8));
    auto request = requestFor(path);
    constexpr int kThreads = 16;

    std::atomic<int> witnessReads{0};
    std::mutex mutex;
    std::condition_variable changed;
    auto config = configuration();
    // Wraps the real witness read, counting it under the mutex and waking the waiting render so it
    // rechecks the count.
    config.sourceWitnessProvider = [&](const fs::path& url) {
        auto w = sourceContentWitness(url);
        {
            std::lock_guard lock(mutex);
            ++witnessReads;
        }
        changed.notify_all();
        return w;
    };
    // The render holds until every caller has read the witness of its
    // request (and the owner its own), so the others meet a running flight.
    auto resolver = ImportPhotoIdentityResolver::create(config);
    int renders = 0;
    // Holds the render until 17 witness reads are counted: one per caller plus the owner's fresh
    // read. The 10 s bound keeps a stuck flight from hanging the test, and renders is still
    // checked afterwards.
    duringRender_ = [&] {
        std::unique_lock lock(mutex);
        ++renders;
        changed.wait_for(lock, 10s, [&] { return witnessReads.load() >= kThreads + 1; });
    };

    std::vector<ImportPhotoIdentityResolution> results(kThreads);
    std::barrier start(kThreads);
    {
        // jthreads join when this block ends, so results is complete before it is read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = resolver->resolveResolution(request);
            });
        }
    }
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(resolver->counters().canonicalRenders, 1);
    for (const auto& r : results) {
        ASSERT_EQ(r.status, ImportPhotoIdentityStatus::verified);
        EXPECT_EQ(r.identity->stablePhotoID, results[0].identity->stablePhotoID);
    }
}

// The .nef file holds a short header before a 50×50 JPEG, but its identity comes from the injected
// 160×120 full preview, as sourcePixelWidth shows. assetSHA256 still hashes the RAW file's bytes.
// The preview is published under the RAW path, a later resolver reuses the disk record, and a RAW
// file without a preview fails and is remembered.
TEST_F(IdentityResolverTest, ARawPhotoRendersThroughItsFullPreviewAndPublishesUnderItsOwnPath) {
    auto raw = writePhoto("bird.nef", std::string("II*\0", 4) + makeJpeg(50, 50, 9));
    auto preview = writePhoto("bird-preview.jpg", makeJpeg(160, 120, 10));
    rawPreviews_.add("bird.nef", preview);
    auto request = requestFor(raw);

    auto resolver = makeResolver();
    auto resolution = resolver->resolveResolution(request);
    ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(resolution.identity->sourcePixelWidth, 160);
    EXPECT_EQ(resolution.identity->assetSHA256, sha256Hex(test::readFile(raw)));
    EXPECT_EQ(rawPreviews_.requests.load(), 1);
    // The fixture's descriptor-bound overload forwards to the path overload, so this one
    // descriptor request also accounts for the one plain request above.
    EXPECT_EQ(rawPreviews_.descriptorRequests.load(), 1);  // bound to the observed descriptor
    // The decoded preview waits for the RAW photo's analysis under the RAW path.
    ASSERT_TRUE(resolution.decodedVisualHandoff);
    EXPECT_EQ(resolution.decodedVisualHandoff->canonicalSourcePath(), raw.string());
    auto image = handoff_.take(raw);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 160);

    // A new process reuses the record without asking for the preview again.
    auto later = makeResolver();
    EXPECT_EQ(later->resolveResolution(request).status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(later->counters().canonicalRenders, 0);
    EXPECT_EQ(rawPreviews_.requests.load(), 1);

    // A RAW file whose preview cannot be prepared fails and is remembered.
    auto other = writePhoto("other.nef", std::string("II*\0", 4) + "payload");
    auto failed = requestFor(other);
    EXPECT_EQ(resolver->resolveResolution(failed).status, ImportPhotoIdentityStatus::unknown);
    EXPECT_EQ(resolver->resolveResolution(failed).status, ImportPhotoIdentityStatus::unknown);
    EXPECT_EQ(resolver->counters().negativeCacheHits, 1);
}

// The hook rewrites the file during its first render only. The render fails but is not remembered,
// since the file's witness has changed. The next call renders the new bytes and verifies without a
// negative cache hit.
TEST_F(IdentityResolverTest, AFileChangedWhileRenderingIsUnknownWithoutANegativeEntry) {
    auto path = writePhoto("moving.jpg", makeJpeg(40, 40, 11));
    // A legacy key rather than requestFor's verified key, which would be made for the first bytes
    // and refused once they change.
    auto request = ImportPhotoIdentityRequest{path, "legacy-key", std::nullopt};
    bool changedOnce = false;
    duringRender_ = [&] {
        if (!changedOnce) {
            changedOnce = true;
            writeFile(path, makeJpeg(40, 40, 12));
        }
    };
    auto resolver = makeResolver();
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
    EXPECT_EQ(resolver->counters().renderFailures, 1);
    // Not remembered as a failure: the next request resolves the new content.
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(resolver->counters().negativeCacheHits, 0);
}

// A photo rewritten in place after it was observed renders the old bytes; that
// image must not be handed to the analysis of the new content, which would
// then find it under the file's new revision witness.
TEST_F(IdentityResolverTest, ARenderOfBytesThatChangedSinceTheyWereReadIsNotHandedOver) {
    auto raw = writePhoto("moving.nef", std::string("II*\0", 4) + makeJpeg(50, 50, 15));
    rawPreviews_.add("moving.nef", writePhoto("moving-preview.jpg", makeJpeg(160, 120, 16)));
    auto jpeg = writePhoto("moving.jpg", makeJpeg(40, 40, 17));
    for (const auto& path : {jpeg, raw}) {
        SCOPED_TRACE(path.filename().string());
        // Runs after the photo was observed and before its decoded image
        // (the JPEG itself, or the RAW's full preview) is published.
        duringRender_ = [&, done = false]() mutable {
            // std::exchange returns the old flag and sets it, so only the first call of the hook
            // rewrites the file.
            if (std::exchange(done, true)) return;
            auto bytes = test::readFile(path);
            // Flipping the lowest bit of the last byte changes the content but not the size.
            bytes.back() ^= 0x01;
            writeFile(path, bytes);
        };
        auto resolver = makeResolver();

        EXPECT_EQ(resolver->resolveResolution({path, "legacy-m", std::nullopt}).status,
                  ImportPhotoIdentityStatus::unknown);
        EXPECT_FALSE(handoff_.take(path));
    }
}

// A stop requested before the call makes resolution answer unknown without rendering. Once the
// scope ends, the same request renders and verifies, so the cancellation left no negative entry.
TEST_F(IdentityResolverTest, ACancelledTaskGetsUnknownWithoutRenderingOrRemembering) {
    auto path = writePhoto("c.jpg", makeJpeg(40, 30, 13));
    auto request = requestFor(path);
    auto resolver = makeResolver();
    {
        std::stop_source stop;
        stop.request_stop();
        TaskCancellationScope scope(stop.get_token());
        EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
    }
    EXPECT_EQ(resolver->counters().canonicalRenders, 0);
    EXPECT_EQ(resolver->resolveResolution(request).status, ImportPhotoIdentityStatus::verified);
}

// The request carries a witness of 64 '5' characters that matches no read of the file. Resolution
// still verifies, and the proof holds the witness read from the file, not the carried one.
TEST_F(IdentityResolverTest, ACarriedWitnessSelectsTheNegativeCacheEntryButTheOwnerReadsTheFileAfresh) {
    auto path = writePhoto("w.jpg", makeJpeg(40, 30, 14));
    ImportPhotoIdentityRequest stale{path, "legacy-w", std::string(64, '5')};
    auto resolver = makeResolver();
    auto resolution = resolver->resolveResolution(stale);
    ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(resolution.bindingProof->sourceContentWitness, *sourceContentWitness(path));
}

}  // namespace
}  // namespace identity_resolution_test
}  // namespace kelvora
