/*
 * Turns a mode's argument list into its request struct and describes parse errors. Each parse
 * function gives walk a table of named options built by small factory functions. walk feeds every
 * argument except the mode switch to a Walker and matches it by name. The matched option's lambda
 * then pulls its value through the Walker and stores it through a member pointer. The first
 * unknown argument or bad value ends the walk with a CommandLineError, and some modes then demand
 * fields the table left empty. Numbers are read by parseInteger and parseReal, which ignore the
 * process locale.
 */
#include "cli/command_line_options.h"

#include <locale.h>
#include <stdlib.h>

#include <functional>
#include <limits>

namespace kelvora {

// Both numeric kinds share one wording, so "--limit x" reads "--limit expects a valid number, got
// x".
std::string CommandLineError::description() const {
    switch (kind_) {
        case Kind::missingValue: return "Missing value for " + first_;
        case Kind::invalidInteger:
        case Kind::invalidNumber: return first_ + " expects a valid number, got " + second_;
        case Kind::invalidValue: return first_ + " has unsupported value " + second_;
        case Kind::unknownArgument: return "Unknown argument: " + first_;
        case Kind::missingSource: return "Missing --source PATH.";
        case Kind::missingPhoto: return "Missing --photo PATH.";
        case Kind::missingOutput: return "Missing --output PATH.";
    }
    // Reached only for a kind_ value outside the listed enumerators, which gives empty text.
    return {};
}

std::string_view toString(ImportPipelineProbeRawPreviewMode mode) {
    // Any value other than thumbnail reads as full-preview.
    return mode == ImportPipelineProbeRawPreviewMode::thumbnail ? "thumbnail" : "full-preview";
}

std::string_view toString(ImportOpenedBurstProbeLeftOutMode mode) {
    switch (mode) {
        case ImportOpenedBurstProbeLeftOutMode::autoMode: return "auto";
        case ImportOpenedBurstProbeLeftOutMode::expanded: return "expanded";
        case ImportOpenedBurstProbeLeftOutMode::collapsed: return "collapsed";
    }
    // A value outside the three enumerators reads as auto.
    return "auto";
}

std::string_view toString(ImportOpenedBurstProbeScoreLockedMode mode) {
    return mode == ImportOpenedBurstProbeScoreLockedMode::windowed ? "windowed" : "all";
}

namespace DoviSelvaneCommandLine {

// Accepts an optional sign followed by one or more decimal digits and nothing else. It returns
// nullopt on spaces, empty text, any other character, or a value outside the int64 range.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // A lone "+" or "-" reaches the end here and fails the next check.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches the int64 minimum.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Checks for overflow before the step: value * 10 - digit must stay at or above the
        // minimum, which holds exactly when value >= (minimum + digit) / 10, because truncation
        // toward zero rounds this negative bound up to its ceiling. For "-9223372036854775808",
        // the last step has value -922337203685477580 and digit 8. The bound is also
        // -922337203685477580, so the step passes and yields the minimum.
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "9223372036854775808" fails here while its
    // negative form passes.
    if (value == minimum) return std::nullopt;
    return -value;
}

// Parses the whole text as a double in the C locale, so the decimal point is '.' whatever the
// process locale is. strtod's own forms such as "inf", "nan" and hexadecimal reals are accepted.
// errno is not checked, so "1e999" comes back as infinity.
std::optional<double> parseReal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
        // strtod_l would skip leading white space on its own, so rejecting it here makes " 1" fail
        // just as "1 " does.
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    // Created on the first call and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // A copy is needed because strtod_l reads a NUL-terminated string. An embedded NUL therefore
    // stops the parse short, and the text fails the end check.
    const std::string value(text);
    char* end = nullptr;
    const double number = strtod_l(value.c_str(), &end, cLocale);
    // Fails unless every character was consumed; a text strtod cannot begin to parse leaves end at
    // the start and also fails.
    if (end != value.c_str() + value.size()) return std::nullopt;
    return number;
}

namespace {

// The cursor of one argument walk.
class Walker {
public:
    // Holds references to the arguments and to the mode text, so both must outlive the walk.
    Walker(const Arguments& arguments, std::string_view mode) : arguments_(arguments), mode_(mode) {}

    // The next argument that is not the mode's own switch.
    const std::string* next() {
        // Every occurrence of the mode switch is skipped, wherever it stands. value does not skip
        // it, so the switch placed right after an option becomes that option's value.
        while (index_ < arguments_.size()) {
            const std::string& argument = arguments_[index_++];
            if (argument != mode_) return &argument;
        }
        return nullptr;
    }
    CommandLineResult<std::string> value(const std::string& option) {
        // An option at the very end, with nothing after it, fails as a missing value.
        if (index_ >= arguments_.size()) return std::unexpected(CommandLineError::missingValue(option));
        return arguments_[index_++];
    }
    CommandLineResult<std::int64_t> integer(const std::string& option, std::int64_t minimum) {
        auto text = value(option);
        if (!text) return std::unexpected(text.error());
        auto number = parseInteger(*text);
        // A text that is not a whole integer and a number below the minimum give the same error,
        // as "--concurrency 0" does with minimum 1.
        if (!number || *number < minimum) return std::unexpected(CommandLineError::invalidInteger(option, *text));
        return *number;
    }
    // With nonNegative set, -0 passes, since it compares equal to zero.
    CommandLineResult<double> real(const std::string& option, bool nonNegative) {
        auto text = value(option);
        if (!text) return std::unexpected(text.error());
        auto number = parseReal(*text);
        // NaN fails the "zero or more" test; an infinity passes it.
        if (!number || (nonNegative && !(*number >= 0)))
            return std::unexpected(CommandLineError::invalidNumber(option, *text));
        return *number;
    }
    CommandLineResult<Path> path(const std::string& option) {
        auto text = value(option);
        if (!text) return std::unexpected(text.error());
        // As typed: nothing expanded or resolved; relative to the working folder now.
        Path typed(*text);
        if (typed.is_relative()) {
            std::error_code ec;
            auto absolute = std::filesystem::absolute(typed, ec);
            // When absolute fails, for instance because the working folder cannot be determined,
            // the relative path is kept as typed.
            if (!ec) return absolute;
        }
        return typed;
    }

private:
    const Arguments& arguments_;
    std::string_view mode_;
    std::size_t index_ = 0;
};

// One option of a mode: its name and what it does to the request.
template <class Request>
struct Option {
    std::string name;
    // Receives the walker, which it uses to consume any value, along with the option name as
    // matched and the request to change; an error it returns ends the walk.
    std::function<CommandLineResult<void>(Walker&, const std::string&, Request&)> apply;
};

template <class Request, class Field>
Option<Request> flag(std::string name, Field Request::*field, bool value) {
    return {std::move(name), [field, value](Walker&, const std::string&, Request& r) -> CommandLineResult<void> {
                r.*field = value;
                return {};
            }};
}

template <class Request, class Field>
Option<Request> pathOption(std::string name, Field Request::*field) {
    return {std::move(name), [field](Walker& w, const std::string& option, Request& r) -> CommandLineResult<void> {
                auto path = w.path(option);
                if (!path) return std::unexpected(path.error());
                r.*field = *path;
                return {};
            }};
}

template <class Request, class Field>
Option<Request> integerOption(std::string name, Field Request::*field, std::int64_t minimum) {
    return {std::move(name),
            [field, minimum](Walker& w, const std::string& option, Request& r) -> CommandLineResult<void> {
                // The int64 result is assigned through the member pointer and converted to the
                // field's type.
                auto number = w.integer(option, minimum);
                if (!number) return std::unexpected(number.error());
                r.*field = *number;
                return {};
            }};
}

template <class Request, class Field>
Option<Request> realOption(std::string name, Field Request::*field) {
    return {std::move(name), [field](Walker& w, const std::string& option, Request& r) -> CommandLineResult<void> {
                // Passes false, so --cache-gb accepts negative numbers, NaN and infinities; only
                // the QA thresholds ask for zero or more.
                auto number = w.real(option, false);
                if (!number) return std::unexpected(number.error());
                r.*field = *number;
                return {};
            }};
}

// A word option whose unsupported values read "Unknown argument: OPTION WORD".
template <class Request, class Field, class Enum>
Option<Request> wordOption(std::string name, Field Request::*field,
                           std::vector<std::pair<std::string_view, Enum>> words) {
    // Matching is exact and case-sensitive, so "--left-out-mode Auto" fails as "Unknown argument:
    // --left-out-mode Auto".
    return {std::move(name),
            [field, words](Walker& w, const std::string& option, Request& r) -> CommandLineResult<void> {
                auto text = w.value(option);
                if (!text) return std::unexpected(text.error());
                for (const auto& [word, value] : words) {
                    if (*text == word) {
                        r.*field = value;
                        return {};
                    }
                }
                return std::unexpected(CommandLineError::unknownArgument(option + " " + *text));
            }};
}

template <class Request>
CommandLineResult<Request> walk(const Arguments& arguments, std::string_view mode,
                                const std::vector<Option<Request>>& options) {
    // Starts from a default request, so any option not given keeps the request's default.
    Request request;
    Walker walker(arguments, mode);
    while (const std::string* argument = walker.next()) {
        const Option<Request>* matched = nullptr;
        for (const auto& option : options)
            if (option.name == *argument) matched = &option;
        // An argument that is not an option name, including a stray value, ends the walk here.
        if (!matched) return std::unexpected(CommandLineError::unknownArgument(*argument));
        // Options apply in the order typed, and a repeated option overwrites the earlier value, so
        // "--limit 5 --limit 7" leaves 7.
        if (auto applied = matched->apply(walker, *argument, request); !applied)
            return std::unexpected(applied.error());
    }
    return request;
}

// Shared by every mode that writes a report; the request type must have an outputURL member.
template <class Request>
Option<Request> outputOption() {
    return pathOption("--output", &Request::outputURL);
}
template <class Request>
Option<Request> quietOption() {
    return flag("--quiet", &Request::quiet, true);
}

}  // namespace

// --source-root may be given several times; each root is appended in the order typed instead of
// replacing the last.
CommandLineResult<ImportSourceDiscoveryRequest> parseImportSourceDiscovery(const Arguments& arguments) {
    using R = ImportSourceDiscoveryRequest;
    return walk<R>(arguments, "--import-source-discovery",
                   {{"--source-root",
                     [](Walker& w, const std::string& option, R& r) -> CommandLineResult<void> {
                         auto root = w.path(option);
                         if (!root) return std::unexpected(root.error());
                         r.rootURLs.push_back(*root);
                         return {};
                     }},
                    outputOption<R>(), integerOption("--minimum-photos", &R::minimumPhotos, 1), quietOption<R>()});
}

CommandLineResult<ZuzazadeZidevPhase1RuntimeDrillRequest> parseZuzazadeZidevPhase1RuntimeDrill(
    const Arguments& arguments) {
    using R = ZuzazadeZidevPhase1RuntimeDrillRequest;
    auto request = walk<R>(arguments, "--zuzazade-zidev-phase1-runtime-drill",
                           {pathOption("--photo", &R::photoURL), outputOption<R>()});
    // The walk's error is returned as it is. Otherwise the photo is checked before the output, so
    // a request missing both reports the photo.
    if (!request) return request;
    if (!request->photoURL) return std::unexpected(CommandLineError::missingPhoto());
    if (!request->outputURL) return std::unexpected(CommandLineError::missingOutput());
    return request;
}

CommandLineResult<ImportAIVerifiedFeedbackV2ExportRequest> parseImportAIVerifiedFeedbackV2Export(
    const Arguments& arguments) {
    using R = ImportAIVerifiedFeedbackV2ExportRequest;
    // Only --output and --quiet are accepted, and the output is required.
    auto request = walk<R>(arguments, "--import-ai-export-verified-v2", {outputOption<R>(), quietOption<R>()});
    if (!request) return request;
    if (!request->outputURL) return std::unexpected(CommandLineError::missingOutput());
    return request;
}

// A missing --source is not rejected here; runImportAIProbe reports it before running.
CommandLineResult<ImportAIProbeRequest> parseImportAIProbe(const Arguments& arguments) {
    using R = ImportAIProbeRequest;
    return walk<R>(
        arguments, "--import-ai-probe",
        {pathOption("--source", &R::sourceURL), outputOption<R>(), integerOption("--limit", &R::limit, 0),
         integerOption("--offset", &R::offset, 0), flag("--force", &R::force, true),
         integerOption("--concurrency", &R::concurrency, 1), flag("--include-items", &R::includeItems, true),
         pathOption("--full-preview-cache", &R::fullPreviewCacheURL),
         {"--compute-units",
          [](Walker& w, const std::string& option, R& r) -> CommandLineResult<void> {
              auto text = w.value(option);
              if (!text) return std::unexpected(text.error());
              // fromString decides which words are accepted. A refused word reads as an
              // unsupported value, not as an unknown argument as the word options report it.
              auto units = fromString<ZuzazadeZidevCoreMLComputeUnits>(*text);
              if (!units) return std::unexpected(CommandLineError::invalidValue(option, *text));
              r.computeUnits = *units;
              return {};
          }},
         integerOption("--warmup-passes", &R::warmupPasses, 0), quietOption<R>()});
}

CommandLineResult<ImportPipelineProbeRequest> parseImportPipelineProbe(const Arguments& arguments) {
    using R = ImportPipelineProbeRequest;
    using M = ImportPipelineProbeRawPreviewMode;
    return walk<R>(arguments, "--import-pipeline-probe",
                   {pathOption("--source", &R::sourceURL), outputOption<R>(), integerOption("--limit", &R::limit, 0),
                    integerOption("--offset", &R::offset, 0),
                    integerOption("--navigation-window", &R::navigationWindow, 0),
                    integerOption("--max-pixel-size", &R::maxPixelSize, 1), realOption("--cache-gb", &R::cacheLimitGB),
                    pathOption("--full-preview-cache", &R::fullPreviewCacheURL),
                    wordOption("--raw-preview-mode", &R::rawPreviewMode,
                               std::vector<std::pair<std::string_view, M>>{{"thumbnail", M::thumbnail},
                                                                           {"full-preview", M::fullPreview}}),
                    flag("--include-items", &R::includeItems, true), quietOption<R>()});
}

CommandLineResult<ImportOpenedBurstProbeRequest> parseImportOpenedBurstProbe(const Arguments& arguments) {
    using R = ImportOpenedBurstProbeRequest;
    using L = ImportOpenedBurstProbeLeftOutMode;
    using S = ImportOpenedBurstProbeScoreLockedMode;
    // Items per view and per scroll step start at 1, while the number of steps and the repeat
    // count may be 0.
    return walk<R>(
        arguments, "--import-opened-burst-probe",
        {pathOption("--source", &R::sourceURL), outputOption<R>(), integerOption("--burst-index", &R::burstIndex, 1),
         integerOption("--max-pixel-size", &R::maxPixelSize, 1),
         integerOption("--viewport-items", &R::viewportItems, 1),
         integerOption("--scroll-step-items", &R::scrollStepItems, 1),
         integerOption("--scroll-steps", &R::scrollSteps, 0),
         integerOption("--list-repeat-count", &R::listRepeatCount, 0),
         wordOption("--left-out-mode", &R::leftOutMode,
                    std::vector<std::pair<std::string_view, L>>{
                        {"auto", L::autoMode}, {"expanded", L::expanded}, {"collapsed", L::collapsed}}),
         wordOption("--score-locked-mode", &R::scoreLockedMode,
                    std::vector<std::pair<std::string_view, S>>{{"windowed", S::windowed}, {"all", S::all}}),
         realOption("--cache-gb", &R::cacheLimitGB), pathOption("--full-preview-cache", &R::fullPreviewCacheURL),
         flag("--include-windows", &R::includeWindows, true), quietOption<R>()});
}

namespace {

// The seven limit options of the QA probe: a real number of zero or more.
Option<DoviImportQAProbeRequest> thresholdOption(std::string name,
                                                 std::optional<double> DoviImportQAProbeThresholds::*field) {
    // Unlike realOption, this rejects negative values and NaN, and it stores the value in
    // r.thresholds, one level below the request.
    return {std::move(name),
            [field](Walker& w, const std::string& option, DoviImportQAProbeRequest& r) -> CommandLineResult<void> {
                auto number = w.real(option, true);
                if (!number) return std::unexpected(number.error());
                r.thresholds.*field = *number;
                return {};
            }};
}

}  // namespace

CommandLineResult<DoviImportQAProbeRequest> parseImportQAProbe(const Arguments& arguments) {
    using R = DoviImportQAProbeRequest;
    using T = DoviImportQAProbeThresholds;
    return walk<R>(
        arguments, "--import-qa-probe",
        {pathOption("--source", &R::sourceURL), outputOption<R>(),
         {"--limit",
          [](Walker& w, const std::string& option, R& r) -> CommandLineResult<void> {
              auto number = w.integer(option, 0);
              if (!number) return std::unexpected(number.error());
              // --limit sets both limits at once, and a later --pipeline-limit or --ai-limit
              // overrides just one. "--limit 5 --ai-limit 2" gives pipeline 5 and AI 2, while
              // "--ai-limit 2 --limit 5" gives 5 for both.
              r.pipelineLimit = r.aiLimit = *number;
              return {};
          }},
         integerOption("--pipeline-limit", &R::pipelineLimit, 0), integerOption("--ai-limit", &R::aiLimit, 0),
         integerOption("--offset", &R::offset, 0), integerOption("--navigation-window", &R::navigationWindow, 0),
         integerOption("--max-pixel-size", &R::maxPixelSize, 1), realOption("--cache-gb", &R::cacheLimitGB),
         pathOption("--full-preview-cache", &R::fullPreviewCacheURL), flag("--force-ai", &R::forceAI, true),
         integerOption("--concurrency", &R::concurrency, 1), flag("--include-items", &R::includeItems, true),
         flag("--no-controls", &R::includeControls, false),
         thresholdOption("--max-pipeline-seconds-per-photo", &T::maxPipelineSecondsPerPhoto),
         thresholdOption("--max-cold-decode-seconds-per-photo", &T::maxColdDecodeSecondsPerPhoto),
         thresholdOption("--max-navigation-seconds-per-photo", &T::maxNavigationSecondsPerPhoto),
         thresholdOption("--max-ai-seconds-per-photo", &T::maxAISecondsPerPhoto),
         thresholdOption("--max-ai-failure-rate", &T::maxAIFailureRate),
         thresholdOption("--max-raw-preview-failure-rate", &T::maxRawPreviewFailureRate),
         thresholdOption("--max-navigation-miss-rate", &T::maxNavigationMissRate), quietOption<R>()});
}

CommandLineResult<ImportReviewExportSmokeRequest> parseImportReviewExportSmoke(const Arguments& arguments) {
    using R = ImportReviewExportSmokeRequest;
    // Source and destination are both paths read the same way, and --keeper-count must be at least
    // 1.
    return walk<R>(arguments, "--import-review-export-smoke",
                   {pathOption("--source", &R::sourceURL), pathOption("--destination", &R::destinationURL),
                    outputOption<R>(), integerOption("--ai-limit", &R::aiLimit, 0),
                    integerOption("--keeper-count", &R::keeperCount, 1), integerOption("--offset", &R::offset, 0),
                    flag("--force-ai", &R::forceAI, true), integerOption("--concurrency", &R::concurrency, 1),
                    pathOption("--full-preview-cache", &R::fullPreviewCacheURL), quietOption<R>()});
}

}  // namespace DoviSelvaneCommandLine
}  // namespace kelvora
