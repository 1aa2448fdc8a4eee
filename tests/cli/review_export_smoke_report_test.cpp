// The smoke test's report as the command line's report output writes it,
// its decoding, the verdict and the error texts.

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/report_output.h"
#include "cli/review_export_smoke/import_review_export_smoke_report.h"
#include "engine/review/import_service.h"

namespace kelvora {
namespace review_export_smoke_report_test {
namespace {

using namespace ImportReviewExportSmoke;
using Case = ImportReviewExportSmokeError::Case;

// The sample has one keeper with a score and rank and one without, so the encoding of absent
// optionals is covered. Its verdict is computed from the copy summary, restored and unchanged
// flags, and review warnings, not written by hand.
ImportReviewExportSmokeSummary sample() {
    ImportReviewExportSmokeSummary s;
    s.appVersion = "v0.2.449 (524)";
    s.sourcePath = "/card";
    s.destinationPath = "/out";
    s.scannedPhotoCount = 3;
    s.reviewGroupCount = 2;
    s.keeperCount = 2;
    s.selectedKeepers = {
        {.filename = "IMG_1.jpg",
         .sourcePath = "/card/IMG_1.jpg",
         .destinationPath = "/out/IMG_1.jpg",
         .rating = 5,
         .picked = true,
         .groupTitle = "Burst 1",
         .groupKind = "Burst",
         .aiScore = 72.5,
         .aiRank = 1,
         .copiedSHA256 = std::string(64, 'a')},
        // No score and no rank: the keys are left out.
        {.filename = "IMG_3.jpg",
         .sourcePath = "/card/IMG_3.jpg",
         .destinationPath = "/out/IMG_3.jpg",
         .rating = 5,
         .picked = true,
         .groupTitle = "Single 2",
         .groupKind = "Single",
         .aiScore = std::nullopt,
         .aiRank = std::nullopt,
         .copiedSHA256 = std::string(64, 'b')},
    };
    // The absent export blocker must leave its key out of the report entirely.
    s.reviewExport = {.totalPhotos = 3,
                      .reviewGroups = 2,
                      .keepers = 2,
                      .unreviewedGroups = 0,
                      .reviewedGroups = 2,
                      .groupsWithWarnings = 0,
                      .aiCompleteness = "2/3",
                      .destination = "/out",
                      .exportBlocker = std::nullopt,
                      .warnings = {"1 photo missing current AI"}};
    s.copy = {.copiedOriginals = 2,
              .verifiedOriginals = 2,
              .copiedSidecars = 0,
              .sidecarsWritten = 2,
              .totalBytes = 1234,
              .failures = {},
              .wasCancelled = false,
              .isSuccess = true};
    // The encoded restore object also gains a grouping algorithm version and a schema version,
    // which the summary does not set here.
    s.restore = {.stateRecordsWritten = 2, .stateRecordsRestored = 2, .restored = true};
    // Equal before and after hashes go with sourceUnchanged being true.
    s.sourceHashBefore = s.sourceHashAfter = std::string(64, 'c');
    s.sourceUnchanged = true;
    s.verdict = verdict(s.copy, true, true, s.reviewExport.warnings);
    return s;
}

// What the report output prints on standard output.
std::string printed(const ImportReviewExportSmokeSummary& s) {
    std::ostringstream out;
    EXPECT_TRUE(DoviSelvaneCommandLine::writeReport(toJson(s), std::nullopt, false, out));
    return out.str();
}

// The golden text pins the exact printed form. Keys are sorted at every depth, with two-space
// indentation and " : " separators. Slashes are escaped as "\/", and the text ends with one
// trailing newline. Optional values that are absent are left out rather than written as null.
TEST(SmokeReport, GoldenReportHasSortedKeysAndLeavesAbsentValuesOut) {
    const std::string expected = R"json({
  "app_version" : "v0.2.449 (524)",
  "copy" : {
    "copied_originals" : 2,
    "copied_sidecars" : 0,
    "failures" : [],
    "is_success" : true,
    "sidecars_written" : 2,
    "total_bytes" : 1234,
    "verified_originals" : 2,
    "was_cancelled" : false
  },
  "destination_path" : "\/out",
  "keeper_count" : 2,
  "mode" : "installed_review_export_copy_smoke",
  "restore" : {
    "grouping_algorithm_version" : "import-burst-review-v2",
    "restored" : true,
    "schema_version" : 2,
    "state_records_restored" : 2,
    "state_records_written" : 2
  },
  "review_export" : {
    "ai_completeness" : "2\/3",
    "destination" : "\/out",
    "groups_with_warnings" : 0,
    "keepers" : 2,
    "review_groups" : 2,
    "reviewed_groups" : 2,
    "total_photos" : 3,
    "unreviewed_groups" : 0,
    "warnings" : [
      "1 photo missing current AI"
    ]
  },
  "review_group_count" : 2,
  "scanned_photo_count" : 3,
  "selected_keepers" : [
    {
      "ai_rank" : 1,
      "ai_score" : 72.5,
      "copied_sha256" : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "destination_path" : "\/out\/IMG_1.jpg",
      "filename" : "IMG_1.jpg",
      "group_kind" : "Burst",
      "group_title" : "Burst 1",
      "picked" : true,
      "rating" : 5,
      "source_path" : "\/card\/IMG_1.jpg"
    },
    {
      "copied_sha256" : "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "destination_path" : "\/out\/IMG_3.jpg",
      "filename" : "IMG_3.jpg",
      "group_kind" : "Single",
      "group_title" : "Single 2",
      "picked" : true,
      "rating" : 5,
      "source_path" : "\/card\/IMG_3.jpg"
    }
  ],
  "source_hash_after" : "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
  "source_hash_before" : "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
  "source_path" : "\/card",
  "source_unchanged" : true,
  "verdict" : {
    "blocking_issues" : [],
    "passed" : true,
    "warnings" : [
      "1 photo missing current AI"
    ]
  }
}
)json";
    const auto text = printed(sample());
    // Comparing the parsed values first gives a readable content difference before the byte-exact
    // comparison that follows.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(expected));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find("export_blocker"), std::string::npos);
    // These ordering checks hold only if the top-level keys are printed in sorted order.
    EXPECT_LT(text.find("\"app_version\""), text.find("\"copy\""));
    EXPECT_LT(text.find("\"source_unchanged\""), text.find("\"verdict\""));
}

// Setting a copy failure and an export blocker makes the round trip cover fields that the sample
// leaves empty. Removing any listed key, or a keeper's hash, must make decoding fail rather than
// fill in a default.
TEST(SmokeReport, DecodesWhatItEncodesAndRequiresEveryKey) {
    auto s = sample();
    s.copy.failures = {{.filename = "IMG_1.jpg", .message = "differs"}};
    s.reviewExport.exportBlocker = "blocked";
    EXPECT_EQ(fromJson(toJson(s)).value(), s);

    for (const char* key : {"app_version", "verdict", "selected_keepers", "copy"}) {
        SCOPED_TRACE(key);
        auto object = toJson(s);
        object.erase(key);
        EXPECT_FALSE(fromJson(object));
    }
    auto keeperWithoutHash = toJson(s);
    keeperWithoutHash["selected_keepers"][0].erase("copied_sha256");
    EXPECT_FALSE(fromJson(keeperWithoutHash));
}

// Blocking issues come in a fixed order: copy, then restore, then source hash. Cancellation and
// copy failures both produce the single copy_failed issue. Warnings pass through unchanged and
// never affect `passed`.
TEST(SmokeReport, VerdictListsTheBlockingIssuesInOrder) {
    struct Row {
        bool cancelled, failure, restored, unchanged;
        std::vector<std::string> issues;
    };
    const std::vector<Row> rows = {
        {false, false, true, true, {}},
        {false, true, true, true, {"copy_failed"}},
        {true, false, true, true, {"copy_failed"}},
        {true, true, false, false, {"copy_failed", "review_state_restore_failed", "source_hash_changed"}},
        {false, false, false, true, {"review_state_restore_failed"}},
        {false, false, true, false, {"source_hash_changed"}},
    };
    for (const auto& row : rows) {
        ImportCopySummary copy;
        copy.wasCancelled = row.cancelled;
        if (row.failure) copy.failures.push_back({"IMG_1.jpg", "differs"});
        const auto smokeCopy = smokeCopySummary(copy);
        // smokeCopySummary derives isSuccess: true only when the copy was neither cancelled nor
        // had failures.
        EXPECT_EQ(smokeCopy.isSuccess, !row.cancelled && !row.failure);
        const auto v = verdict(smokeCopy, row.restored, row.unchanged, {"1 group not reviewed"});
        EXPECT_EQ(v.blockingIssues, row.issues);
        EXPECT_EQ(v.passed, row.issues.empty());
        EXPECT_EQ(v.warnings, std::vector<std::string>{"1 group not reviewed"});  // warnings never fail
    }
}

// Most cases put their detail after a fixed lead-in. exportBlocked wraps its message in a
// sentence, noKeeperCandidates ignores its empty detail, and service passes its message through
// verbatim.
TEST(SmokeReport, ErrorTexts) {
    const std::vector<std::pair<ImportReviewExportSmokeError, std::string>> rows = {
        {{Case::sourceNotFound, "/card"}, "Source does not exist: /card"},
        {{Case::destinationInsideSource, "/card/out"}, "Destination is inside the source: /card/out"},
        {{Case::noSupportedPhotos, "/card"}, "No supported photos found in /card."},
        {{Case::identityChanged, "/card/IMG_1.jpg"}, "Photo identity changed during installed inference: /card/IMG_1.jpg"},
        {{Case::exportBlocked, "No keepers to export."}, "Review & Export smoke was blocked: No keepers to export."},
        {{Case::copiedFileMissing, "/out/IMG_1.jpg"}, "Copied file missing: /out/IMG_1.jpg"},
        {{Case::noKeeperCandidates, ""}, "No keeper candidates could be selected."},
        {{Case::outputNotAllowed, "/card/r.json"}, "Report output is not allowed: /card/r.json"},
        {{Case::fullPreviewCacheInsideSource, "/card/c"}, "Full-preview cache folder is inside the source: /card/c"},
        {{Case::service, "Cannot read /card/x: Permission denied."}, "Cannot read /card/x: Permission denied."},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error.description(), text);
}

// Counts and failures carry over unchanged, including a byte total above the 32-bit range.
// isSuccess comes out false because there are failures. The destination path is dropped, so the
// encoded copy object has no destination_path key.
TEST(SmokeReport, CopySummaryCarriesCountsAndFailuresButNotTheDestination) {
    ImportCopySummary copy;
    copy.copiedOriginals = 1;
    copy.verifiedOriginals = 2;
    copy.copiedSidecars = 3;
    copy.sidecarsWritten = 4;
    copy.totalBytes = 5'000'000'000;
    copy.destinationPath = "/out";
    copy.failures = {{"IMG_1.jpg", "differs"}, {"IMG_2.jpg", "gone"}};
    const auto c = smokeCopySummary(copy);
    EXPECT_EQ(c.copiedOriginals, 1);
    EXPECT_EQ(c.verifiedOriginals, 2);
    EXPECT_EQ(c.copiedSidecars, 3);
    EXPECT_EQ(c.sidecarsWritten, 4);
    EXPECT_EQ(c.totalBytes, 5'000'000'000);
    ASSERT_EQ(c.failures.size(), 2u);
    EXPECT_EQ(c.failures[1].filename, "IMG_2.jpg");
    EXPECT_EQ(c.failures[1].message, "gone");
    EXPECT_FALSE(c.isSuccess);
    ImportReviewExportSmokeSummary s;
    s.copy = c;
    EXPECT_FALSE(toJson(s).at("copy").contains("destination_path"));
}

}  // namespace
}  // namespace review_export_smoke_report_test
}  // namespace kelvora
