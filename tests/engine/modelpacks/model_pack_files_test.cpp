/*
 * Tests the path, identifier and digest checks of ModelPackFiles and its JSON readers and writers.
 * The manifest-pointer reader rejects the whole file on a wrongly typed value, while the
 * release-manifest reader skips such values and accepts several spellings of each key. The writers
 * produce one sorted line, which the tests read back through the same readers.
 */
#include "engine/modelpacks/model_pack_files.h"

#include <gtest/gtest.h>

namespace kelvora::ModelPackFiles {
namespace model_pack_files_test {
namespace {

using StringMap = std::map<std::string, std::string>;

// A safe path is non-empty and relative, has no empty, '.' or '..' segment, no NUL and no leading
// ~, and has no white space of any kind at either end. Dots within a segment name, as in ..a and
// b.., are allowed.
TEST(ModelPackFilesTest, SafeRelativePaths) {
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"a/b", true},
        {"b.mlmodelc", true},
        {"r7--generation-1/birdness.kmodel", true},
        {"a b/c", true},  // inner blanks are fine
        {"..a/b..", true},
        {"", false},
        {" a", false},
        {"a\n", false},
        {"a\u00a0", false},  // Unicode white space counts too
        {"\u3000a", false},
        {"/a", false},
        {"~/a", false},
        {"a//b", false},
        {"a/./b", false},
        {"a/../b", false},
        {"a/", false},
        {"./a", false},
        {"..", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe);
    }
}

TEST(ModelPackFilesTest, IdentifierDigestAndTrimForms) {
    // Release identifiers take ASCII letters, digits, '-', '.' and '_'; an empty string, a slash,
    // a space or a non-ASCII letter fails.
    EXPECT_TRUE(isReleaseIdentifier("r-1.2_x"));
    EXPECT_FALSE(isReleaseIdentifier(""));
    EXPECT_FALSE(isReleaseIdentifier("gen/1"));
    EXPECT_FALSE(isReleaseIdentifier("r 1"));
    EXPECT_FALSE(isReleaseIdentifier("r\u00e9"));
    // A digest is exactly 64 hexadecimal digits in either case; 63 digits, or a g, fail.
    EXPECT_TRUE(isSha256Digest(std::string(64, 'A')));
    EXPECT_TRUE(isSha256Digest(std::string(63, 'a') + "0"));
    EXPECT_FALSE(isSha256Digest(std::string(63, 'a')));
    EXPECT_FALSE(isSha256Digest(std::string(63, 'a') + "g"));
    // Trimming strips ASCII white space, line breaks and the Unicode line separator from both
    // ends, but keeps letters such as é and the spaces between them.
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t gen-1 \r\n\u2028"), "gen-1");
    EXPECT_EQ(trimmingWhitespaceAndNewlines("\u00e9 x \u00e9"), "\u00e9 x \u00e9");
    EXPECT_EQ(trimmingWhitespaceAndNewlines("   "), "");
    // standardized drops '.' segments, cancels each '..' with the segment before it, and collapses
    // doubled and trailing slashes; '..' at the root stays at /.
    EXPECT_EQ(standardized("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(standardized("/.."), "/");
}

TEST(ModelPackFilesTest, PointerReadingIsStrictAboutTypes) {
    // Unknown keys such as extra are ignored, and manifest and path are both kept as given.
    auto both = readManifestPointer(R"({"manifest":"a/manifest.json","path":"b/manifest.json","extra":5})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->manifest, "a/manifest.json");
    EXPECT_EQ(both->path, "b/manifest.json");
    // A null value reads as an absent field, not as an error.
    auto nulls = readManifestPointer(R"({"manifest":null,"generation_id":"g"})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (ManifestPointer{std::nullopt, std::nullopt, "g", std::nullopt}));
    // A number where text belongs makes the whole file unreadable, with the reader's own message.
    auto numeric = readManifestPointer(R"({"manifest":5})");
    ASSERT_FALSE(numeric);
    EXPECT_EQ(numeric.error().description(), "The value of \"manifest\" is not a string.");
    // A top-level array or broken JSON is not a pointer.
    EXPECT_FALSE(readManifestPointer("[]"));
    EXPECT_FALSE(readManifestPointer("{"));
}

// Unlike the pointer reader, the release-manifest reader drops a key whose value has the wrong
// type and tries the next spelling of the same field, so only non-objects and non-JSON fail.
TEST(ModelPackFilesTest, ManifestReadingIsTolerant) {
    struct Case {
        const char* name;
        const char* json;
        ZuzazadeZidevModelReleaseManifest expected;
    };
    // Expected results for the cases below; unset fields keep their defaults, which is also what
    // the {} cases expect.
    ZuzazadeZidevModelReleaseManifest run;
    run.releaseID = "r7";
    run.runName = "r7";
    ZuzazadeZidevModelReleaseManifest typed;
    typed.releaseID = "r1";
    ZuzazadeZidevModelReleaseManifest artifacts;
    artifacts.models = {{"eye", "eye.kmodel"}};
    ZuzazadeZidevModelReleaseManifest full;
    full.releaseID = "rel";
    full.runName = "run";
    full.generatedAt = "2026-01-01";
    full.targets = {"birdness", "extra"};
    full.models = {{"birdness", "b.kmodel"}};
    full.modelSHA256 = {{"birdness", "ab"}};
    full.generationID = "g";
    full.verifiedArchiveSHA256 = "cd";
    full.signedReleaseManifest = "QV1.a.b";
    // full is reached both through the first spelling of every field and through the later
    // spelling of every field.
    full.localIntegrityScope = "test-or-probe";
    // A models object with one non-text value, or a targets array with one number, is dropped
    // whole instead of keeping its valid entries.
    const Case cases[] = {
        {"run feeds both ids", R"({"run":"r7"})", run},
        {"wrong-typed key is skipped", R"({"release_id":5,"releaseID":"r1"})", typed},
        {"string models fall through to artifacts", R"({"models":"x","artifacts":{"eye":"eye.kmodel"}})", artifacts},
        {"object with a non-text value is the wrong type", R"({"models":{"eye":1}})", {}},
        {"targets with a number are skipped", R"({"targets":["birdness",2]})", {}},
        {"nulls are skipped", R"({"release_id":null,"models":null})", {}},
        {"empty object", "{}", {}},
        {"first keys of every row",
         R"({"release_id":"rel","run_name":"run","generated_at":"2026-01-01","targets":["birdness","extra"],
             "models":{"birdness":"b.kmodel"},"model_sha256":{"birdness":"ab"},"generation_id":"g",
             "verified_archive_sha256":"cd","signed_release_manifest":"QV1.a.b","local_integrity_scope":"test-or-probe"})",
         full},
        {"later keys of every row",
         R"({"id":"rel","runName":"run","createdAt":"2026-01-01","targets":["birdness","extra"],
             "artifacts":{"birdness":"b.kmodel"},"hashes":{"birdness":"ab"},"generationID":"g",
             "verifiedArchiveSHA256":"cd","signedReleaseManifest":"QV1.a.b","localIntegrityScope":"test-or-probe"})",
         full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = readReleaseManifest(c.json);
        ASSERT_TRUE(m) << m.error().description();
        EXPECT_EQ(*m, c.expected);
    }
    // An array wrapping an otherwise valid manifest fails, as does text that is not JSON.
    EXPECT_FALSE(readReleaseManifest(R"([{"run":"r7"}])"));
    EXPECT_FALSE(readReleaseManifest("not json"));
}

TEST(ModelPackFilesTest, WrittenFilesAreOneSortedLineWithEscapedSlashes) {
    // The three fields come out as generation_id, manifest and manifest_sha256 in sorted key
    // order, with '/' escaped as '\/' and a closing newline.
    auto pointer = writeActiveReleasePointer({"generation-1", "r7--generation-1/manifest.json", std::string(64, 'a')});
    ASSERT_TRUE(pointer);
    EXPECT_EQ(*pointer, "{\"generation_id\":\"generation-1\",\"manifest\":\"r7--generation-1\\/manifest.json\","
                        "\"manifest_sha256\":\"" + std::string(64, 'a') + "\"}\n");
    // The written pointer reads back through the reader the registry uses.
    auto read = readManifestPointer(*pointer);
    ASSERT_TRUE(read);
    // The escaped slash reads back as a plain '/'.
    EXPECT_EQ(read->manifest, "r7--generation-1/manifest.json");

    // Fields set to nullopt are left out of the written JSON. Keys come out sorted, while the
    // targets array keeps its given order.
    ActivationManifest manifest{.releaseID = "r7",
                                .generationID = "generation-1",
                                .targets = {"birdness", "subject", "head", "eye"},
                                .models = {{"birdness", "b/x.kmodel"}},
                                .modelSHA256 = {{"birdness", "ab"}},
                                .verifiedArchiveSHA256 = std::nullopt,
                                .signedReleaseManifest = std::nullopt,
                                .localIntegrityScope = "test-or-probe"};
    auto bytes = writeActivationManifest(manifest);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              R"({"generation_id":"generation-1","local_integrity_scope":"test-or-probe","model_sha256":{"birdness":"ab"},)"
              R"("models":{"birdness":"b\/x.kmodel"},"release_id":"r7","targets":["birdness","subject","head","eye"]})"
              "\n");
    // Reading the output back gives the same ids and model map, and the absent signed manifest
    // stays absent.
    auto back = readReleaseManifest(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->releaseID, "r7");
    EXPECT_EQ(back->generationID, "generation-1");
    EXPECT_EQ(back->models, (StringMap{{"birdness", "b/x.kmodel"}}));
    EXPECT_FALSE(back->signedReleaseManifest);
}

}  // namespace
}  // namespace model_pack_files_test
}  // namespace kelvora::ModelPackFiles
