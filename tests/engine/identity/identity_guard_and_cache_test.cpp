// Collision-guard files and identity cache files as the resolver writes,
// re-reads, migrates and refuses them.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "identity_resolver_fixture.h"

namespace kelvora {
namespace identity_guard_and_cache_test {
namespace {

using enum ImportPhotoIdentityStatus;
using test::makeJpeg;
using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

class IdentityResolverFolderHoldTest : public test::IdentityResolverTest {};

class GuardAndCacheTest : public test::IdentityResolverTest {
protected:
    void SetUp() override {
        path_ = writePhoto("bird.jpg", makeJpeg(96, 64, 31));
        request_ = {path_, "legacy-1", std::nullopt};
        auto resolution = makeResolver()->resolveResolution(request_);
        ASSERT_EQ(resolution.status, verified);
        identity_ = *resolution.identity;
        auto probe = makeResolver();
        auto guard = probe->collisionGuardLocation(identity_.stablePhotoID);
        guardFile_ = guard.folder / guard.fileName;
        auto cache = probe->cacheFileLocation(request_.cacheRevisionKey);
        cacheFile_ = cache.folder / cache.fileName;
    }

    nlohmann::json guardJson() const { return nlohmann::json::parse(readFile(guardFile_)); }

    // A new resolver asked for the file after the cache record was removed,
    // so it renders and registers again.
    ImportPhotoIdentityResolution freshResolution() {
        fs::remove(cacheFile_);
        return makeResolver()->resolveResolution(request_);
    }

    fs::path path_;
    ImportPhotoIdentityRequest request_;
    ImportPhotoIdentity identity_;
    fs::path guardFile_;
    fs::path cacheFile_;
};

TEST_F(GuardAndCacheTest, TheFirstRegistrationWritesACompactSortedOwnerOnlyGuard) {
    std::string text = readFile(guardFile_);
    EXPECT_EQ(text.rfind("{\"ambiguous\":false,\"entries\":[{\"assetSHA256\":", 0), 0u) << text;
    EXPECT_NE(text.find("\\/photos\\/bird.jpg"), std::string::npos) << "slashes are escaped";
    auto guard = guardJson();
    EXPECT_EQ(guard["schemaVersion"], 7);
    EXPECT_EQ(guard["stablePhotoID"], identity_.stablePhotoID);
    ASSERT_EQ(guard["entries"].size(), 1u);
    const auto& entry = guard["entries"][0];
    EXPECT_EQ(entry["collisionProbe"], identity_.assetSHA256);
    EXPECT_EQ(entry["cacheRevisionKeyHash"], sha256Hex(request_.cacheRevisionKey));
    EXPECT_EQ(entry["sourcePath"], path_.string());
    EXPECT_EQ(entry["fullVisualDigest"], identity_.fullVisualDigest);
    EXPECT_EQ(entry["sourceContentWitness"], *sourceContentWitness(path_));
    struct stat st {};
    ASSERT_EQ(::stat(guardFile_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(cacheFile_.parent_path().filename().string(), sha256Hex(request_.cacheRevisionKey).substr(0, 2));

    // Reuse is an exact match: the guard stays byte for byte the same.
    EXPECT_EQ(makeResolver()->resolveResolution(request_).status, verified);
    EXPECT_EQ(readFile(guardFile_), text);
}

TEST_F(GuardAndCacheTest, APhotoInALatin1FolderIsGuardedAndRecognisedAgain) {
    // "Oiseaux_été" in Latin-1: not UTF-8, yet a valid Linux folder name.
    const fs::path folder = temp_.path() / "photos" / "Oiseaux_\xE9t\xE9";
    fs::create_directories(folder);
    const fs::path latin1 = folder / "heron.jpg";
    writeFile(latin1, makeJpeg(80, 48, 77));
    const ImportPhotoIdentityRequest request{latin1, "legacy-latin1", std::nullopt};
    const auto first = makeResolver()->resolveResolution(request);
    ASSERT_EQ(first.status, verified);

    const auto guard = makeResolver()->collisionGuardLocation(first.identity->stablePhotoID);
    const auto stored = nlohmann::json::parse(readFile(guard.folder / guard.fileName));
    EXPECT_EQ(json::requiredPath(stored["entries"][0], "sourcePath").value_or(""), latin1.native());

    // Without the cache record the photo is resolved again (its bytes are
    // known) and its guard, read back from disk, must agree.
    const auto cache = makeResolver()->cacheFileLocation(request.cacheRevisionKey);
    fs::remove(cache.folder / cache.fileName);
    const auto again = makeResolver()->resolveResolution(request);
    ASSERT_EQ(again.status, verified);
    EXPECT_EQ(again.identity->stablePhotoID, first.identity->stablePhotoID);
}

TEST_F(GuardAndCacheTest, TheSameFileUnderANewKeyReplacesItsEntryAndCopiesAreAddedInSortedOrder) {
    // Same path, same bytes and picture under a new key: one entry per path.
    auto resolver = makeResolver();
    ASSERT_EQ(resolver->resolveResolution({path_, "legacy-2", std::nullopt}).status, verified);
    auto entries = guardJson()["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["cacheRevisionKeyHash"], sha256Hex(std::string_view("legacy-2")));

    // Copies at other paths are entries of their own, sorted by key hash
    // (their probes, the asset SHA-256, are equal).
    for (const char* name : {"copy-a.jpg", "copy-b.jpg"}) {
        fs::copy_file(path_, photo(name));
        ASSERT_EQ(resolver->resolveResolution({photo(name), std::string("legacy-") + name, std::nullopt}).status,
                  verified);
    }
    entries = guardJson()["entries"];
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1]["cacheRevisionKeyHash"].get<std::string>(),
                  entries[i]["cacheRevisionKeyHash"].get<std::string>());
    EXPECT_EQ(resolver->status(identity_.stablePhotoID, identity_.assetSHA256), verified);
}

TEST_F(GuardAndCacheTest, ALegacyGuardWithOneMatchingEntryIsMigratedByAFreshResolution) {
    auto legacy = guardJson();
    legacy["schemaVersion"] = 5;
    legacy["entries"][0].erase("fullVisualDigest");
    writeFile(guardFile_, legacy.dump());
    EXPECT_EQ(makeResolver()->readOnlyStatus(identity_.stablePhotoID, identity_.assetSHA256), unknown);

    EXPECT_EQ(freshResolution().status, verified);
    auto migrated = guardJson();
    EXPECT_EQ(migrated["schemaVersion"], 7);
    EXPECT_EQ(migrated["entries"][0]["fullVisualDigest"], identity_.fullVisualDigest);
}

TEST_F(GuardAndCacheTest, ALegacyGuardWithTwoEntriesIsNeverMigrated) {
    auto legacy = guardJson();
    legacy["schemaVersion"] = 5;
    auto second = legacy["entries"][0];
    second["sourcePath"] = "/elsewhere/other.jpg";
    legacy["entries"].push_back(second);
    std::string text = legacy.dump();
    writeFile(guardFile_, text);
    EXPECT_EQ(freshResolution().status, unknown);
    EXPECT_EQ(readFile(guardFile_), text);
}

TEST_F(GuardAndCacheTest, AnUnknownSchemaOrATombstoneRefusesRegistration) {
    auto future = guardJson();
    future["schemaVersion"] = 8;
    writeFile(guardFile_, future.dump());
    EXPECT_EQ(freshResolution().status, ambiguous);
    EXPECT_EQ(guardJson()["ambiguous"], true);

    // A tombstone alone (no guard at all) makes the id ambiguous.
    fs::remove(guardFile_);
    auto tombstone = makeResolver()->collisionGuardFailureLocation(identity_.stablePhotoID);
    fs::create_directories(tombstone.folder);
    writeFile(tombstone.folder / tombstone.fileName, identity_.stablePhotoID);
    EXPECT_EQ(freshResolution().status, ambiguous);
    EXPECT_FALSE(fs::exists(guardFile_));
}

TEST_F(GuardAndCacheTest, TombstonesLiveBesideTheGuardsAndOldOnesInTheCacheFolderStillCount) {
    auto resolver = makeResolver();
    auto tombstone = resolver->collisionGuardFailureLocation(identity_.stablePhotoID);
    EXPECT_EQ(tombstone.folder.parent_path(), resolver->collisionGuardDirectory());

    // An older build's tombstone in the cache folder refuses the id and is
    // copied beside the guards, so emptying the cache folder cannot lift it.
    fs::remove(guardFile_);
    auto legacy = resolver->legacyCollisionGuardFailureLocation(identity_.stablePhotoID);
    EXPECT_EQ(legacy.folder.parent_path(), resolver->cacheDirectory());
    fs::create_directories(legacy.folder);
    writeFile(legacy.folder / legacy.fileName, identity_.stablePhotoID);
    EXPECT_EQ(freshResolution().status, ambiguous);
    EXPECT_EQ(readFile(tombstone.folder / tombstone.fileName), identity_.stablePhotoID);

    fs::remove(legacy.folder / legacy.fileName);
    EXPECT_EQ(makeResolver()->readOnlyStatus(identity_.stablePhotoID, identity_.assetSHA256), ambiguous);
}

TEST_F(GuardAndCacheTest, OlderTombstonesAreCopiedBesideTheGuardsInOneGo) {
    auto resolver = makeResolver();
    EXPECT_TRUE(resolver->migrateLegacyCollisionGuardFailures()) << "no old folder: nothing to do";

    const auto folder = resolver->legacyCollisionGuardFailureLocation(identity_.stablePhotoID).folder;
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (char c : std::string("0123")) {
        auto name = std::string(64, c) + ".tombstone";
        writeFile(folder / name, std::string("id-") + c);
        names.push_back(name);
    }
    writeFile(folder / "notes.txt", "not a tombstone");
    EXPECT_TRUE(resolver->migrateLegacyCollisionGuardFailures());
    const auto target = resolver->collisionGuardFailureLocation(identity_.stablePhotoID).folder;
    for (const auto& name : names) EXPECT_EQ(readFile(target / name), "id-" + name.substr(0, 1));
    EXPECT_FALSE(fs::exists(target / "notes.txt"));
    // A second run finds them there and changes nothing.
    EXPECT_TRUE(resolver->migrateLegacyCollisionGuardFailures());

    // A tombstone that cannot be read (a second hard link) is not taken as moved.
    fs::create_hard_link(folder / names[0], temp_.path() / "second-link");
    fs::remove(target / names[0]);
    EXPECT_FALSE(resolver->migrateLegacyCollisionGuardFailures());
}

TEST_F(GuardAndCacheTest, ACacheRecordWithoutAProbeIsAcceptedAndRewrittenWithIt) {
    std::string original = readFile(cacheFile_);
    EXPECT_EQ(original.rfind("{\"assetSHA256\":", 0), 0u);
    auto record = nlohmann::json::parse(original);
    EXPECT_EQ(record["identity"], nlohmann::json::parse(identity_.toJson().dump()));
    record.erase("collisionProbe");
    writeFile(cacheFile_, record.dump());

    auto resolver = makeResolver();
    EXPECT_EQ(resolver->resolveResolution(request_).status, verified);
    EXPECT_EQ(resolver->counters().diskHits, 1);
    EXPECT_EQ(resolver->counters().canonicalRenders, 0);
    EXPECT_EQ(readFile(cacheFile_), original);
}

TEST_F(GuardAndCacheTest, AStaleOrBrokenCacheRecordIsAMissAndTheFileIsResolvedAgain) {
    auto record = nlohmann::json::parse(readFile(cacheFile_));
    record["collisionProbe"] = std::string(64, '0');
    struct Case {
        std::string name;
        std::string contents;
    } cases[] = {{"another probe", record.dump()}, {"invalid JSON", "{\"cacheRevisionKey\":"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(cacheFile_, c.contents);
        auto resolver = makeResolver();
        EXPECT_EQ(resolver->resolveResolution(request_).status, verified);
        EXPECT_EQ(resolver->counters().diskHits, 0);
        // Resolved again from the file's bytes, which are those of an
        // identity already known: registered again without a render.
        EXPECT_EQ(resolver->counters().canonicalRenders, 0);
        EXPECT_EQ(resolver->counters().sameAssetReuses, 1);
        EXPECT_EQ(nlohmann::json::parse(readFile(cacheFile_))["collisionProbe"], identity_.assetSHA256);
    }
}

TEST_F(GuardAndCacheTest, GuardsLiveBesideTheCacheUnlessAFolderIsGiven) {
    auto resolver = makeResolver();
    EXPECT_EQ(resolver->collisionGuardDirectory(), resolver->cacheDirectory() / "CollisionGuards");
    auto config = configuration();
    config.collisionGuardDirectory = temp_.path() / "runtime" / "Guards";
    EXPECT_EQ(ImportPhotoIdentityResolver::create(config)->collisionGuardDirectory(),
              temp_.path() / "runtime" / "Guards");
}

TEST_F(GuardAndCacheTest, BytesChangedUnderAnUnchangedWitnessAreHashedOnceAndResolvedAfresh) {
    // A witness that cannot see the change (as when the sampled blocks and
    // the status stay the same): the cached record's witness still matches.
    auto config = configuration();
    config.sourceWitnessProvider = [](const fs::path&) { return std::optional<std::string>(std::string(64, '7')); };
    auto resolver = ImportPhotoIdentityResolver::create(config);
    ASSERT_EQ(resolver->resolveResolution(request_).status, verified);
    auto before = resolver->counters();

    writeFile(path_, makeJpeg(96, 64, 32));
    auto resolution = resolver->resolveResolution(request_);
    ASSERT_EQ(resolution.status, verified);
    EXPECT_NE(resolution.identity->assetSHA256, identity_.assetSHA256);
    auto after = resolver->counters();
    EXPECT_EQ(after.nativeIdentityDigestOperations - before.nativeIdentityDigestOperations, 1);
    EXPECT_EQ(after.canonicalRenders - before.canonicalRenders, 1);
}

// The folders a resolver holds between lookups: reused only for the same
// path, inputs and a second at most, and only while the folder still stands
// where it was opened; anything moved, removed or linked is opened afresh and
// a link is refused as before.
TEST_F(IdentityResolverFolderHoldTest, HeldFoldersAreReusedOnlyWhileTheyStandWhereTheyWereOpened) {
    const fs::path folder = temp_.path() / "runtime" / "held";
    fs::create_directories(folder);
    HeldIdentityStorageFolders held;
    const IdentityStorageContext context;
    const std::uint64_t second = HeldIdentityStorageFolders::holdNanoseconds;

    auto first = held.open(folder, false, context, 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(held.open(folder, false, context, 10 + second), first) << "within the hold";
    auto later = held.open(folder, false, context, 11 + second);
    ASSERT_TRUE(later);
    EXPECT_NE(later, first) << "past the hold: opened and checked again";

    // Another storage root: opened afresh.
    {
        test::ScopedEnv other("KELVORA_RUNTIME_STORAGE_ROOT", (temp_.path() / "elsewhere").string());
        auto reopened = held.open(folder, false, context, 12 + second);
        ASSERT_TRUE(reopened);
        EXPECT_NE(reopened, later);
    }

    // Moved away and replaced by a link to where it went: the held folder no
    // longer stands at its path, and the fresh walk refuses the link.
    auto current = held.open(folder, false, context, 13 + second);
    ASSERT_TRUE(current);
    fs::rename(folder, temp_.path() / "runtime" / "moved");
    fs::create_directory_symlink(temp_.path() / "runtime" / "moved", folder);
    EXPECT_FALSE(held.open(folder, false, context, 14 + second));
    EXPECT_FALSE(held.open(folder, true, context, 14 + second));

    // Removed and made again: the new folder is opened, and files written
    // there land in it.
    fs::remove(folder);
    fs::create_directories(folder);
    auto remade = held.open(folder, false, context, 15 + second);
    ASSERT_TRUE(remade);
    ASSERT_TRUE(remade->writeDataAtomically("x", "probe", 0600));
    EXPECT_EQ(readFile(folder / "probe"), "x");
}

// Folders opened once each (record shards) come and go when the holder is
// full; a root used between them stays held.
TEST_F(IdentityResolverFolderHoldTest, AFullHolderDropsTheFolderUsedLongestAgo) {
    const fs::path base = temp_.path() / "runtime";
    const fs::path root = base / "a-root";  // first in path order
    fs::create_directories(root);
    HeldIdentityStorageFolders held;
    const IdentityStorageContext context;
    auto first = held.open(root, false, context, 10);
    ASSERT_TRUE(first);
    for (std::size_t i = 0; i < 2 * HeldIdentityStorageFolders::capacity; ++i) {
        const fs::path shard = base / fmt::format("shard-{:02}", i);
        fs::create_directories(shard);
        ASSERT_TRUE(held.open(shard, false, context, 11 + i));
        EXPECT_EQ(held.open(root, false, context, 11 + i), first) << "after shard " << i;
    }
}

}  // namespace
}  // namespace identity_guard_and_cache_test
}  // namespace kelvora
