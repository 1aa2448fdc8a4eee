#pragma once
// The user-defaults domain: small values under string keys (the settings
// record, a few workspace flags, the window geometry), kept in memory and
// persisted as one JSON file, "defaults.json" in the preferences folder
// (~/.config/Kelvora in production, <isolated runtime root>/Preferences
// otherwise).
//
// The file is one JSON object with its top-level keys sorted; a value set in
// this process keeps its objects' member order, a value read from the file
// has its members in key order. It is read once, when the domain is created,
// in time n log n for n keys. A missing file gives an empty domain. A file
// that cannot be kept as it is (not JSON or not UTF-8, over
// `maximumFileBytes`, nested deeper than the domain keeps, not an object,
// not a regular file, or holding a value the writer refuses, such as
// 1e999) is damaged: it gives an empty domain (or, for an unwritable value,
// the other keys), stays untouched until the first change, and is then moved
// aside as "defaults.json.damaged-<UTC time>" (0600) before the new file is
// written; if it cannot be moved aside nothing is written. A value nested
// one level deeper than `maximumValueDepth` allows is dropped (its key reads
// as absent). A value of the wrong type affects only its own key: the typed
// getters answer none for it. A file that also has other names (a folder
// backed up with hard links) is read, and the write renames over this name
// only.
//
// A change updates the in-memory domain at once; the file is rewritten whole
// (0600 in a 0700 folder, atomic replace through the secure directory) by a
// write that `writeInterval` after the first unsaved change runs on the
// write executor (a serial queue), so a burst of changes costs one write and
// the file is written at most once per interval. `flush()` writes pending
// changes at once, on the calling thread; the destructor flushes too. A crash
// may lose the changes of the last interval. A failed write is logged; the
// changes stay pending and go out with the next write.
//
// All members may be called from any thread; setters never wait for the disk
// (only `flush()` and creation touch it on the calling thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelvora {

class Executor;
class Scheduler;

class UserDefaults {
public:
    static constexpr std::size_t maximumFileBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maximumValueDepth = 64;
    static constexpr std::string_view fileName = "defaults.json";

    struct Options {
        // Times the coalesced write; the process-wide system scheduler when null.
        Scheduler* scheduler = nullptr;
        // Runs the coalesced write; one process-wide serial queue when null.
        // Must outlive every write it was handed.
        Executor* writeExecutor = nullptr;
        std::chrono::nanoseconds writeInterval = std::chrono::milliseconds(250);
    };

    // The process's one domain on `standardFileURL()`, created (and read) on
    // first use and never destroyed; call `flush()` on it before exiting.
    static UserDefaults& standard();
    // preferencesDirectory() of the current runtime environment / "defaults.json".
    static std::filesystem::path standardFileURL();

    // Reads the file at `fileURL` (outside production through the storage
    // gate: an unsafe location is replaced by a quarantine location).
    explicit UserDefaults(const std::filesystem::path& fileURL);
    UserDefaults(const std::filesystem::path& fileURL, Options options);
    // Flushes pending changes.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The file this domain reads and writes.
    const std::filesystem::path& fileURL() const;

    // The value under `key`, a copy; none when absent.
    std::optional<nlohmann::ordered_json> value(std::string_view key) const;
    bool contains(std::string_view key) const;
    // Typed reads: none when the key is absent or holds another JSON type
    // (an integer read accepts integral numbers only; a double read any number).
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;

    // Stores `value` under `key` and schedules the write. A value the file
    // writer refuses (a non-finite number, text that is not UTF-8) or that is
    // nested too deeply is not stored: false, and the key keeps its old value.
    // Storing a value equal to the current one still counts as a change.
    bool set(std::string_view key, nlohmann::ordered_json value);
    bool setBool(std::string_view key, bool value);
    bool setInteger(std::string_view key, std::int64_t value);
    bool setDouble(std::string_view key, double value);
    bool setString(std::string_view key, std::string_view value);
    // Removes `key`; a change only when it was present.
    void remove(std::string_view key);

    // Writes pending changes now, on the calling thread (blocks on the disk);
    // nothing when everything is saved. True when nothing is left unsaved.
    bool flush();

    // How many times the file was written by this domain (for tests and benchmarks).
    std::uint64_t fileWriteCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
