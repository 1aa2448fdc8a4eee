#pragma once
// The arguments of a windowed launch (no headless mode named): help,
// version, an optional folder to open, and the options Qt itself takes
// (-platform NAME, -display NAME and the like), which are passed on.
// Pure; the process entry acts on the result.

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
};

// `arguments` start with the program path. Everything after
// "--import-ui-scroll-probe" belongs to the in-app probe and is not judged here.
WindowedLaunch parseWindowedLaunch(const std::vector<std::string>& arguments);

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
