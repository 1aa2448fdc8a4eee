/*
 * Finds and starts a photo editor on a copied folder, and falls back to showing the folder when no
 * editor starts. The constructor fills the empty environment hooks, except revealFolder. handOff
 * reads the stored command on the calling thread and posts decide to the executor. decide checks
 * the stored JSON, else searches PATH, then spawns. When nothing was spawned, the reveal is posted
 * back to the main-thread hook, guarded by a weak reference to alive_.
 */
#include "workspace/copy/photo_editor_hand_off.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>

#include <cstdlib>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/review/import_service.h"

namespace kelvora {

namespace {

Q_LOGGING_CATEGORY(copyLog, "kelvora.workspace.copy")

}  // namespace

// stat follows links, and S_ISREG rejects directories, which would otherwise pass the execute
// test. access then checks that this process may execute the file.
bool isExecutableRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

PhotoEditorCommandCheck checkPhotoEditorCommand(const nlohmann::ordered_json& value,
                                                const std::function<bool(const std::string&)>& isExecutableFile) {
    const auto refuse = [](std::string problem) { return PhotoEditorCommandCheck{std::nullopt, std::move(problem)}; };
    // Checks run from the array's shape to its size cap to each entry, and the first failure's
    // reason is returned. Example: ["/usr/bin/x", 3] gives "an entry is not a string".
    if (!value.is_array()) return refuse("it is not a JSON array of strings");
    if (value.empty()) return refuse("it is an empty array");
    if (value.size() > photoEditorCommandMaximumArguments) {
        return refuse("it has more than " + std::to_string(photoEditorCommandMaximumArguments) + " entries");
    }
    std::vector<std::string> argv;
    argv.reserve(value.size());
    for (const auto& entry : value) {
        if (!entry.is_string()) return refuse("an entry is not a string");
        const auto& text = entry.get_ref<const std::string&>();
        if (text.empty()) return refuse("an entry is empty");
        // A NUL inside an argument would cut it short once it is passed on as a C string.
        if (text.find('\0') != std::string::npos) return refuse("an entry holds a NUL character");
        argv.push_back(text);
    }
    // Only the first entry must be absolute and executable; the other entries are passed as plain
    // arguments. The file test runs only after every entry has passed.
    if (!std::filesystem::path(argv.front()).is_absolute()) return refuse("the program is not an absolute path");
    if (!isExecutableFile(argv.front())) return refuse("the program is not an executable file");
    return {std::move(argv), std::nullopt};
}

std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathVariable,
                                                const std::function<bool(const std::string&)>& isExecutableFile) {
    std::size_t start = 0;
    // The `<=` also visits the empty entry after a trailing ':'. Example: "/usr/bin::/bin" yields
    // "/usr/bin", "" and "/bin", and the empty one is skipped. An empty variable yields a single
    // empty entry and no result.
    while (start <= pathVariable.size()) {
        std::size_t end = pathVariable.find(':', start);
        if (end == std::string_view::npos) end = pathVariable.size();
        const std::string_view entry = pathVariable.substr(start, end - start);
        // Relative entries ("", ".", "bin") name the working folder's contents.
        if (entry.starts_with('/')) {
            const std::string candidate = (std::filesystem::path(entry) / name).string();
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

PhotoEditorHandOff::PhotoEditorHandOff(Environment environment) : environment_(std::move(environment)) {
    auto& e = environment_;
    // Defaults are filled here so that decide can call isExecutableFile and spawn without checks.
    // getenv runs only when the hook is called, which is on the executor thread.
    if (!e.pathVariable) {
        e.pathVariable = []() -> std::optional<std::string> {
            const char* value = std::getenv("PATH");
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    }
    if (!e.isExecutableFile) e.isExecutableFile = isExecutableRegularFile;
    if (!e.spawn) e.spawn = ImportService::openInPhotoEditor;
    if (!e.warn) e.warn = [](const std::string& line) { qCWarning(copyLog, "%s", line.c_str()); };
    if (!e.executor) e.executor = &utilityPool();
}

PhotoEditorHandOff::~PhotoEditorHandOff() = default;

PhotoEditorHandOff::Decision PhotoEditorHandOff::decide(const std::optional<nlohmann::ordered_json>& stored,
                                                        const std::string& folder, const Environment& environment) {
    Decision decision;
    // An invalid stored value records a warning and leaves argv empty, so the PATH search still
    // runs.
    if (stored) {
        auto check = checkPhotoEditorCommand(*stored, environment.isExecutableFile);
        if (check.argv) {
            decision.argv = std::move(*check.argv);
        } else {
            decision.warning = "Ignoring the user default \"" + std::string(photoEditorCommandKey) + "\": " +
                               check.problem.value_or("it is invalid") + ".";
        }
    }
    if (decision.argv.empty()) {
        // A null hook or an unset PATH becomes "", which matches nothing.
        const auto path = environment.pathVariable ? environment.pathVariable() : std::nullopt;
        if (auto found = findExecutableOnPath(defaultRawEditorName, path.value_or(""), environment.isExecutableFile)) {
            decision.argv = {*found};
        }
    }
    // spawned stays false when no program was found, and the caller then falls back to the reveal.
    if (!decision.argv.empty()) decision.spawned = environment.spawn(folder, decision.argv);
    return decision;
}

void PhotoEditorHandOff::handOff(const std::string& folder) {
    // The stored command is read here, on the calling thread. Only the value travels to the
    // executor.
    std::optional<nlohmann::ordered_json> stored =
        environment_.storedCommand ? environment_.storedCommand() : std::nullopt;
    // The environment's functions outlive the task: they are copied into it.
    environment_.executor->post([environment = environment_, stored = std::move(stored), folder,
                                 alive = std::weak_ptr<int>(alive_)] {
        const Decision decision = decide(stored, folder, environment);
        if (decision.warning) environment.warn(*decision.warning);
        if (decision.spawned) return;
        // The reveal runs in both cases: when no program was found, and when the spawn returned
        // false.
        postToMainThread([reveal = environment.revealFolder, folder, alive] {
            // The reveal is skipped once the hand-off is destroyed, since alive_ dies with it. It
            // is also skipped when no revealFolder was injected, because the constructor gives
            // that hook no default.
            if (alive.expired() || !reveal) return;
            reveal(folder);
        });
    });
}

}  // namespace kelvora
