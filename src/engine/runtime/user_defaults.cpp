#include "engine/runtime/user_defaults.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/scheduler.h"
#include "base/serial_queue.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
namespace storage = KelvoraRuntimeStorage;
using Json = nlohmann::ordered_json;
using Value = std::shared_ptr<const Json>;

// The queue every domain writes on unless it is given its own; never
// destroyed, so a write queued at exit cannot outlive it.
Executor& sharedWriteQueue() {
    static auto* queue = new SerialQueue("kelvora.user-defaults");
    return *queue;
}

// Whether `value` nests no deeper than the limit; iterative, so a hostile
// file cannot exhaust the stack here.
bool withinDepth(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth >= limit) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

// The values of a file's bytes; empty for anything that is not an object.
std::map<std::string, Value, std::less<>> decodedDomain(std::string_view bytes, std::size_t& droppedKeys) {
    std::map<std::string, Value, std::less<>> values;
    // Read at any depth (the file is capped in size, and the parser and the
    // values' destructor are not recursive): a value nested too deep drops
    // only its own key, below.
    auto parsed = json::parseOrdered(bytes, {.maximumDepth = json::kUnlimitedNestingDepth});
    if (!parsed || !parsed->is_object()) return values;
    for (auto& [key, member] : parsed->items()) {
        if (!withinDepth(member, UserDefaults::maximumValueDepth)) {
            ++droppedKeys;
            continue;
        }
        values.insert_or_assign(key, std::make_shared<const Json>(std::move(member)));
    }
    return values;
}

}  // namespace

struct UserDefaults::State : std::enable_shared_from_this<State> {
    fs::path fileURL;
    Scheduler* scheduler = nullptr;
    Executor* writeExecutor = nullptr;
    std::chrono::nanoseconds writeInterval{};

    mutable std::mutex mutex;                         // guards the members below
    std::map<std::string, Value, std::less<>> values;
    std::uint64_t revision = 0;                       // raised by every change
    std::uint64_t savedRevision = 0;                  // the revision the file holds
    bool writeScheduled = false;
    ScheduledTask scheduledWrite;
    std::uint64_t fileWrites = 0;

    // Held for a whole write, so snapshots reach the file in the order taken.
    std::mutex writeMutex;

    void load() {
        auto folder = storage::secureDirectory(fileURL.parent_path(), false);
        if (!folder) return;
        const std::string name = fileURL.filename().string();
        const auto size = folder->fileSize(name);
        if (!size) return;
        if (static_cast<std::uint64_t>(*size) > maximumFileBytes) {
            BuildInfo::appendLog("user_defaults load skipped reason=too_large bytes=" + std::to_string(*size));
            return;
        }
        auto bytes = folder->readData(name);
        if (!bytes) return;
        std::size_t dropped = 0;
        values = decodedDomain(*bytes, dropped);
        if (dropped > 0) BuildInfo::appendLog("user_defaults load dropped_keys=" + std::to_string(dropped));
    }

    // Under `mutex`: records a change and makes sure a write follows.
    void changedLocked() {
        ++revision;
        if (writeScheduled) return;
        writeScheduled = true;
        std::weak_ptr<State> weak = weak_from_this();
        scheduledWrite = scheduler->scheduleAfter(writeInterval, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->writeExecutor->post([self] { (void)self->writePending(); });
        });
    }

    // Writes the domain when it holds unsaved changes. True when nothing is
    // left unsaved afterwards (as far as this write knows).
    bool writePending() {
        std::lock_guard writing(writeMutex);
        std::map<std::string, Value, std::less<>> snapshot;
        std::uint64_t snapshotRevision = 0;
        {
            std::lock_guard guard(mutex);
            writeScheduled = false;
            scheduledWrite.cancel();
            if (revision == savedRevision) return true;
            snapshot = values;
            snapshotRevision = revision;
        }
        Json document = Json::object();
        for (const auto& [key, value] : snapshot) document[key] = *value;
        bool written = false;
        if (auto bytes = json::write(document, {.pretty = true, .trailingNewline = true})) {
            if (auto folder = storage::secureDirectory(fileURL.parent_path(), true))
                written = folder->writeDataAtomically(*bytes, fileURL.filename().string(), 0600);
        }
        std::lock_guard guard(mutex);
        if (!written) {
            BuildInfo::appendLog("user_defaults write failed path=" + fileURL.string());
            return false;
        }
        ++fileWrites;
        if (snapshotRevision > savedRevision) savedRevision = snapshotRevision;
        return revision == savedRevision;
    }
};

UserDefaults& UserDefaults::standard() {
    static auto* defaults = new UserDefaults(standardFileURL());
    return *defaults;
}

fs::path UserDefaults::standardFileURL() { return storage::preferencesDirectory() / fileName; }

UserDefaults::UserDefaults(const fs::path& fileURL) : UserDefaults(fileURL, Options{}) {}

UserDefaults::UserDefaults(const fs::path& fileURL, Options options) : state_(std::make_shared<State>()) {
    state_->fileURL = storage::isolatedNonProductionStorageURL(fileURL, storage::StorageNodeKind::file, "UserDefaults");
    state_->scheduler = options.scheduler ? options.scheduler : &systemScheduler();
    state_->writeExecutor = options.writeExecutor ? options.writeExecutor : &sharedWriteQueue();
    state_->writeInterval = options.writeInterval;
    state_->load();
}

UserDefaults::~UserDefaults() { (void)flush(); }

const fs::path& UserDefaults::fileURL() const { return state_->fileURL; }

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    return *it->second;
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    return state_->values.contains(key);
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->second->is_boolean()) return std::nullopt;
    return it->second->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    const Json& v = *it->second;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Integral and inside the range that converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->second->is_number()) return std::nullopt;
    return it->second->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end() || !it->second->is_string()) return std::nullopt;
    return it->second->get<std::string>();
}

bool UserDefaults::set(std::string_view key, Json value) {
    // The writer's own checks, made here so one bad value cannot stop every
    // later write of the file.
    if (!withinDepth(value, maximumValueDepth) || !json::write(value)) return false;
    Json keyCheck = Json::object();
    keyCheck[std::string(key)] = nullptr;
    if (!json::write(keyCheck)) return false;
    auto stored = std::make_shared<const Json>(std::move(value));
    std::lock_guard guard(state_->mutex);
    state_->values.insert_or_assign(std::string(key), std::move(stored));
    state_->changedLocked();
    return true;
}

bool UserDefaults::setBool(std::string_view key, bool value) { return set(key, Json(value)); }
bool UserDefaults::setInteger(std::string_view key, std::int64_t value) { return set(key, Json(value)); }
bool UserDefaults::setDouble(std::string_view key, double value) { return set(key, Json(value)); }
bool UserDefaults::setString(std::string_view key, std::string_view value) {
    return set(key, Json(std::string(value)));
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end()) return;
    state_->values.erase(it);
    state_->changedLocked();
}

bool UserDefaults::flush() { return state_->writePending(); }

std::uint64_t UserDefaults::fileWriteCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->fileWrites;
}

}  // namespace kelvora
