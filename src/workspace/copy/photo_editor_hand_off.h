#pragma once
// PhotoEditorHandOff: after a verified copy, the destination folder goes to
// the photographer's photo editor. In order:
//   1. the command in the user default "dovi.import.photoEditorCommand": a
//      JSON array of 1 to 32 non-empty strings without NUL, the first an
//      absolute path to an executable regular file; run as argv with the
//      folder appended, never through a shell;
//   2. else the raw editor "darktable", the first executable regular file of
//      that name in the absolute directories of PATH (relative entries such
//      as "." are skipped: they would run whatever the working folder holds);
//   3. else, or when the spawn fails, the folder in the file manager.
// A value that is present but invalid logs one warning naming the reason and
// counts as absent.
//
// `handOff` reads the default on the main thread; the checks, the PATH
// search and the spawn run on the executor (the utility pool); the file
// manager fallback comes back through the main-thread hook, and only while
// the object lives. Every outside step is injected (tests record them).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvora {

class Executor;

inline constexpr std::string_view photoEditorCommandKey = "dovi.import.photoEditorCommand";
inline constexpr std::string_view defaultRawEditorName = "darktable";
// An editor's argv beyond this is no command anyone types; the cap bounds what a stored value can make us spawn.
inline constexpr std::size_t photoEditorCommandMaximumArguments = 32;

// The stored command checked: its argv, or the reason it is refused.
struct PhotoEditorCommandCheck {
    std::optional<std::vector<std::string>> argv;
    std::optional<std::string> problem;
};
PhotoEditorCommandCheck checkPhotoEditorCommand(const nlohmann::ordered_json& value,
                                                const std::function<bool(const std::string&)>& isExecutableFile);
// The first executable regular file `name` in the absolute directories of
// `pathVariable` (":"-separated); none when no entry holds one.
std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathVariable,
                                                const std::function<bool(const std::string&)>& isExecutableFile);
// A regular file (links followed) that this process may execute.
bool isExecutableRegularFile(const std::string& path);

class PhotoEditorHandOff {
public:
    using Path = std::filesystem::path;
    struct Environment {
        // The stored command; none when the key is absent. Main thread.
        std::function<std::optional<nlohmann::ordered_json>()> storedCommand;
        // The process's PATH; none when unset. Executor thread.
        std::function<std::optional<std::string>()> pathVariable;
        std::function<bool(const std::string&)> isExecutableFile;
        // Starts argv with the folder appended; false when it could not.
        std::function<bool(const Path& folder, const std::vector<std::string>& argv)> spawn;
        // Shows the folder in the file manager. Main thread.
        std::function<void(const std::string& folder)> revealFolder;
        // One line per refused stored command. Any thread.
        std::function<void(const std::string& line)> warn;
        // Where the checks and the spawn run; null: the utility pool.
        Executor* executor = nullptr;
    };
    // Empty members take the process's own: the real PATH, the executable
    // test, ImportService::openInPhotoEditor, a logged warning, the utility pool.
    explicit PhotoEditorHandOff(Environment environment);
    ~PhotoEditorHandOff();
    PhotoEditorHandOff(const PhotoEditorHandOff&) = delete;
    PhotoEditorHandOff& operator=(const PhotoEditorHandOff&) = delete;

    // Hands `folder` over (see the file comment). Main thread.
    void handOff(const std::string& folder);

    // What the hand-off did, decided off the main thread: the argv spawned
    // (empty when none was), whether it ran, the warning (when any).
    struct Decision {
        std::vector<std::string> argv;
        bool spawned = false;
        std::optional<std::string> warning;
    };
    // Steps 1 and 2 and the spawn, without the fallback; any thread.
    static Decision decide(const std::optional<nlohmann::ordered_json>& stored, const std::string& folder,
                           const Environment& environment);

private:
    Environment environment_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora
