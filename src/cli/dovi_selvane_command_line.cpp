#include "cli/dovi_selvane_command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <set>
#include <thread>

#include <QCoreApplication>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "cli/command_line_options.h"
#include "cli/command_line_runners.h"
#include "cli/command_line_usage.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/runtime_storage.h"
#include "scanner/qt_main_thread.h"

namespace kelvora::DoviSelvaneCommandLine {

const std::vector<std::string_view>& operationalCommandModes() {
    static const std::vector<std::string_view> modes = {
        "--import-source-discovery", "--zuzazade-zidev-phase1-runtime-drill", "--import-ai-export-verified-v2",
        "--import-ai-probe",         "--import-pipeline-probe",               "--import-opened-burst-probe",
        "--import-qa-probe",         "--import-review-export-smoke",
    };
    return modes;
}

namespace {

// Parses with the mode's parser, then runs the mode's runner. A parser error
// is a usage error; a runner error ends the run with status 1.
template <class Request>
int parseAndRun(std::string_view mode, const Arguments& arguments,
                CommandLineResult<Request> (*parse)(const Arguments&),
                RunResult (*run)(const Request&, std::ostream&), std::ostream& out, std::ostream& err) {
    auto request = parse(arguments);
    if (!request) {
        err << "Error: " << request.error().description() << "\n\n" << usageText(mode) << '\n';
        return 2;
    }
    auto status = run(*request, out);
    if (!status) {
        err << "Error: " << status.error() << '\n';
        return 1;
    }
    return *status;
}

}  // namespace

std::optional<int> dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // --keep-storage belongs to the process's exit (runIfRequested), not to a mode.
    Arguments rest;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] != keepStorageOption) rest.push_back(arguments[i]);
    std::set<std::string_view> named;
    for (const auto& argument : rest) {
        const auto& modes = operationalCommandModes();
        if (std::ranges::find(modes, argument) != modes.end()) named.insert(argument);
    }
    if (named.empty()) return std::nullopt;
    if (named.size() > 1) {
        err << "Error: use only one CLI mode at a time.\n\n" << generalUsageText() << '\n';
        return 2;
    }
    const std::string_view mode = *named.begin();
    if (std::ranges::any_of(rest, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        out << usageText(mode) << '\n';
        return 0;
    }
    if (mode == "--import-source-discovery")
        return parseAndRun(mode, rest, parseImportSourceDiscovery, runImportSourceDiscovery, out, err);
    if (mode == "--zuzazade-zidev-phase1-runtime-drill")
        return parseAndRun(mode, rest, parseZuzazadeZidevPhase1RuntimeDrill, runZuzazadeZidevPhase1RuntimeDrill, out,
                           err);
    if (mode == "--import-ai-export-verified-v2")
        return parseAndRun(mode, rest, parseImportAIVerifiedFeedbackV2Export, runImportAIVerifiedFeedbackV2Export,
                           out, err);
    if (mode == "--import-ai-probe") return parseAndRun(mode, rest, parseImportAIProbe, runImportAIProbe, out, err);
    if (mode == "--import-pipeline-probe")
        return parseAndRun(mode, rest, parseImportPipelineProbe, runImportPipelineProbe, out, err);
    if (mode == "--import-opened-burst-probe")
        return parseAndRun(mode, rest, parseImportOpenedBurstProbe, runImportOpenedBurstProbe, out, err);
    if (mode == "--import-qa-probe") return parseAndRun(mode, rest, parseImportQAProbe, runImportQAProbe, out, err);
    return parseAndRun(mode, rest, parseImportReviewExportSmoke, runImportReviewExportSmoke, out, err);
}

void finishWindowedProcess(int status, bool keepStorage) {
    BuildInfo::waitForPendingLogLines();
    stopBackgroundWork();  // nothing may still write into the root
    if (status == 0 && !keepStorage) (void)removeOwnIsolatedStorageRoot();
    exitProcess(status);
}

void exitProcess(int status) {
    BuildInfo::waitForPendingLogLines();
    stopBackgroundWork();  // no worker may still write while the streams are flushed
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

bool removeOwnIsolatedStorageRoot() {
    namespace storage = KelvoraRuntimeStorage;
    const ImportAIFeedbackEnvironment environment = storage::currentEnvironment();
    // A probe's or a copy's outside the installed location: each has a
    // folder of its own; production and test processes keep theirs.
    if (environment != ImportAIFeedbackEnvironment::probe && environment != ImportAIFeedbackEnvironment::dev)
        return false;
    const auto process = storage::RuntimeProcessInfo::current();
    const auto root = storage::isolatedRuntimeRoot(environment);
    // Only the folder named for this very process, never a base it lies in.
    if (root.filename() != storage::isolatedRootName(environment, process.processIdentifier)) return false;
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root, error))) return false;
    return std::filesystem::remove_all(root, error) > 0 && !error;
}

namespace {

// Ends a mode's process: its private storage root goes too, unless asked to stay.
[[noreturn]] void finishMode(const std::vector<std::string>& arguments, int status) {
    BuildInfo::waitForPendingLogLines();
    stopBackgroundWork();  // nothing may still write into the root
    if (std::ranges::find(arguments, keepStorageOption) == arguments.end()) (void)removeOwnIsolatedStorageRoot();
    exitProcess(status);
}

// Modes whose work runs on a worker thread while the main thread serves the
// Qt event loop (the main-thread hook), because their services hand work to
// the main thread or refuse to block it.
bool isTaskMode(const std::vector<std::string>& arguments) {
    std::set<std::string_view> named;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& modes = operationalCommandModes();
        if (std::ranges::find(modes, arguments[i]) != modes.end()) named.insert(arguments[i]);
    }
    if (named.size() != 1) return false;
    const std::string_view mode = *named.begin();
    return mode == "--import-ai-probe" || mode == "--import-opened-burst-probe" || mode == "--import-qa-probe" ||
           mode == "--import-review-export-smoke";
}

}  // namespace

void runIfRequested(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (!isTaskMode(arguments)) {
        if (auto status = dispatch(arguments, std::cout, std::cerr)) finishMode(arguments, *status);
        return;
    }
    int applicationArgc = argc;
    QCoreApplication application(applicationArgc, argv);
    installQtMainThreadHook(application);
    std::thread task([arguments] {
        const int status = dispatch(arguments, std::cout, std::cerr).value_or(0);
        // Queued: runs once the event loop is running, even when the work
        // ended before it started.
        postToMainThread([status] { QCoreApplication::exit(status); });
    });
    const int status = application.exec();
    task.join();
    finishMode(arguments, status);
}

}  // namespace kelvora::DoviSelvaneCommandLine
