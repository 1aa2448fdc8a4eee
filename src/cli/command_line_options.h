/*
 * Declares the request records and parsers for the eight command-line modes, plus the error value
 * they fail with. Each request struct starts from its member defaults, and its parser overwrites
 * only the fields whose options appear. `CommandLineResult` carries either the filled request or
 * the single `CommandLineError` that stopped the walk. The runners in command_line_runners.cpp
 * take these records as they are and check the paths a mode needs. `parseInteger` and `parseReal`
 * are the value readers for numeric options.
 */
#pragma once
// The option parsers of the eight command-line modes and their request
// records. A parser walks the argument list (without the program path, with
// the mode switch still in it), starting from the request's defaults; options
// are whole, exact, case-sensitive arguments and a value option takes the
// next argument whatever it looks like. The first fault ends the walk with a
// CommandLineError. Parsers are pure: they open no file and print nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/modelpacks/zuzazade_zidev_core_ml_compute_units.h"

namespace kelvora {

// A small value type that can only be built through its static factories, because the constructor
// is private. It keeps a kind and up to two texts, and `description()` turns them into the printed
// message.
class CommandLineError {
public:
    // Each enumerator has exactly one factory of the same name. The last three carry no option
    // text at all.
    enum class Kind {
        missingValue,
        invalidInteger,
        invalidNumber,
        invalidValue,
        unknownArgument,
        missingSource,
        missingPhoto,
        missingOutput,
    };

    // The option name goes into `first_`, and `second_` stays empty because no value followed it.
    static CommandLineError missingValue(std::string option) { return {Kind::missingValue, std::move(option), {}}; }
    static CommandLineError invalidInteger(std::string option, std::string value) {
        return {Kind::invalidInteger, std::move(option), std::move(value)};
    }
    static CommandLineError invalidNumber(std::string option, std::string value) {
        return {Kind::invalidNumber, std::move(option), std::move(value)};
    }
    static CommandLineError invalidValue(std::string option, std::string value) {
        return {Kind::invalidValue, std::move(option), std::move(value)};
    }
    static CommandLineError unknownArgument(std::string argument) {
        return {Kind::unknownArgument, std::move(argument), {}};
    }
    static CommandLineError missingSource() { return {Kind::missingSource, {}, {}}; }
    static CommandLineError missingPhoto() { return {Kind::missingPhoto, {}, {}}; }
    static CommandLineError missingOutput() { return {Kind::missingOutput, {}, {}}; }

    Kind kind() const { return kind_; }
    // The message the dispatcher prints after "Error: ".
    std::string description() const;
    // The defaulted comparison checks the kind and both texts, so a test can compare a parse
    // result with an expected factory-built error.
    bool operator==(const CommandLineError&) const = default;

private:
    CommandLineError(Kind kind, std::string first, std::string second)
        : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
    Kind kind_;
    // Holds the option or the unknown argument, and is empty for the three missing-path kinds.
    std::string first_;
    // Holds the rejected value text. Only the three invalid-value kinds set it.
    std::string second_;
};

// The parsers return this, and its error side never holds more than one fault.
template <class T> using CommandLineResult = std::expected<T, CommandLineError>;

enum class ImportPipelineProbeRawPreviewMode { thumbnail, fullPreview };
enum class ImportOpenedBurstProbeLeftOutMode { autoMode, expanded, collapsed };
enum class ImportOpenedBurstProbeScoreLockedMode { windowed, all };

// Raw values: "thumbnail", "full-preview"; "auto", "expanded", "collapsed";
// "windowed", "all".
std::string_view toString(ImportPipelineProbeRawPreviewMode mode);
std::string_view toString(ImportOpenedBurstProbeLeftOutMode mode);
std::string_view toString(ImportOpenedBurstProbeScoreLockedMode mode);

// Each limit stays empty unless its option was given. The runner passes the whole struct unchanged
// into the QA probe options.
struct DoviImportQAProbeThresholds {
    std::optional<double> maxPipelineSecondsPerPhoto;
    std::optional<double> maxColdDecodeSecondsPerPhoto;
    std::optional<double> maxNavigationSecondsPerPhoto;
    std::optional<double> maxAISecondsPerPhoto;
    std::optional<double> maxAIFailureRate;
    std::optional<double> maxRawPreviewFailureRate;
    std::optional<double> maxNavigationMissRate;
    bool operator==(const DoviImportQAProbeThresholds&) const = default;
};

namespace DoviSelvaneCommandLine {

using Path = std::filesystem::path;

// `rootURLs` may hold several roots. `minimumPhotos` starts at 1, and parsing keeps any integer as
// given.
struct ImportSourceDiscoveryRequest {
    std::vector<Path> rootURLs;
    std::optional<Path> outputURL;
    std::int64_t minimumPhotos = 1;
    bool quiet = false;
    bool operator==(const ImportSourceDiscoveryRequest&) const = default;
};

// Both paths are optional here, so a record built elsewhere can lack them. The drill runner then
// refuses a missing photo before a missing output.
struct ZuzazadeZidevPhase1RuntimeDrillRequest {
    std::optional<Path> photoURL;
    std::optional<Path> outputURL;
    bool operator==(const ZuzazadeZidevPhase1RuntimeDrillRequest&) const = default;
};

struct ImportAIVerifiedFeedbackV2ExportRequest {
    std::optional<Path> outputURL;
    bool quiet = false;
    bool operator==(const ImportAIVerifiedFeedbackV2ExportRequest&) const = default;
};

// `limit` is empty by default, while `offset` 0, `concurrency` 4 and no warm-up passes apply
// unless their options override them.
struct ImportAIProbeRequest {
    std::optional<Path> sourceURL;
    std::optional<Path> outputURL;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    bool force = false;
    std::int64_t concurrency = 4;
    bool includeItems = false;
    std::optional<Path> fullPreviewCacheURL;
    ZuzazadeZidevCoreMLComputeUnits computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
    std::int64_t warmupPasses = 0;
    bool quiet = false;
    bool operator==(const ImportAIProbeRequest&) const = default;
};

// `rawPreviewMode` defaults to thumbnail, and its raw values are the ones listed above `toString`.
struct ImportPipelineProbeRequest {
    std::optional<Path> sourceURL;
    std::optional<Path> outputURL;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    std::int64_t navigationWindow = 24;
    std::int64_t maxPixelSize = 1800;
    std::optional<double> cacheLimitGB;
    std::optional<Path> fullPreviewCacheURL;
    ImportPipelineProbeRawPreviewMode rawPreviewMode = ImportPipelineProbeRawPreviewMode::thumbnail;
    bool includeItems = false;
    bool quiet = false;
    bool operator==(const ImportPipelineProbeRequest&) const = default;
};

struct ImportOpenedBurstProbeRequest {
    std::optional<Path> sourceURL;
    std::optional<Path> outputURL;
    std::optional<std::int64_t> burstIndex;
    std::int64_t maxPixelSize = 320;
    std::int64_t viewportItems = 36;
    std::int64_t scrollStepItems = 12;
    std::int64_t scrollSteps = 60;
    std::int64_t listRepeatCount = 100;
    ImportOpenedBurstProbeLeftOutMode leftOutMode = ImportOpenedBurstProbeLeftOutMode::autoMode;
    ImportOpenedBurstProbeScoreLockedMode scoreLockedMode = ImportOpenedBurstProbeScoreLockedMode::windowed;
    std::optional<double> cacheLimitGB;
    std::optional<Path> fullPreviewCacheURL;
    bool includeWindows = false;
    bool quiet = false;
    bool operator==(const ImportOpenedBurstProbeRequest&) const = default;
};

// `includeControls` is the only flag in these records that defaults to true. The two limits, 24
// pipeline photos and 8 AI photos, are separate counts.
struct DoviImportQAProbeRequest {
    std::optional<Path> sourceURL;
    std::optional<Path> outputURL;
    std::int64_t pipelineLimit = 24;
    std::int64_t aiLimit = 8;
    std::int64_t offset = 0;
    std::int64_t navigationWindow = 24;
    std::int64_t maxPixelSize = 1800;
    std::optional<double> cacheLimitGB;
    std::optional<Path> fullPreviewCacheURL;
    bool forceAI = false;
    std::int64_t concurrency = 4;
    bool includeItems = false;
    bool includeControls = true;
    DoviImportQAProbeThresholds thresholds;
    bool quiet = false;
    bool operator==(const DoviImportQAProbeRequest&) const = default;
};

// `destinationURL` is optional here, but the smoke runner refuses a request without it, right
// after the source check.
struct ImportReviewExportSmokeRequest {
    std::optional<Path> sourceURL;
    std::optional<Path> destinationURL;
    std::optional<Path> outputURL;
    std::int64_t aiLimit = 4;
    std::int64_t keeperCount = 2;
    std::int64_t offset = 0;
    bool forceAI = false;
    std::int64_t concurrency = 2;
    std::optional<Path> fullPreviewCacheURL;
    bool quiet = false;
    bool operator==(const ImportReviewExportSmokeRequest&) const = default;
};

using Arguments = std::vector<std::string>;

// Each parser takes the full argument list, including the mode switch, and starts from the
// matching record's defaults.
CommandLineResult<ImportSourceDiscoveryRequest> parseImportSourceDiscovery(const Arguments& arguments);
CommandLineResult<ZuzazadeZidevPhase1RuntimeDrillRequest> parseZuzazadeZidevPhase1RuntimeDrill(
    const Arguments& arguments);
CommandLineResult<ImportAIVerifiedFeedbackV2ExportRequest> parseImportAIVerifiedFeedbackV2Export(
    const Arguments& arguments);
CommandLineResult<ImportAIProbeRequest> parseImportAIProbe(const Arguments& arguments);
CommandLineResult<ImportPipelineProbeRequest> parseImportPipelineProbe(const Arguments& arguments);
CommandLineResult<ImportOpenedBurstProbeRequest> parseImportOpenedBurstProbe(const Arguments& arguments);
CommandLineResult<DoviImportQAProbeRequest> parseImportQAProbe(const Arguments& arguments);
CommandLineResult<ImportReviewExportSmokeRequest> parseImportReviewExportSmoke(const Arguments& arguments);

// Integers: an optional sign and ASCII digits only, fitting a signed 64-bit
// integer. Reals: the C locale's strtod over the whole value, no leading
// white space. None on any other text.
std::optional<std::int64_t> parseInteger(std::string_view text);
// Because strtod must consume the whole text, "1.5x" gives none, while "1e3" gives 1000.
std::optional<double> parseReal(std::string_view text);

}  // namespace DoviSelvaneCommandLine
}  // namespace kelvora
