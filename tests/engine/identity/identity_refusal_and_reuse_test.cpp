// The resolver where its parts meet: guards and tombstones that cannot be
// examined, damaged photos, refused registrations remembered for a while,
// the hand-off after acceptance, the one file render of the RAW route, and
// identities reused when only a file's metadata changed.

#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <set>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "identity_resolver_fixture.h"

namespace kelvora {
namespace identity_refusal_and_reuse_test {
namespace {

using namespace std::chrono_literals;
using enum ImportPhotoIdentityStatus;
using test::makeJpeg;
using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
    return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "identity" / name;
}

ImportPhotoIdentityRequest requestFor(const fs::path& path, std::string legacyKey = "1a") {
    auto key = makeVerifiedRevisionKey(legacyKey, path);
    EXPECT_TRUE(key.has_value());
    return ImportPhotoIdentityRequest{path, key.value_or(""), std::nullopt};
}

class RefusalAndReuseTest : public test::IdentityResolverTest {
protected:
    // Resolves a photo once in a resolver of its own and returns its identity.
    ImportPhotoIdentity resolvedOnce(const fs::path& path) {
        auto resolution = makeResolver()->resolveResolution(requestFor(path));
        EXPECT_EQ(resolution.status, verified);
        return resolution.identity.value_or(ImportPhotoIdentity{});
    }
    fs::path guardFile(const std::string& id) {
        auto location = makeResolver()->collisionGuardLocation(id);
        return location.folder / location.fileName;
    }
    fs::path tombstoneFile(const std::string& id) {
        auto location = makeResolver()->collisionGuardFailureLocation(id);
        return location.folder / location.fileName;
    }
    // Removes the identity cache records (two-digit shard folders), keeping
    // guards and tombstones.
    void forgetCacheRecords() {
        std::vector<fs::path> shards;
        for (const auto& entry : fs::directory_iterator(cacheDir()))
            if (entry.path().filename().string().size() == 2) shards.push_back(entry.path());
        for (const auto& shard : shards) fs::remove_all(shard);
    }
};

TEST_F(RefusalAndReuseTest, AGuardOrTombstoneThatCannotBeExaminedIsNeverTakenForAbsent) {
    // A second link makes a file something the storage never reads or
    // replaces; its presence is then an open question, not an absence.
    struct Case {
        const char* name;
        bool linkGuard;  // else the tombstone
    } cases[] = {{"ambiguous guard with a second link", true}, {"tombstone with a second link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = writePhoto(std::string(c.name) + ".jpg", makeJpeg(80, 60, c.linkGuard ? 41 : 42));
        const auto identity = resolvedOnce(path);
        const auto guard = guardFile(identity.stablePhotoID);
        const auto tombstone = tombstoneFile(identity.stablePhotoID);
        fs::path linked;
        if (c.linkGuard) {
            auto json = nlohmann::json::parse(readFile(guard));
            json["ambiguous"] = true;
            writeFile(guard, json.dump());
            linked = guard;
        } else {
            fs::create_directories(tombstone.parent_path());
            writeFile(tombstone, identity.stablePhotoID);
            linked = tombstone;
        }
        ASSERT_EQ(::link(linked.c_str(), (linked.string() + ".link").c_str()), 0);
        const std::string guardBefore = readFile(guard);
        forgetCacheRecords();

        auto resolver = makeResolver();
        EXPECT_EQ(resolver->resolveResolution(requestFor(path)).status, unknown);
        EXPECT_EQ(resolver->readOnlyStatus(identity.stablePhotoID, identity.assetSHA256), unknown);
        EXPECT_EQ(resolver->status(identity.stablePhotoID, identity.assetSHA256), unknown);
        EXPECT_EQ(readFile(guard), guardBefore) << "nothing is written over what could not be examined";
        EXPECT_EQ(fs::exists(tombstone), !c.linkGuard);
    }
}

TEST_F(RefusalAndReuseTest, DamagedPhotosGetNoIdAndAreRememberedAsFailures) {
    struct Case {
        const char* name;
        std::string bytes;
        double kept;
    } cases[] = {
        {"jpeg.jpg", makeJpeg(400, 300, 5), 0.3},
        {"tiff.tif", readFile(fixture("grey_90x300.tif")), 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = writePhoto(std::string("whole-") + c.name, c.bytes);
        EXPECT_EQ(makeResolver()->resolveResolution(requestFor(whole)).status, verified);
        handoff_.take(whole);
        auto cut = writePhoto(c.name, c.bytes.substr(0, static_cast<std::size_t>(c.bytes.size() * c.kept)));
        auto resolver = makeResolver();
        EXPECT_EQ(resolver->resolveResolution(requestFor(cut)).status, unknown);
        EXPECT_EQ(resolver->resolveResolution(requestFor(cut)).status, unknown);
        EXPECT_EQ(resolver->counters().negativeCacheHits, 1);
        EXPECT_EQ(handoff_.storedCount(), 0u);
    }
}

TEST_F(RefusalAndReuseTest, ARefusedRegistrationIsRememberedForItsFileVersion) {
    // A guard refusal leaves no negative entry; without a memo every request
    // (and every waiter of a flight) would render again only to be refused.
    struct Case {
        const char* name;
        ImportPhotoIdentityStatus expected;
    } cases[] = {{"tombstone", ambiguous}, {"legacy guard with two entries", unknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = writePhoto(std::string(c.name) + ".jpg", makeJpeg(120, 90, c.expected == ambiguous ? 51 : 52));
        const auto identity = resolvedOnce(path);
        if (c.expected == ambiguous) {
            fs::create_directories(tombstoneFile(identity.stablePhotoID).parent_path());
            writeFile(tombstoneFile(identity.stablePhotoID), identity.stablePhotoID);
        } else {
            auto json = nlohmann::json::parse(readFile(guardFile(identity.stablePhotoID)));
            json["schemaVersion"] = 5;
            auto second = json["entries"][0];
            second["sourcePath"] = "/elsewhere/other.jpg";
            json["entries"].push_back(second);
            writeFile(guardFile(identity.stablePhotoID), json.dump());
        }
        forgetCacheRecords();
        const auto request = requestFor(path);
        constexpr int kThreads = 16;

        // The owner's render holds until every caller has read its witness,
        // so the others wait on its flight.
        std::atomic<int> witnessReads{0};
        std::mutex mutex;
        std::condition_variable changed;
        auto config = configuration();
        config.sourceWitnessProvider = [&](const fs::path& url) {
            auto w = sourceContentWitness(url);
            {
                std::lock_guard lock(mutex);
                ++witnessReads;
            }
            changed.notify_all();
            return w;
        };
        auto resolver = ImportPhotoIdentityResolver::create(config);
        duringRender_ = [&] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 10s, [&] { return witnessReads.load() >= kThreads + 1; });
        };
        std::vector<ImportPhotoIdentityStatus> statuses(kThreads);
        std::barrier start(kThreads);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    statuses[i] = resolver->resolveResolution(request).status;
                });
        }
        duringRender_ = nullptr;
        for (auto s : statuses) EXPECT_EQ(s, c.expected);
        EXPECT_EQ(resolver->counters().canonicalRenders, 1);
        EXPECT_EQ(resolver->resolveResolution(request).status, c.expected);
        EXPECT_EQ(resolver->counters().canonicalRenders, 1);

        // The memo is short: after it lapses the file is examined again.
        clock_.advance(std::chrono::seconds(static_cast<int>(ImportPhotoIdentityResolver::kGuardRefusalMemoSeconds) + 1));
        EXPECT_EQ(resolver->resolveResolution(request).status, c.expected);
        EXPECT_EQ(resolver->counters().canonicalRenders, 2);
    }
}

TEST_F(RefusalAndReuseTest, OnlyAnAcceptedIdentityHandsItsImageOver) {
    auto accepted = writePhoto("accepted.jpg", makeJpeg(64, 48, 61));
    auto refused = writePhoto("refused.jpg", makeJpeg(64, 48, 62));
    const auto refusedIdentity = resolvedOnce(refused);
    handoff_.take(refused);
    fs::create_directories(tombstoneFile(refusedIdentity.stablePhotoID).parent_path());
    writeFile(tombstoneFile(refusedIdentity.stablePhotoID), refusedIdentity.stablePhotoID);
    forgetCacheRecords();

    auto resolver = makeResolver();
    auto first = resolver->resolveResolution(requestFor(accepted));
    ASSERT_EQ(first.status, verified);
    ASSERT_TRUE(first.decodedVisualHandoff);
    ASSERT_EQ(handoff_.storedCount(), 1u);

    auto second = resolver->resolveResolution(requestFor(refused));
    EXPECT_EQ(second.status, ambiguous);
    EXPECT_FALSE(second.decodedVisualHandoff);
    EXPECT_EQ(handoff_.storedCount(), 1u);
    // What analysis is about to take is still there.
    auto image = handoff_.take(*first.decodedVisualHandoff, accepted);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 64);
}

TEST_F(RefusalAndReuseTest, TheRawRouteRendersItsPreviewWithTheOneFileRender) {
    // The RAW route's id is the id of its preview file rendered on its own,
    // and a damaged preview is refused on both.
    const std::string previewBytes = readFile(fixture("gradient_1280x800.jpg"));
    struct Case {
        const char* name;
        std::string preview;
        bool intact;
    } cases[] = {{"intact", previewBytes, true}, {"cut", previewBytes.substr(0, previewBytes.size() / 3), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = writePhoto(std::string(c.name) + ".nef", std::string("II*\0", 4) + c.name);
        auto preview = writePhoto(std::string(c.name) + "-preview.jpg", c.preview);
        rawPreviews_.add(raw.filename().string(), preview);
        CanonicalRenderContext context;
        context.handoff = &handoff_;
        auto direct = canonicalRender(preview, context);
        handoff_.take(preview);
        auto resolution = makeResolver()->resolveResolution(requestFor(raw));
        if (!c.intact) {
            EXPECT_FALSE(direct.has_value());
            EXPECT_EQ(resolution.status, unknown);
            continue;
        }
        ASSERT_TRUE(direct.has_value());
        ASSERT_EQ(resolution.status, verified);
        auto digests = visualIdentityDigests(*direct);
        EXPECT_EQ(resolution.identity->stablePhotoID, "qv-photo-v3:" + digests.primary + ":" + digests.verification +
                                                          ":" + direct->fullVisualDigest.value_or(""));
    }
}

TEST_F(RefusalAndReuseTest, ReverifyingACachedIdentityJustObservedTakesTheKeptDigestAndBytes) {
    auto path = writePhoto("cached.jpg", makeJpeg(200, 150, 71));
    const auto identity = resolvedOnce(path);
    auto resolver = makeResolver();
    ASSERT_EQ(resolver->resolveResolution(requestFor(path)).status, verified);
    EXPECT_EQ(resolver->counters().diskHits, 1);
    EXPECT_EQ(resolver->verifyCurrentAssetBinding(requestFor(path), identity.stablePhotoID, identity.assetSHA256),
              verified);
    // The cached lookup read and hashed the file once, keeping its bytes for
    // the analysis; the re-verification of the unchanged file takes that
    // observation instead of reading it again.
    EXPECT_EQ(resolver->counters().nativeIdentityDigestOperations, 1);
    EXPECT_EQ(resolver->counters().retainedSourceObservations, 1);
    EXPECT_NE(resolver->observedSource(requestFor(path)), nullptr);
}

TEST_F(RefusalAndReuseTest, MetadataOnlyChangesReuseTheIdentityAndKeepOneGuardEntryPerPath) {
    auto path = writePhoto("kept.jpg", makeJpeg(160, 120, 81));
    auto resolver = makeResolver();
    auto first = resolver->resolveResolution(requestFor(path));
    ASSERT_EQ(first.status, verified);
    const std::string id = first.identity->stablePhotoID;
    const auto guard = guardFile(id);

    // Mode changes until the file has shown five versions (a change within
    // one clock tick may keep the status-change time).
    std::set<std::string> versions{*sourceRevisionWitness(path)};
    for (int i = 0; i < 1000 && versions.size() < 6; ++i) {
        ASSERT_EQ(::chmod(path.c_str(), i % 2 ? 0644 : 0640), 0);
        versions.insert(*sourceRevisionWitness(path));
        auto again = resolver->resolveResolution(requestFor(path));
        ASSERT_EQ(again.status, verified);
        EXPECT_EQ(again.identity->stablePhotoID, id);
    }
    ASSERT_EQ(versions.size(), 6u);
    EXPECT_EQ(resolver->counters().canonicalRenders, 1);
    auto entries = nlohmann::json::parse(readFile(guard))["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["sourceContentWitness"], *sourceContentWitness(path));

    // A new process, a rename and a new hard link: still no render; the
    // moved and the linked path are entries of their own.
    auto restarted = makeResolver();
    const auto moved = photo("moved.jpg");
    fs::rename(path, moved);
    EXPECT_EQ(restarted->resolveResolution(requestFor(moved)).identity->stablePhotoID, id);
    const auto linked = photo("linked.jpg");
    fs::create_hard_link(moved, linked);
    EXPECT_EQ(restarted->resolveResolution(requestFor(linked)).identity->stablePhotoID, id);
    EXPECT_EQ(restarted->counters().canonicalRenders, 0);
    EXPECT_EQ(restarted->counters().sameAssetReuses, 2);
    EXPECT_EQ(nlohmann::json::parse(readFile(guard))["entries"].size(), 3u);

    // Changed bytes are a new picture: rendered afresh.
    writeFile(moved, makeJpeg(160, 120, 82));
    auto changed = restarted->resolveResolution(requestFor(moved));
    ASSERT_EQ(changed.status, verified);
    EXPECT_NE(changed.identity->stablePhotoID, id);
    EXPECT_EQ(restarted->counters().canonicalRenders, 1);
}

}  // namespace
}  // namespace identity_refusal_and_reuse_test
}  // namespace kelvora
