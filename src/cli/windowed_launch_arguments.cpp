/*
 * Turns the argument vector of a windowed launch into one outcome (run, help, version or a usage
 * error), checks a chosen folder on the file system, and builds the help and version text.
 * parseWindowedLaunch makes two passes: the first only looks for the probe switch before "--", and
 * the second reads each argument, so the probe changes how every argument is judged wherever it
 * stands. Qt's options are recognised by name and skipped, with any separate value, so they are
 * never taken for a folder. folderProblem does not depend on the parser; the process entry calls
 * it with the folder the parse returned.
 */
#include "cli/windowed_launch_arguments.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "cli/command_line_usage.h"
#include "cli/dovi_selvane_command_line.h"

namespace kelvora::DoviSelvaneCommandLine {

namespace {

// Qt's own command-line options: those that take a value, and plain flags.
constexpr std::array<std::string_view, 13> qtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-display", "-geometry", "-style",
    "-stylesheet", "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-session", "-name"};
constexpr std::array<std::string_view, 6> qtFlags = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount",
                                                     "-qmljsdebugger"};

// A linear search; the lists hold 13 and 6 names.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A launch that ends before any window: help, version or a usage error.
WindowedLaunch ended(WindowedLaunch::Action action, std::string error = {}) {
    // Every other field keeps its default, so an ended launch carries no folder and no switches.
    WindowedLaunch launch;
    launch.action = action;
    launch.error = std::move(error);
    return launch;
}

}  // namespace

WindowedLaunch parseWindowedLaunch(const std::vector<std::string>& arguments) {
    WindowedLaunch launch;
    // The probe's switch may stand anywhere among the options.
    bool probe = false;
    // The scan stops at "--", so a probe switch after it is later read as a folder name, not as
    // the switch.
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i)
        probe = probe || arguments[i] == "--import-ui-scroll-probe";
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // With the probe, "--" ends the parse and the rest belongs to the probe; without it, every
        // later argument is a folder, even one starting with '-'.
        if (!optionsEnded && argument == "--") {
            if (probe) break;
            optionsEnded = true;
            continue;
        }
        // Checked before the dash branch so that it is honoured under the probe as well.
        if (!optionsEnded && argument == keepStorageOption) {
            launch.keepStorage = true;
            continue;
        }
        if (!optionsEnded && !argument.empty() && argument.front() == '-') {
            // Under the probe, "--help" and "--version" belong to the probe and fall through to be
            // skipped.
            if (!probe && (argument == "--help" || argument == "-h")) return ended(WindowedLaunch::Action::help);
            if (!probe && argument == "--version") return ended(WindowedLaunch::Action::version);
            // Qt also accepts its options with two dashes and "-opt=value".
            std::string_view name = argument.starts_with("--") ? argument.substr(1) : argument;
            const bool hasInlineValue = name.find('=') != std::string_view::npos;
            if (hasInlineValue) name = name.substr(0, name.find('='));
            if (contains(qtOptionsWithValue, name)) {
                if (name == "-platform") launch.namesPlatform = true;
                if (!hasInlineValue) {
                    // "kelvora -display" with nothing after it ends here; "kelvora -display :1
                    // photos" skips ":1", leaving "photos" as the folder.
                    if (i + 1 >= arguments.size())
                        return ended(WindowedLaunch::Action::usageError,
                                     "kelvora: option " + std::string(argument) + " needs a value");
                    ++i;
                }
                continue;
            }
            // Under the probe any unknown dash argument is accepted as one of the probe's own.
            if (contains(qtFlags, name) || probe) continue;
            return ended(WindowedLaunch::Action::usageError, "kelvora: unknown option " + std::string(argument));
        }
        // Under the probe, plain arguments are the probe's values (such as what follows its
        // "--source") and never a folder.
        if (probe) continue;
        // "kelvora a b" ends with a usage error naming "b"; the first folder is not kept.
        if (launch.folder)
            return ended(WindowedLaunch::Action::usageError,
                         "kelvora: only one folder can be opened; also given: " + std::string(argument));
        launch.folder = std::string(argument);
    }
    return launch;
}

// stat follows a link, so a link to a folder passes; a missing path reports stat's errno, a file
// ENOTDIR, and opendir's failure (for example no read permission) its own errno. The directory is
// only opened to prove it can be read and is closed at once.
std::optional<std::string> folderProblem(const std::string& folder) {
    const auto refusal = [&folder](int error) {
        return "kelvora: cannot open the folder " + folder + ": " + std::strerror(error);
    };
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return refusal(errno);
    if (!S_ISDIR(status.st_mode)) return refusal(ENOTDIR);
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return refusal(errno);
    ::closedir(directory);
    return std::nullopt;
}

// The window's own lines come first, then the general usage list of the headless modes.
std::string windowedHelpText() {
    return std::string(
               "kelvora [FOLDER]                     Open the Kelvora window; FOLDER (a camera card or a folder of\n"
               "                                     photos) becomes the source to cull.\n"
               "kelvora --keep-storage [FOLDER]      The same, keeping this run's private storage folder after\n"
               "                                     the window quits (a copy outside /opt/kelvora only).\n"
               "kelvora --version                    Print the version and exit.\n"
               "kelvora --help, -h                   Print this help and exit.\n"
               "\n"
               "Settings: ~/.config/Kelvora/defaults.json for the installed copy (/opt/kelvora/bin/kelvora);\n"
               "analyses in ~/.local/share/Kelvora, caches in ~/.cache/Kelvora, the log in\n"
               "~/.local/state/Kelvora/Logs. A copy started from anywhere else keeps all of them in a folder\n"
               "of its own per process, under /var/tmp/Kelvora-UID/Kelvora-Runtime.\n"
               "\n"
               "Headless modes: no window; each prints a JSON report. Add --help after a mode for its options.\n") +
           generalUsageText();
}

std::string versionLine(std::string_view appName, std::string_view version, std::string_view build,
                        std::string_view channel) {
    return std::string(appName) + " " + std::string(version) + " (build " + std::string(build) + "), channel " +
           std::string(channel);
}

}  // namespace kelvora::DoviSelvaneCommandLine
