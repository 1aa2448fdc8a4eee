// Stands for the kelvora executable in the installed-layout check: it makes
// the same start-up capture as main, optionally replaces its own executable
// file afterwards (as a package upgrade does while the application runs), and
// then prints, as one JSON object on stdout, who the process believes it is.
//
//   kelvora_startup_report [--installed-executable PATH] [--replace-self-with FILE]
//
// PATH is where the installed production executable is expected (by default
// the real install location); a test that installs into a staging folder
// passes the staged path. FILE is renamed over this program's own executable
// after the capture.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/work_pools.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/resource_resolver.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace fs = std::filesystem;
using namespace kelvora;

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;  // stops the workers before static objects go
    BuildInfo::StartupOptions options;
    std::optional<fs::path> replacement;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--installed-executable") options.installedProductionExecutable = argv[i + 1];
        else if (flag == "--replace-self-with") replacement = fs::path(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    KelvoraRuntimeStorage::captureProcessStartup(argc, argv, options);

    bool replaced = false;
    if (replacement) {
        const auto self = RuntimeFileManager::defaultManager().destinationOfSymbolicLink("/proc/self/exe");
        std::error_code ec;
        if (!self) return 3;
        fs::rename(*replacement, *self, ec);
        if (ec) return 3;
        const auto now = RuntimeFileManager::defaultManager().destinationOfSymbolicLink("/proc/self/exe");
        replaced = now && now->ends_with(" (deleted)");
    }

    nlohmann::json report = nlohmann::json::object();
    report["environment"] = std::string(toString(KelvoraRuntimeStorage::currentEnvironment()));
    report["appChannel"] = BuildInfo::appChannel();
    report["bundleIdentifier"] = BuildInfo::bundleIdentifier();
    report["installedProduction"] = BuildInfo::isInstalledProductionBundle();
    const auto executable = BuildInfo::executablePath();
    report["executablePath"] = executable ? nlohmann::json(json::encodePath(executable->native())) : nlohmann::json();
    const auto resources = ResourceResolver::bundleResourcesDirectory();
    report["resourcesDirectory"] = resources ? nlohmann::json(json::encodePath(resources->native())) : nlohmann::json();
    report["executableReplaced"] = replaced;
    const auto text = json::write(report, {.trailingNewline = true});
    if (!text) return 4;
    std::fputs(text->c_str(), stdout);
    return 0;
}
