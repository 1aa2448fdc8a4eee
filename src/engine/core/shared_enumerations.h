#pragma once
// The closed enumerations shared by the settings record, the import workspace,
// the analysis records, the runtime storage and decision feedback. Each case has
// one exact string form (see enum_strings.h for the conversions); enumerations
// with `allCases` list their cases in declaration order.

#include <array>
#include <optional>
#include <span>

#include "engine/core/enum_strings.h"
#include "engine/core/import_burst_triage_bucket.h"

namespace kelvora {

// Settings field `mode`.
enum class SelvaneMode { pickReject, classify, importCull };

template <> struct EnumStrings<SelvaneMode> {
    using E = SelvaneMode;
    static constexpr std::string_view typeName = "SelvaneMode";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::pickReject, "cull"},
        {E::classify, "classify"},
        {E::importCull, "import"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Settings field `mediaScope`.
enum class MediaScope { videos, photos, raw, all };

template <> struct EnumStrings<MediaScope> {
    using E = MediaScope;
    static constexpr std::string_view typeName = "MediaScope";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::videos, "videos"},
        {E::photos, "photos"},
        {E::raw, "raw"},
        {E::all, "all"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Side of the full-screen viewer holding the moment strip.
enum class ImportStackStripPlacement { bottom, left };

template <> struct EnumStrings<ImportStackStripPlacement> {
    using E = ImportStackStripPlacement;
    static constexpr std::string_view typeName = "ImportStackStripPlacement";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::bottom, "bottom"},
        {E::left, "left"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Side of primary photo review holding the AI panel.
enum class ImportPrimaryAIPanelPlacement { left, right };

template <> struct EnumStrings<ImportPrimaryAIPanelPlacement> {
    using E = ImportPrimaryAIPanelPlacement;
    static constexpr std::string_view typeName = "ImportPrimaryAIPanelPlacement";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::left, "left"},
        {E::right, "right"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Crop mode of the rail thumbnails: plain, or cropped to the subject, the
// head or the eye.
enum class ImportEyeCheckMode { off, subject, quick, full };

template <> struct EnumStrings<ImportEyeCheckMode> {
    using E = ImportEyeCheckMode;
    static constexpr std::string_view typeName = "ImportEyeCheckMode";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::off, "off"},
        {E::subject, "subject"},
        {E::quick, "quick"},
        {E::full, "full"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Settings field `importSortOrder`; same strings as ImportPhotoSortOrder.
enum class ImportSortOrder { captureDate, filename, rating, aiScore };

template <> struct EnumStrings<ImportSortOrder> {
    using E = ImportSortOrder;
    static constexpr std::string_view typeName = "ImportSortOrder";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::captureDate, "captureDate"},
        {E::filename, "filename"},
        {E::rating, "rating"},
        {E::aiScore, "aiScore"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Photo order of the gallery and inside an opened burst.
enum class ImportPhotoSortOrder { captureDate, filename, rating, aiScore };

template <> struct EnumStrings<ImportPhotoSortOrder> {
    using E = ImportPhotoSortOrder;
    static constexpr std::string_view typeName = "ImportPhotoSortOrder";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::captureDate, "captureDate"},
        {E::filename, "filename"},
        {E::rating, "rating"},
        {E::aiScore, "aiScore"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Order of the burst list; `averageAIScore` is valid but not listed in allCases.
enum class ImportBurstSortOrder { captureDate, burstSize, rating, aiScore, averageAIScore, filename };

template <> struct EnumStrings<ImportBurstSortOrder> {
    using E = ImportBurstSortOrder;
    static constexpr std::string_view typeName = "ImportBurstSortOrder";
    static constexpr std::array<EnumCase<E>, 6> cases{{
        {E::captureDate, "captureDate"},
        {E::burstSize, "burstSize"},
        {E::rating, "rating"},
        {E::aiScore, "aiScore"},
        {E::averageAIScore, "averageAIScore"},
        {E::filename, "filename"},
    }};
    static constexpr std::array<E, 5> allCases{E::captureDate, E::burstSize, E::rating, E::aiScore, E::filename};
};

// The import view's photo filter (never stored).
enum class ImportFilter { culling, needsReview, reviewed, aiTop, aiCandidates, aiPending, all, keepers, rejects };

template <> struct EnumStrings<ImportFilter> {
    using E = ImportFilter;
    static constexpr std::string_view typeName = "ImportFilter";
    static constexpr std::array<EnumCase<E>, 9> cases{{
        {E::culling, "culling"},
        {E::needsReview, "needsReview"},
        {E::reviewed, "reviewed"},
        {E::aiTop, "aiTop"},
        {E::aiCandidates, "aiCandidates"},
        {E::aiPending, "aiPending"},
        {E::all, "all"},
        {E::keepers, "keepers"},
        {E::rejects, "rejects"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// One choice of the multi-choice burst-type filter (never stored).
enum class ImportBurstTypeFilter { all, bestBursts, aboveAverage, belowAverage, worstBursts, needsAI, noBirdSignal };

template <> struct EnumStrings<ImportBurstTypeFilter> {
    using E = ImportBurstTypeFilter;
    static constexpr std::string_view typeName = "ImportBurstTypeFilter";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::all, "all"},
        {E::bestBursts, "bestBursts"},
        {E::aboveAverage, "aboveAverage"},
        {E::belowAverage, "belowAverage"},
        {E::worstBursts, "worstBursts"},
        {E::needsAI, "needsAI"},
        {E::noBirdSignal, "noBirdSignal"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Single-choice photo filter inside an opened burst.
enum class ImportBurstPhotoFilter { top1, top3, top5, top5Percent, top10Percent, aboveAverage, belowAverage, worstPhotos };

template <> struct EnumStrings<ImportBurstPhotoFilter> {
    using E = ImportBurstPhotoFilter;
    static constexpr std::string_view typeName = "ImportBurstPhotoFilter";
    static constexpr std::array<EnumCase<E>, 8> cases{{
        {E::top1, "top1"},
        {E::top3, "top3"},
        {E::top5, "top5"},
        {E::top5Percent, "top5Percent"},
        {E::top10Percent, "top10Percent"},
        {E::aboveAverage, "aboveAverage"},
        {E::belowAverage, "belowAverage"},
        {E::worstPhotos, "worstPhotos"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// How many photos of each burst Best Shots takes.
enum class ImportBestShotsLimit { top1, top3, top5, top5Percent, top10Percent };

template <> struct EnumStrings<ImportBestShotsLimit> {
    using E = ImportBestShotsLimit;
    static constexpr std::string_view typeName = "ImportBestShotsLimit";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::top1, "top1"},
        {E::top3, "top3"},
        {E::top5, "top5"},
        {E::top5Percent, "top5Percent"},
        {E::top10Percent, "top10Percent"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Order of the Best Shots list.
enum class ImportBestShotsSortOrder { burstAndScore, score };

template <> struct EnumStrings<ImportBestShotsSortOrder> {
    using E = ImportBestShotsSortOrder;
    static constexpr std::string_view typeName = "ImportBestShotsSortOrder";
    static constexpr std::array<EnumCase<E>, 2> cases{{
        {E::burstAndScore, "burstAndScore"},
        {E::score, "score"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Status of an analysis; JSON decoding also reads "done", "failed" and "skipped".
enum class ImportAIAnalysisStatus { pending, processing, complete, degraded, retryableFailure, permanentFailure, skippedByPolicy };

template <> struct EnumStrings<ImportAIAnalysisStatus> {
    using E = ImportAIAnalysisStatus;
    static constexpr std::string_view typeName = "ImportAIAnalysisStatus";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::pending, "pending"},
        {E::processing, "processing"},
        {E::complete, "complete"},
        {E::degraded, "degraded"},
        {E::retryableFailure, "retryableFailure"},
        {E::permanentFailure, "permanentFailure"},
        {E::skippedByPolicy, "skippedByPolicy"},
    }};
    // Strings written by earlier versions; read, never written.
    static constexpr std::array<EnumCase<E>, 3> olderStrings{{
        {E::complete, "done"},
        {E::retryableFailure, "failed"},
        {E::skippedByPolicy, "skipped"},
    }};
};

// Stage of one stage execution.
enum class ImportAIAnalysisStage { preview, birdness, subject, head, eye };

template <> struct EnumStrings<ImportAIAnalysisStage> {
    using E = ImportAIAnalysisStage;
    static constexpr std::string_view typeName = "ImportAIAnalysisStage";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::preview, "preview"},
        {E::birdness, "birdness"},
        {E::subject, "subject"},
        {E::head, "head"},
        {E::eye, "eye"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// Why a stage failed.
enum class ImportAIStageFailureKind { previewUnavailable, unreadableImage, missingModel, integrityMismatch, modelLoad, inference, transientIO, cancelled, upstreamUnavailable, unknown };

template <> struct EnumStrings<ImportAIStageFailureKind> {
    using E = ImportAIStageFailureKind;
    static constexpr std::string_view typeName = "ImportAIStageFailureKind";
    static constexpr std::array<EnumCase<E>, 10> cases{{
        {E::previewUnavailable, "previewUnavailable"},
        {E::unreadableImage, "unreadableImage"},
        {E::missingModel, "missingModel"},
        {E::integrityMismatch, "integrityMismatch"},
        {E::modelLoad, "modelLoad"},
        {E::inference, "inference"},
        {E::transientIO, "transientIO"},
        {E::cancelled, "cancelled"},
        {E::upstreamUnavailable, "upstreamUnavailable"},
        {E::unknown, "unknown"},
    }};
};

// Which fallback a stage used.
enum class ImportAIStageFallbackKind { saliency, cpuCompute, thumbnailPreview, rawOtherImage, rawPreviewImage };

template <> struct EnumStrings<ImportAIStageFallbackKind> {
    using E = ImportAIStageFallbackKind;
    static constexpr std::string_view typeName = "ImportAIStageFallbackKind";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::saliency, "saliency"},
        {E::cpuCompute, "cpuCompute"},
        {E::thumbnailPreview, "thumbnailPreview"},
        {E::rawOtherImage, "rawOtherImage"},
        {E::rawPreviewImage, "rawPreviewImage"},
    }};
};

// Keeper suggestion of an analysis.
enum class ImportAISuggestionStatus { notSuggested, lowConfidence, keeperCandidate, strongCandidate };

template <> struct EnumStrings<ImportAISuggestionStatus> {
    using E = ImportAISuggestionStatus;
    static constexpr std::string_view typeName = "ImportAISuggestionStatus";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::notSuggested, "notSuggested"},
        {E::lowConfidence, "lowConfidence"},
        {E::keeperCandidate, "keeperCandidate"},
        {E::strongCandidate, "strongCandidate"},
    }};
};

// Which way the subject faces.
enum class ImportAIFacingDirection { left, right, unknown };

template <> struct EnumStrings<ImportAIFacingDirection> {
    using E = ImportAIFacingDirection;
    static constexpr std::string_view typeName = "ImportAIFacingDirection";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::left, "left"},
        {E::right, "right"},
        {E::unknown, "unknown"},
    }};
};

// The runtime environment a process runs in (legacy: events carried over from an older store).
enum class ImportAIFeedbackEnvironment { prod, dev, test, probe, legacy };

template <> struct EnumStrings<ImportAIFeedbackEnvironment> {
    using E = ImportAIFeedbackEnvironment;
    static constexpr std::string_view typeName = "ImportAIFeedbackEnvironment";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::prod, "prod"},
        {E::dev, "dev"},
        {E::test, "test"},
        {E::probe, "probe"},
        {E::legacy, "legacy"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};
// The triage bucket a burst-type filter selects: none for `all`, otherwise
// the bucket of the same name.
std::optional<ImportBurstTriageBucket> matchingBucket(ImportBurstTypeFilter filter);

// True for `retryableFailure` and `permanentFailure` only.
bool isFailure(ImportAIAnalysisStatus status);

// The photo filters the workspace offers: only `all`. A current filter outside
// this list is replaced with `all` when the import view normalises its state.
std::span<const ImportFilter> importFilterVisibleCases();

}  // namespace kelvora
