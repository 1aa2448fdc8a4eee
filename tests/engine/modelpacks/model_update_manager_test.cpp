/*
 * Drives the model update manager end to end against a loopback HTTP server. Each test publishes a
 * ZIP built from generated releases together with a signed check answer offering it. It then
 * checks and installs, and inspects the model root, the pack the locator resolves and the requests
 * the server received. The fixture wires each manager to a shared temporary-folder file manager, a
 * locator reading root, one signing key whose verifier both sides use, a recording smoke validator
 * and a cache-clear counter. Separate ModelUpdateWire tests run manifest validation and decoding
 * with no server.
 */
#include "engine/modelpacks/model_update_manager.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/build_info.h"
#include "model_update_fixtures.h"
#include "modelpacks_fixtures.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace model_update_manager_test {
namespace {

namespace fs = std::filesystem;
using UpdateCase = ModelUpdateError::Case;
using ServiceCase = ModelUpdateServiceError::Case;

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    // A missing folder yields an empty list instead of throwing.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

std::string upper(std::string text) {
    // Each byte goes through unsigned char because std::toupper is undefined for negative char
    // values.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

class ModelUpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temporary);
        // TearDown later requires this same folder to be empty again.
        fs::permissions(temporary, fs::perms::owner_all);
    }

    void TearDown() override {
        // Neither temporary folder outlives an update, whatever its outcome.
        EXPECT_EQ(entryNames(temporary), std::vector<std::string>{});
    }

    ModelUpdateManagerConfiguration configuration() const {
        ModelUpdateManagerConfiguration c;
        // The base address ends with a slash and the build is 524, above the published minimum of
        // 500; tests copy this and change single fields.
        c.serviceBaseAddress = server.baseURL() + "/";
        c.buildFacts = {BuildInfo::productCode(), "0.2.449", "524", "2026-12-01", "dev", std::nullopt, std::nullopt};
        c.modelRoot = root;
        // Loopback http is allowed here; OnlyHttpsOrLoopbackHttpOutsideProduction turns it off to
        // show refusal.
        c.allowLoopbackHttp = true;
        c.connectTimeout = std::chrono::seconds(5);
        c.checkInactivityTimeout = std::chrono::seconds(5);
        c.downloadInactivityTimeout = std::chrono::seconds(5);
        return c;
    }

    // Every manager shares the fixture's file manager, locator and key, so several managers in one
    // test see the same installed state; the smoke validator accepts every pack and records its
    // release ID.
    ModelUpdateManager manager(ModelUpdateManagerConfiguration c) {
        ModelUpdateManagerDependencies d;
        d.fileManager = &fileManager;
        d.locator = &locator;
        d.signedPayloadVerifier = key.verifier();
        d.smokeValidator = [this](const ActiveModelPack& pack) -> std::expected<void, std::string> {
            smoked.push_back(pack.releaseID);
            return {};
        };
        d.clearLoadedModelCaches = [this] { ++cacheClears; };
        return ModelUpdateManager(std::move(c), std::move(d));
    }
    ModelUpdateManager manager() { return manager(configuration()); }

    // A generated release as the archive's entries below "<folder>/".
    std::vector<test::ZipEntry> releaseEntries(const std::string& releaseID, const std::string& folder,
                                               const std::string& seed = "weights") {
        // The counter gives each call its own source folder, so repeated releases with one ID and
        // seed never overwrite each other; the first r2 with the default seed goes to r2-weights1,
        // which ArchiveMetadataEntriesChangeNoDigest reads back.
        const fs::path source = temp / "sources" / (releaseID + "-" + seed + std::to_string(++sources));
        test::writeGeneratedRelease(source, releaseID, seed);
        // An empty folder name places the release at the archive's top level.
        return test::entriesOfFolder(source, folder.empty() ? "" : folder + "/");
    }

    // Publishes an archive and the check answer offering it; `alter` edits
    // the signed payload. Returns the token.
    std::string publish(const std::string& releaseID, const std::string& zip,
                        const std::function<void(nlohmann::json&)>& alter = {}, const std::string& message = "") {
        const std::string path = "/download/" + releaseID + ".zip";
        server.setReply(path, {200, {{"Content-Type", "application/zip"}}, zip});
        // Digest and size are computed from the exact bytes served, so the payload matches the
        // download unless alter changes it.
        auto payload = test::signedManifestPayload(releaseID, sha256Hex(zip), static_cast<std::int64_t>(zip.size()),
                                                   server.baseURL() + path, test::generatedModelPaths());
        if (!message.empty()) payload["message"] = message;
        // The message is set before alter runs, so alter can still override or remove it.
        if (alter) alter(payload);
        // Signing comes after alter, so altered fields still carry a valid signature and only the
        // manager's own checks can refuse them.
        const std::string token = key.token(payload.dump());
        // Each publish replaces the check answer, so the next check offers the most recently
        // published release.
        server.setReply("/models/check.php",
                        {200, {}, nlohmann::json{{"ok", true}, {"update_available", true}, {"signed_manifest", token}}.dump()});
        return token;
    }

    std::string publishGenerated(const std::string& releaseID, const std::function<void(nlohmann::json&)>& alter = {},
                                 const std::string& seed = "weights") {
        return publish(releaseID, test::makeZip(releaseEntries(releaseID, releaseID, seed)), alter);
    }

    // Replaces the check answer with a raw status and body, for answers that carry no signed
    // manifest.
    void answerCheck(int status, const std::string& body) { server.setReply("/models/check.php", {status, {}, body}); }

    test::ScopedTempDir temp;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "storage").string()};
    fs::path temporary = temp / "tmp";
    test::TemporaryFolderFileManager fileManager{temporary};
    fs::path root = temp / "Models";
    test::SigningKey key;
    // The locator searches only root and checks packs with the fixture key's verifier under the
    // requireSignedReceipt policy.
    ActiveModelPackLocator locator{[this] { return std::vector<fs::path>{root}; }, fileManager,
                                   ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt, key.verifier()};
    test::LoopbackHttpServer server;
    std::vector<std::string> smoked;
    int cacheClears = 0;
    int sources = 0;
};

TEST_F(ModelUpdateManagerTest, CheckThenInstallActivatesTheSignedRelease) {
    const auto zip = test::makeZip(releaseEntries("r2", "r2"));
    publish("r2", zip, {}, "  Sharper eyes.\n");
    const ModelUpdateManager m = manager();

    const auto release = m.checkForAvailableUpdate();
    ASSERT_TRUE(release.has_value()) << release.error().description();
    // The outer expected is the check's success, the inner optional whether an update is offered.
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->releaseID, "r2");
    EXPECT_EQ((*release)->message, "  Sharper eyes.\n");
    // No pack is active yet, so the check reports no current release.
    EXPECT_FALSE((*release)->currentModelReleaseID.has_value());

    const auto result = m.install(**release);
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_TRUE(result->installed);
    EXPECT_EQ(result->releaseID, "r2");
    ASSERT_TRUE(result->executedGenerationID.has_value());
    EXPECT_EQ(result->message,
              "Kelvora AI models updated and running r2 (" + *result->executedGenerationID + "). Sharper eyes.");
    EXPECT_EQ(result->expectedGenerationID, result->executedGenerationID);
    // One install validates the r2 pack twice.
    EXPECT_EQ(smoked, (std::vector<std::string>{"r2", "r2"}));
    EXPECT_GE(cacheClears, 1);

    // The locator runs exactly that signed generation.
    const auto pack = locator.currentActiveModelPack();
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(pack->generationID, *result->executedGenerationID);
    EXPECT_EQ(pack->manifestVerification, ActiveModelPackManifestVerification::signedArchiveChecksumAndLocalIntegrity);
    EXPECT_EQ(pack->manifest.verifiedArchiveSHA256, sha256Hex(zip));

    // What went over the wire.
    const auto requests = server.requests();
    // Exactly two requests: the check and the download; installing a checked release does not
    // check again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/models/check.php");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    EXPECT_EQ(requests[0].body, "{\"product\":\"" + BuildInfo::productCode() +
                                    "\",\"app_version\":\"0.2.449\",\"app_build\":\"524\",\"build_release_date\":"
                                    "\"2026-12-01\",\"app_channel\":\"dev\"}");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/download/r2.zip");
    EXPECT_EQ(requests[1].headers.at("accept"), "application/zip, application/octet-stream");
    const auto downloadBody = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(downloadBody["model_release_id"], "r2");
    // No pack was active, so the download request omits the current release.
    EXPECT_FALSE(downloadBody.contains("current_model_release_id"));

    // The next check names the running release; the service has nothing newer.
    answerCheck(200, R"({"ok":true,"update_available":false})");
    // This check sends r2 as the current release, and the result keeps r2's generation.
    const auto upToDate = m.checkAndInstallIfAvailable();
    ASSERT_TRUE(upToDate.has_value());
    EXPECT_FALSE(upToDate->installed);
    EXPECT_EQ(upToDate->message, "Kelvora AI models are up to date.");
    EXPECT_EQ(upToDate->releaseID, "r2");
    EXPECT_EQ(upToDate->executedGenerationID, result->executedGenerationID);
    EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["current_model_release_id"], "r2");
}

TEST_F(ModelUpdateManagerTest, UpToDateWithoutAnyPackHasNoOptionalFields) {
    // A missing update_available and an explicit null both mean no update.
    for (const std::string body : {R"({"ok":true})", R"({"ok":true,"update_available":null,"message":null})"}) {
        SCOPED_TRACE(body);
        answerCheck(200, body);
        const auto result = manager().checkAndInstallIfAvailable();
        ASSERT_TRUE(result.has_value()) << result.error().description();
        ModelUpdateInstallResult expected;
        expected.message = "Kelvora AI models are up to date.";
        // With no active pack every optional field stays empty, so the result equals a default one
        // carrying only the message.
        EXPECT_EQ(*result, expected);
    }
}

TEST_F(ModelUpdateManagerTest, ServiceAnswersThatFail) {
    struct Row {
        int status;
        std::string body;
        ModelUpdateManagerError error;
    };
    // ok false or an HTTP error status is a server error carrying the service's message or a
    // default; the 404 row shows the message is used even with ok true. An offered update with an
    // empty or absent signed manifest is missingSignedManifest.
    const std::vector<Row> rows = {
        {200, R"({"ok":false})", {ModelUpdateServiceError{ServiceCase::server, "Model update check failed."}}},
        {200, R"({"ok":false,"message":"Try later."})", {ModelUpdateServiceError{ServiceCase::server, "Try later."}}},
        {404, R"({"ok":true,"message":"No such product."})",
         {ModelUpdateServiceError{ServiceCase::server, "No such product."}}},
        {500, R"({"ok":true})", {ModelUpdateServiceError{ServiceCase::server, "Model update service HTTP error 500."}}},
        {200, R"({"ok":true,"update_available":true,"signed_manifest":""})",
         {ModelUpdateError{UpdateCase::missingSignedManifest}}},
        {200, R"({"ok":true,"update_available":true})", {ModelUpdateError{UpdateCase::missingSignedManifest}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        answerCheck(row.status, row.body);
        const auto result = manager().checkForAvailableUpdate();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.error) << result.error().description();
    }
    // Bodies that are not check responses are transport failures, whatever the status.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {404, "<html>not found</html>"}, {200, R"({"ok":"yes"})"}, {200, R"({"update_available":true})"}}) {
        SCOPED_TRACE(body);
        answerCheck(status, body);
        const auto result = manager().checkForAvailableUpdate();
        ASSERT_FALSE(result.has_value());
        const auto* service = result.error().as<ModelUpdateServiceError>();
        ASSERT_NE(service, nullptr) << result.error().description();
        EXPECT_EQ(service->kind, ServiceCase::transport);
    }
    // A check answer over 1 MiB is cut off.
    answerCheck(200, R"({"ok":true,"message":")" + std::string(1 << 20, 'x') + "\"}");
    const auto large = manager().checkForAvailableUpdate();
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().as<ModelUpdateServiceError>()->kind, ServiceCase::transport);
}

TEST(ModelUpdateWireTest, ManifestValidationTable) {
    // validate sees only the product and build 524; the base manifest passes and each row changes
    // one field.
    const ModelUpdateWire::BuildFacts facts{BuildInfo::productCode(), "524"};
    const auto base = [] {
        SignedModelReleaseManifest m;
        m.tokenVersion = 1;
        m.product = BuildInfo::productCode();
        m.manifestType = "kelvora_model_release";
        m.releaseID = "r2";
        m.minimumAppBuild = "500";
        m.archiveSha256 = std::string(64, 'a');
        m.downloadURL = "https://models.example/r2.zip";
        m.models = test::generatedModelPaths();
        return m;
    };
    struct Row {
        std::string name;
        std::function<void(SignedModelReleaseManifest&)> alter;
        std::optional<ModelUpdateError> error;
    };
    // The product compares case-sensitively and release IDs may not hold blanks. A minimum build
    // of " 600 " is refused and reported with its blanks kept, while "abc", "600a" and "" pass,
    // and "+524" counts as equal. The checksum must be 64 hex digits in either case.
    const std::vector<Row> rows = {
        {"valid", {}, std::nullopt},
        {"product differs in case", [](auto& m) { m.product = upper(m.product); },
         ModelUpdateError{UpdateCase::invalidSignedManifest}},
        {"other manifest type", [](auto& m) { m.manifestType = "kelvora_app_release"; },
         ModelUpdateError{UpdateCase::invalidSignedManifest}},
        {"release id with a blank", [](auto& m) { m.releaseID = "r 2"; }, ModelUpdateError{UpdateCase::invalidReleaseID}},
        {"minimum build with blanks", [](auto& m) { m.minimumAppBuild = " 600 "; },
         ModelUpdateError{UpdateCase::appTooOld, " 600 "}},
        {"minimum build of letters", [](auto& m) { m.minimumAppBuild = "abc"; }, std::nullopt},
        {"minimum build digits then letters", [](auto& m) { m.minimumAppBuild = "600a"; }, std::nullopt},
        {"empty minimum build", [](auto& m) { m.minimumAppBuild = ""; }, std::nullopt},
        {"minimum build equal", [](auto& m) { m.minimumAppBuild = "+524"; }, std::nullopt},
        {"upper-case archive checksum", [](auto& m) { m.archiveSha256 = std::string(64, 'F'); }, std::nullopt},
        {"short archive checksum", [](auto& m) { m.archiveSha256 = std::string(63, 'a'); },
         ModelUpdateError{UpdateCase::invalidSignedManifest}},
        {"dot-dot component", [](auto& m) { m.models["head"] = "a/../head"; },
         ModelUpdateError{UpdateCase::invalidModelPath}},
        {"two dots inside a name", [](auto& m) { m.models["head"] = "head..kmodel"; },
         ModelUpdateError{UpdateCase::invalidModelPath}},
        {"absolute path", [](auto& m) { m.models["eye"] = "/eye"; }, ModelUpdateError{UpdateCase::invalidModelPath}},
        {"home path", [](auto& m) { m.models["eye"] = "~eye"; }, ModelUpdateError{UpdateCase::invalidModelPath}},
        {"empty path", [](auto& m) { m.models["eye"] = ""; }, ModelUpdateError{UpdateCase::invalidModelPath}},
        {"missing key", [](auto& m) { m.models.erase("subject"); }, ModelUpdateError{UpdateCase::invalidModelPath}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto manifest = base();
        if (row.alter) row.alter(manifest);
        const auto result = ModelUpdateWire::validate(manifest, facts);
        if (!row.error) EXPECT_TRUE(result.has_value());
        else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *row.error);
        }
    }
    // The minimum build is inserted verbatim, which is why two spaces stand on each side of 600.
    EXPECT_EQ((ModelUpdateError{UpdateCase::appTooOld, " 600 "}).description(),
              "This model update requires Kelvora build  600  or newer.");
}

TEST(ModelUpdateWireTest, DecodingTheSignedManifest) {
    test::SigningKey key;
    const auto payload = test::signedManifestPayload("r2", std::string(64, 'a'), 10, "https://x.example/r2.zip",
                                                     test::generatedModelPaths());
    // The token is checked with the given verifier before decoding.
    const auto decode = [&](const nlohmann::json& p) {
        return ModelUpdateWire::decodeSignedManifest(key.token(p.dump()), key.verifier());
    };
    const auto decoded = decode(payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->releaseID, "r2");
    EXPECT_EQ(decoded->archiveSizeBytes, 10);
    EXPECT_FALSE(decoded->message.has_value());
    // Each of these four keys is required; removing any one makes the manifest invalid, while
    // message may be absent.
    for (const std::string key : {"issued_at", "release_date", "download_url", "archive_size_bytes"}) {
        SCOPED_TRACE(key);
        auto without = payload;
        without.erase(key);
        const auto result = decode(without);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (ModelUpdateManagerError{ModelUpdateError{UpdateCase::invalidSignedManifest}}));
    }
    auto wrongType = payload;
    // The archive size must be a JSON number, not a numeric string.
    wrongType["archive_size_bytes"] = "10";
    EXPECT_FALSE(decode(wrongType).has_value());
    // A token signed by another key: the verifier's own error passes unchanged.
    test::SigningKey other;
    const auto foreign = ModelUpdateWire::decodeSignedManifest(other.token(payload.dump()), key.verifier());
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), (ModelUpdateManagerError{SignedPayloadError{SignedPayloadError::Case::invalidSignature}}));
}

TEST_F(ModelUpdateManagerTest, ChecksumAndSize) {
    // Letter case of the signed checksum does not matter; a size of 0 is not compared.
    publishGenerated("r2", [](nlohmann::json& p) {
        p["archive_sha256"] = upper(p["archive_sha256"].get<std::string>());
        p["archive_size_bytes"] = 0;
    });
    const auto installed = manager().checkAndInstallIfAvailable();
    ASSERT_TRUE(installed.has_value()) << installed.error().description();
    EXPECT_TRUE(installed->installed);
    // The pointer written by this r2 install is the baseline every failing row must leave byte for
    // byte unchanged.
    const std::string pointer = test::readFile(root / "active-release.json");

    struct Row {
        std::string name;
        std::function<void(nlohmann::json&)> alter;
        std::optional<ModelUpdateError> error;  // none: compared by prefix below
    };
    // A wrong checksum is compared by its whole description, which names the expected and the
    // computed digest.
    const std::string wrong(64, 'c');
    const std::vector<Row> rows = {
        {"wrong checksum", [&](nlohmann::json& p) { p["archive_sha256"] = wrong; }, std::nullopt},
        {"size one too large",
         [](nlohmann::json& p) { p["archive_size_bytes"] = p["archive_size_bytes"].get<std::int64_t>() + 1; },
         ModelUpdateError{UpdateCase::archiveSizeMismatch}},
        {"size one too small",
         [](nlohmann::json& p) { p["archive_size_bytes"] = p["archive_size_bytes"].get<std::int64_t>() - 1; },
         ModelUpdateError{UpdateCase::archiveSizeMismatch}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rebuilds r3 from a fresh source, so only the signed payload differs between
        // rows.
        const auto zip = test::makeZip(releaseEntries("r3", "r3", "third"));
        publish("r3", zip, row.alter);
        const auto result = manager().checkAndInstallIfAvailable();
        ASSERT_FALSE(result.has_value());
        const auto* error = result.error().as<ModelUpdateError>();
        ASSERT_NE(error, nullptr) << result.error().description();
        if (row.error) {
            EXPECT_EQ(*error, *row.error);
        } else {
            EXPECT_EQ(result.error().description(),
                      "Model update checksum mismatch. Expected " + wrong + ", got " + sha256Hex(zip) + ".");
        }
        EXPECT_EQ(test::readFile(root / "active-release.json"), pointer);
        EXPECT_EQ(entryNames(root).size(), 3u);  // lock, pointer, the r2 generation
    }
}

TEST_F(ModelUpdateManagerTest, ReleaseForANewerBuildIsNeverDownloaded) {
    publishGenerated("r2", [](nlohmann::json& p) { p["minimum_app_build"] = " 600 "; });
    // The minimum build is checked before downloading, so only the check request is made and the
    // model root is never created.
    const auto result = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "This model update requires Kelvora build  600  or newer.");
    EXPECT_EQ(server.requests().size(), 1u);  // the check only
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ModelUpdateManagerTest, ReleaseFolderIsFoundOneLevelDownNotTwo) {
    // The release sits in a folder named bundle, not after its ID, and is still found.
    publish("r2", test::makeZip(releaseEntries("r2", "bundle")));
    const auto oneLevel = manager().checkAndInstallIfAvailable();
    ASSERT_TRUE(oneLevel.has_value()) << oneLevel.error().description();

    publish("r4", test::makeZip(releaseEntries("r4", "outer/inner")));
    const auto twoLevels = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(twoLevels.has_value());
    // Two levels down no manifest is found, so the install fails before anything is activated.
    EXPECT_EQ(twoLevels.error(), (ModelUpdateManagerError{ModelUpdateError{UpdateCase::missingReleaseManifest}}));

    // The archive's top level itself may be the release folder.
    publish("r5", test::makeZip(releaseEntries("r5", "")));
    EXPECT_TRUE(manager().checkAndInstallIfAvailable().has_value());
}

TEST_F(ModelUpdateManagerTest, HostileArchivesAreRefusedWhole) {
    using Kind = test::ZipEntry::Kind;
    struct Row {
        std::string name;
        std::vector<test::ZipEntry> extra;
    };
    const std::vector<Row> rows = {
        // Each would write outside the staging folder or plant a link or device.
        {"parent component", {{"../x", Kind::file, "escape"}}},
        {"nested parent component", {{"r2/../../x", Kind::file, "escape"}}},
        {"absolute path", {{"/tmp/kelvora-absolute-entry", Kind::file, "escape"}}},
        {"symbolic link", {{"r2/link", Kind::symlink, "/etc/passwd"}}},
        // A bomb: far more bytes than eight times the archive.
        {"expansion bomb", {{"r2/zeros", Kind::file, std::string(4 << 20, '\0')}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The hostile entry leads the archive, followed by a complete release, so the valid
        // release cannot make the install succeed.
        auto entries = row.extra;
        for (auto& e : releaseEntries("r2", "r2")) entries.push_back(e);
        publish("r2", test::makeZip(entries));
        const auto result = manager().checkAndInstallIfAvailable();
        ASSERT_FALSE(result.has_value());
        const auto* error = result.error().as<ModelUpdateError>();
        ASSERT_NE(error, nullptr) << result.error().description();
        EXPECT_EQ(error->kind, UpdateCase::extractionFailed);
        EXPECT_TRUE(result.error().description().starts_with("Model update could not be extracted: "));
        EXPECT_FALSE(fs::exists(root / "active-release.json"));
        // Neither escaping path may have been written, whichever row runs.
        EXPECT_FALSE(fs::exists(temp / "x"));
        EXPECT_FALSE(fs::exists("/tmp/kelvora-absolute-entry"));
    }
    // More entries than allowed (the limit lowered so the fixture stays tiny).
    auto c = configuration();
    // A generated release has more than three entries, so this limit is exceeded.
    c.archiveLimits.maximumEntries = 3;
    publish("r2", test::makeZip(releaseEntries("r2", "r2")));
    const auto many = manager(c).checkAndInstallIfAvailable();
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().description(), "Model update could not be extracted: the archive holds more than 3 entries.");
    // Not a ZIP at all: libarchive's own message.
    publish("r2", "this is not an archive");
    const auto garbage = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().description().starts_with("Model update could not be extracted: "));
}

TEST_F(ModelUpdateManagerTest, ArchiveMetadataEntriesChangeNoDigest) {
    using Kind = test::ZipEntry::Kind;
    // AppleDouble "._" files and a __MACOSX folder are added beside and inside the release.
    auto entries = releaseEntries("r2", "r2");
    entries.push_back({"__MACOSX/", Kind::directory, ""});
    entries.push_back({"__MACOSX/r2/._birdness.kmodel", Kind::file, "resource fork"});
    entries.push_back({"r2/birdness.kmodel/._model.onnx", Kind::file, "resource fork"});
    entries.push_back({"r2/._manifest.json", Kind::file, "resource fork"});
    publish("r2", test::makeZip(entries));
    const auto result = manager().checkAndInstallIfAvailable();
    ASSERT_TRUE(result.has_value()) << result.error().description();
    const auto pack = locator.currentActiveModelPack();
    ASSERT_TRUE(pack.has_value());
    const fs::path source = temp / "sources" / "r2-weights1";
    // The installed birdness digest equals the source's, so the extra entries are left out of what
    // is hashed.
    EXPECT_EQ(pack->birdness.sha256, *ZuzazadeZidevModelRegistry::artifactSHA256(source / "birdness.kmodel"));
    // No "._" file lands in the installed artifact folder.
    EXPECT_FALSE(fs::exists(pack->birdness.url / "._model.onnx"));
}

TEST_F(ModelUpdateManagerTest, OlderReleaseThanTheActiveOneIsRefused) {
    publishGenerated("r2", [](nlohmann::json& p) { p["issued_at"] = "2026-12-01T10:00:00Z"; });
    ASSERT_TRUE(manager().checkAndInstallIfAvailable().has_value());

    const ModelUpdateManagerError older{ModelUpdateError{UpdateCase::olderThanActivePack}};
    EXPECT_EQ(older.description(), "Model update is older than the active model pack.");
    // A release issued before the active one, or with an issued_at that is not a time, is
    // olderThanActivePack.
    for (const std::string issuedAt : {"2026-11-30T10:00:00Z", "yesterday"}) {
        SCOPED_TRACE(issuedAt);
        const std::string token = publishGenerated("r1", [&](nlohmann::json& p) { p["issued_at"] = issuedAt; }, "old");
        const auto check = manager().checkForAvailableUpdate();
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error(), older);
        // A release kept from an earlier check is held to the rule again.
        const auto install = manager().install({"r1", "", token, "r2"});
        ASSERT_FALSE(install.has_value());
        EXPECT_EQ(install.error(), older);
    }
    EXPECT_EQ(locator.currentActiveModelPack()->releaseID, "r2");
    // Same time or later is fine.
    publishGenerated("r3", [](nlohmann::json& p) { p["issued_at"] = "2026-12-01T12:00:00+01:00"; }, "new");
    const auto newer = manager().checkAndInstallIfAvailable();
    ASSERT_TRUE(newer.has_value()) << newer.error().description();
    EXPECT_EQ(newer->releaseID, "r3");
}

TEST_F(ModelUpdateManagerTest, OnlyHttpsOrLoopbackHttpOutsideProduction) {
    // Plain http to another host: refused before any connection.
    auto c = configuration();
    // Plain http to a host that is not loopback is refused with the full check address.
    c.serviceBaseAddress = "http://192.0.2.1:9";
    auto result = manager(c).checkForAvailableUpdate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (ModelUpdateManagerError{
                                  ModelUpdateServiceError{ServiceCase::invalidURL, "http://192.0.2.1:9/models/check.php"}}));
    // Loopback http where it is not allowed (production).
    c = configuration();
    c.allowLoopbackHttp = false;
    result = manager(c).checkForAvailableUpdate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().as<ModelUpdateServiceError>()->kind, ServiceCase::invalidURL);
    // No address configured.
    c.serviceBaseAddress = "";
    result = manager(c).checkForAvailableUpdate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().as<ModelUpdateServiceError>()->kind, ServiceCase::invalidURL);
    // None of the three refusals opened a connection to the loopback server.
    EXPECT_EQ(server.connectionCount(), 0u);

    // A download address on another host over http: refused unconnected.
    publishGenerated("r2", [](nlohmann::json& p) { p["download_url"] = "http://192.0.2.1/r2.zip"; });
    const auto install = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(install.has_value());
    // The download address is checked the same way before connecting, so only the check request
    // reaches the server.
    EXPECT_EQ(install.error(),
              (ModelUpdateManagerError{ModelUpdateServiceError{ServiceCase::invalidURL, "http://192.0.2.1/r2.zip"}}));
    EXPECT_EQ(server.requests().size(), 1u);  // the check only
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ModelUpdateManagerTest, DownloadFailures) {
    // A redirect to plain http is not followed.
    publishGenerated("r2");
    // The redirect stays on the loopback server over http and is still not followed.
    server.setReply("/download/r2.zip", {302, {{"Location", server.baseURL() + "/elsewhere.zip"}}, ""});
    auto result = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().as<ModelUpdateServiceError>()->kind, ServiceCase::transport);
    // An error status.
    server.setReply("/download/r2.zip", {500, {}, "broken"});
    result = manager().checkAndInstallIfAvailable();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (ModelUpdateManagerError{ModelUpdateServiceError{ServiceCase::server, "Model download failed with HTTP 500."}}));
    // A service that never answers ends at the inactivity limit.
    server.setReply("/download/r2.zip", {200, {}, "", true});
    auto c = configuration();
    c.downloadInactivityTimeout = std::chrono::seconds(1);
    result = manager(c).checkAndInstallIfAvailable();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().as<ModelUpdateServiceError>()->kind, ServiceCase::transport);
    EXPECT_FALSE(fs::exists(root / "active-release.json"));
}

TEST_F(ModelUpdateManagerTest, RuntimeThatCannotResolveThePackIsRolledBack) {
    // The locator trusts another key, so the activated pack never resolves there.
    test::SigningKey other;
    // This locator trusts another key, so the pack the manager installs with the fixture key never
    // resolves.
    ActiveModelPackLocator strict{[this] { return std::vector<fs::path>{root}; }, fileManager,
                                  ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt, other.verifier()};
    ModelUpdateManagerDependencies d;
    d.fileManager = &fileManager;
    d.locator = &strict;
    d.signedPayloadVerifier = key.verifier();
    d.smokeValidator = [](const ActiveModelPack&) -> std::expected<void, std::string> { return {}; };
    const ModelUpdateManager m(configuration(), d);
    publishGenerated("r2");
    const auto result = m.checkAndInstallIfAvailable();
    ASSERT_FALSE(result.has_value());
    // Activation is reported as runtimeActivationUnavailable, and no active pointer remains
    // afterward.
    EXPECT_EQ(result.error(), (ModelUpdateManagerError{ModelUpdateError{UpdateCase::runtimeActivationUnavailable}}))
        << result.error().description();
    EXPECT_FALSE(fs::exists(root / "active-release.json"));
}

}  // namespace
}  // namespace model_update_manager_test
}  // namespace kelvora
