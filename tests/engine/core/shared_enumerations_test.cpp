/*
 * Tests the string and JSON forms of the shared enumerations through EnumStrings, toString,
 * fromString, decodeEnum and allCases, plus the object-key helpers requiredEnum and optionalEnum.
 * expectStrings is the core check. It walks each case by underlying value and needs an exact,
 * case- and blank-sensitive match both ways. An unknown string must give a dataCorrupted error and
 * a non-string JSON value a typeMismatch error. The other tests cover the exceptions:
 * SelvaneMode's own strings, the allCases list that leaves out averageAIScore, older
 * analysis-status strings that only decodeEnum accepts, and derived helpers such as matchingBucket
 * and isFailure.
 */
#include "engine/core/shared_enumerations.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace shared_enumerations_test {
namespace {

// Checks an enumeration's string forms in declaration order (the underlying
// values 0..N-1), the exact conversions both ways and the JSON coding.
template <class E> void expectStrings(const std::vector<std::string>& expected) {
    SCOPED_TRACE(std::string(EnumStrings<E>::typeName));
    ASSERT_EQ(EnumStrings<E>::cases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A case that is reordered or renumbered fails here, because its index no longer matches
        // its expected string.
        const auto value = static_cast<E>(i);
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(toString(value), expected[i]);
        EXPECT_EQ(fromString<E>(expected[i]), value);
        EXPECT_EQ(decodeEnum<E>(nlohmann::json(expected[i])), value);
        // Letter case and surrounding blanks matter.
        std::string upper = expected[i];
        // Upper-casing only the first character gives a near miss, such as Cull for cull, which
        // must be rejected both by fromString and by decodeEnum.
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        EXPECT_FALSE(fromString<E>(upper));
        EXPECT_FALSE(fromString<E>(" " + expected[i]));
        EXPECT_FALSE(fromString<E>(expected[i] + " "));
        auto bad = decodeEnum<E>(nlohmann::json(upper));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, EnumDecodingError::Kind::dataCorrupted);
    }
    EXPECT_FALSE(fromString<E>(""));
    // Number, null, array and boolean each give typeMismatch rather than dataCorrupted.
    for (const nlohmann::json& notString : {nlohmann::json(1), nlohmann::json(nullptr), nlohmann::json::array(),
                                            nlohmann::json(true)}) {
        auto bad = decodeEnum<E>(notString);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, EnumDecodingError::Kind::typeMismatch);
    }
}

// Collects the string of each value in allCases order, which may differ from the order of
// EnumStrings::cases.
template <class E> std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (E e : allCases<E>()) out.emplace_back(toString(e));
    return out;
}

TEST(SharedEnumerationsTest, StringFormsInDeclarationOrder) {
    // SelvaneMode's strings differ from its case names: cull is pickReject and import is
    // importCull.
    expectStrings<SelvaneMode>({"cull", "classify", "import"});
    expectStrings<MediaScope>({"videos", "photos", "raw", "all"});
    expectStrings<ImportStackStripPlacement>({"bottom", "left"});
    expectStrings<ImportPrimaryAIPanelPlacement>({"left", "right"});
    expectStrings<ImportSortOrder>({"captureDate", "filename", "rating", "aiScore"});
    expectStrings<ImportPhotoSortOrder>({"captureDate", "filename", "rating", "aiScore"});
    expectStrings<ImportBurstSortOrder>({"captureDate", "burstSize", "rating", "aiScore", "averageAIScore", "filename"});
    expectStrings<ImportFilter>(
        {"culling", "needsReview", "reviewed", "aiTop", "aiCandidates", "aiPending", "all", "keepers", "rejects"});
    expectStrings<ImportBurstTypeFilter>(
        {"all", "bestBursts", "aboveAverage", "belowAverage", "worstBursts", "needsAI", "noBirdSignal"});
    expectStrings<ImportBurstPhotoFilter>({"top1", "top3", "top5", "top5Percent", "top10Percent", "aboveAverage",
                                           "belowAverage", "worstPhotos"});
    expectStrings<ImportBestShotsLimit>({"top1", "top3", "top5", "top5Percent", "top10Percent"});
    expectStrings<ImportBestShotsSortOrder>({"burstAndScore", "score"});
    expectStrings<ImportAIAnalysisStatus>({"pending", "processing", "complete", "degraded", "retryableFailure",
                                           "permanentFailure", "skippedByPolicy"});
    expectStrings<ImportAIAnalysisStage>({"preview", "birdness", "subject", "head", "eye"});
    expectStrings<ImportAIStageFailureKind>({"previewUnavailable", "unreadableImage", "missingModel",
                                             "integrityMismatch", "modelLoad", "inference", "transientIO",
                                             "cancelled", "upstreamUnavailable", "unknown"});
    expectStrings<ImportAIStageFallbackKind>(
        {"saliency", "cpuCompute", "thumbnailPreview", "rawOtherImage", "rawPreviewImage"});
    expectStrings<ImportAISuggestionStatus>({"notSuggested", "lowConfidence", "keeperCandidate", "strongCandidate"});
    expectStrings<ImportAIFacingDirection>({"left", "right", "unknown"});
    expectStrings<ImportAIFeedbackEnvironment>({"prod", "dev", "test", "probe", "legacy"});
    expectStrings<ImportBurstTriageBucket>(
        {"needsAI", "noBirdSignal", "bestBursts", "aboveAverage", "belowAverage", "worstBursts"});
}

TEST(SharedEnumerationsTest, SelvaneModeUsesItsOwnStrings) {
    EXPECT_EQ(fromString<SelvaneMode>("import"), SelvaneMode::importCull);
    EXPECT_EQ(fromString<SelvaneMode>("cull"), SelvaneMode::pickReject);
    EXPECT_FALSE(fromString<SelvaneMode>("importCull"));
    EXPECT_FALSE(fromString<SelvaneMode>("pickReject"));
}

TEST(SharedEnumerationsTest, AllCasesFollowDeclarationOrderExceptBurstSortOrder) {
    // allCases for ImportBurstSortOrder leaves out averageAIScore, yet fromString still reads that
    // string.
    EXPECT_EQ(listed<ImportBurstSortOrder>(),
              (std::vector<std::string>{"captureDate", "burstSize", "rating", "aiScore", "filename"}));
    EXPECT_EQ(fromString<ImportBurstSortOrder>("averageAIScore"), ImportBurstSortOrder::averageAIScore);
    EXPECT_EQ(listed<ImportAIFeedbackEnvironment>(),
              (std::vector<std::string>{"prod", "dev", "test", "probe", "legacy"}));
    EXPECT_EQ(listed<SelvaneMode>(), (std::vector<std::string>{"cull", "classify", "import"}));
    EXPECT_EQ(listed<ImportBurstTriageBucket>(), (std::vector<std::string>{"needsAI", "noBirdSignal", "bestBursts",
                                                                           "aboveAverage", "belowAverage",
                                                                           "worstBursts"}));
    // Checked at compile time: the two filters satisfy ListedStringEnum, while the analysis status
    // and facing direction do not.
    static_assert(ListedStringEnum<ImportFilter> && ListedStringEnum<ImportBurstTypeFilter>);
    static_assert(!ListedStringEnum<ImportAIAnalysisStatus> && !ListedStringEnum<ImportAIFacingDirection>);
}

TEST(SharedEnumerationsTest, SortOrderStringsReadAcrossBothSortEnumerations) {
    // Each ImportSortOrder string parses as the ImportPhotoSortOrder case with the same underlying
    // value, so the two enumerations share both strings and order.
    for (ImportSortOrder order : allCases<ImportSortOrder>()) {
        auto photo = fromString<ImportPhotoSortOrder>(toString(order));
        ASSERT_TRUE(photo);
        EXPECT_EQ(static_cast<int>(*photo), static_cast<int>(order));
    }
}

TEST(SharedEnumerationsTest, AnalysisStatusReadsOlderStringsAndWritesCurrentOnes) {
    // decodeEnum accepts done, failed and skipped as older forms, while toString writes the
    // current names. A decoded status therefore re-encodes in its current form, and failed becomes
    // retryableFailure.
    const std::vector<std::pair<std::string, ImportAIAnalysisStatus>> older{
        {"done", ImportAIAnalysisStatus::complete},
        {"failed", ImportAIAnalysisStatus::retryableFailure},
        {"skipped", ImportAIAnalysisStatus::skippedByPolicy},
    };
    for (const auto& [string, status] : older) {
        SCOPED_TRACE(string);
        auto decoded = decodeEnum<ImportAIAnalysisStatus>(nlohmann::json(string));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, status);
        EXPECT_NE(toString(*decoded), string);
        // Construction from a string knows only the current forms.
        EXPECT_FALSE(fromString<ImportAIAnalysisStatus>(string));
    }
    EXPECT_EQ(toString(*decodeEnum<ImportAIAnalysisStatus>(nlohmann::json("failed"))), "retryableFailure");

    // Older forms must match exactly, like current ones, and the error description names the type
    // and the unknown string.
    for (std::string bad : {"Done", "FAILED", "Skipped", " done", "finished"}) {
        SCOPED_TRACE(bad);
        auto decoded = decodeEnum<ImportAIAnalysisStatus>(nlohmann::json(bad));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, EnumDecodingError::Kind::dataCorrupted);
        EXPECT_EQ(decoded.error().description(), "Unknown ImportAIAnalysisStatus: " + bad);
    }
    // Older strings belong to the status only.
    EXPECT_FALSE(decodeEnum<ImportAISuggestionStatus>(nlohmann::json("done")));
}

TEST(SharedEnumerationsTest, ComputedValues) {
    for (ImportBurstTypeFilter filter : allCases<ImportBurstTypeFilter>()) {
        SCOPED_TRACE(std::string(toString(filter)));
        // matchingBucket gives the triage bucket whose string equals the filter's string, and
        // nothing for all.
        auto bucket = matchingBucket(filter);
        if (filter == ImportBurstTypeFilter::all) {
            EXPECT_FALSE(bucket);
        } else {
            ASSERT_TRUE(bucket);
            EXPECT_EQ(toString(*bucket), toString(filter));
        }
    }
    const std::vector<ImportAIAnalysisStatus> failures{ImportAIAnalysisStatus::retryableFailure,
                                                       ImportAIAnalysisStatus::permanentFailure};
    for (const auto& c : EnumStrings<ImportAIAnalysisStatus>::cases) {
        SCOPED_TRACE(std::string(c.string));
        // isFailure must be true for exactly retryableFailure and permanentFailure, checked
        // against every case.
        EXPECT_EQ(isFailure(c.value), std::ranges::find(failures, c.value) != failures.end());
    }
    auto visible = importFilterVisibleCases();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], ImportFilter::all);
}

TEST(SharedEnumerationsTest, ObjectKeyHelpers) {
    // A present key with an unknown string fails both helpers. optionalEnum gives nullopt for a
    // missing or null key, while requiredEnum fails on both. A non-string value and a non-object
    // container fail as well.
    const auto object = nlohmann::json::parse(R"({"mode":"import","bad":"Import","num":3,"nil":null})");
    EXPECT_EQ(requiredEnum<SelvaneMode>(object, "mode"), SelvaneMode::importCull);
    EXPECT_EQ(optionalEnum<SelvaneMode>(object, "mode").value(), std::optional(SelvaneMode::importCull));
    EXPECT_EQ(optionalEnum<SelvaneMode>(object, "missing").value(), std::nullopt);
    EXPECT_EQ(optionalEnum<SelvaneMode>(object, "nil").value(), std::nullopt);

    EXPECT_EQ(requiredEnum<SelvaneMode>(object, "missing").error().description(),
              "The required key \"missing\" is missing.");
    EXPECT_FALSE(requiredEnum<SelvaneMode>(object, "nil"));
    EXPECT_EQ(requiredEnum<SelvaneMode>(object, "bad").error().description(), "Unknown SelvaneMode: Import");
    EXPECT_EQ(optionalEnum<SelvaneMode>(object, "num").error().description(), "The value of \"num\" is not a string.");
    EXPECT_FALSE(requiredEnum<SelvaneMode>(nlohmann::json::array(), "mode"));
}

}  // namespace
}  // namespace shared_enumerations_test
}  // namespace kelvora
