#pragma once
// The arguments of a windowed launch (no headless mode named): help,
// version, an optional folder to open, "--keep-storage", and the options Qt
// itself takes (-platform NAME, -display NAME and the like), which are
// passed on. Pure; the process entry acts on the result (and checks the
// folder with `folderProblem` before any window opens).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::DoviSelvaneCommandLine {

struct WindowedLaunch {
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    // The folder to open as the chosen source.
    std::optional<std::string> folder;
    // For usageError: the one line naming the fault.
    std::string error;
    // Whether the arguments name a Qt platform ("-platform").
    bool namesPlatform = false;
    // "--keep-storage": the private storage folder of a copy run from outside
    // the installed location stays after a clean quit.
    bool keepStorage = false;
};

// `arguments` start with the program path. When "--import-ui-scroll-probe"
// stands anywhere before "--", the other arguments are the in-app probe's
// (its "--source" and the rest) and are not judged here; only Qt's options
// and "--keep-storage" are still read.
WindowedLaunch parseWindowedLaunch(const std::vector<std::string>& arguments);

// The one line that refuses the folder given on the command line, naming it
// and why: it does not exist, is no folder or cannot be read. None when it
// can be opened. Reads the file system (follows a link to a folder).
std::optional<std::string> folderProblem(const std::string& folder);

// "Kelvora 0.1.0 (build 1), channel dev"
std::string versionLine(std::string_view appName, std::string_view version, std::string_view build,
                        std::string_view channel);

// The text of `kelvora --help` without a mode: how to open the window, the
// version and help switches and where the settings live, then the general
// usage list of the headless modes.
std::string windowedHelpText();

// The line printed when no display is reachable.
inline constexpr std::string_view noDisplayLine =
    "kelvora: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (see kelvora --help for the headless modes)";

}  // namespace kelvora::DoviSelvaneCommandLine
