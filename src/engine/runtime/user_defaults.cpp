#include "engine/runtime/user_defaults.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/date.h"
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

// A parsed value in the domain's own form. Objects come out of the parser
// with their members in key order (a search tree: n log n for n members, where
// an insertion-ordered parse costs a linear search per member), and their
// members are appended as they are, so the copy stays linear. Recursion is
// bounded by the parser's depth limit.
Json orderedCopy(nlohmann::json&& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            Json object = Json::object();
            auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
            auto& source = value.get_ref<nlohmann::json::object_t&>();
            members.reserve(source.size());
            for (auto& [key, member] : source) members.emplace_back(key, orderedCopy(std::move(member)));
            return object;
        }
        case nlohmann::json::value_t::array: {
            Json array = Json::array();
            auto& elements = array.get_ref<Json::array_t&>();
            auto& source = value.get_ref<nlohmann::json::array_t&>();
            elements.reserve(source.size());
            for (auto& element : source) elements.push_back(orderedCopy(std::move(element)));
            return array;
        }
        case nlohmann::json::value_t::string: return Json(std::move(value.get_ref<std::string&>()));
        case nlohmann::json::value_t::boolean: return Json(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return Json(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return Json(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return Json(value.get<double>());
        default: return Json();
    }
}

struct Decoded {
    std::map<std::string, Value, std::less<>> values;
    std::size_t droppedKeys = 0;
    // Why the file cannot be kept as it is; empty when it can.
    std::string damage;
};

// The values of a file's bytes. A file that is not JSON (or not UTF-8), nests
// deeper than the domain keeps, or is not an object is damage and gives
// nothing; a value nested just too deep drops its own key, and a value the
// file writer refuses (a number such as 1e999) drops its key and counts as
// damage, so the original is kept before it is rewritten.
Decoded decodedDomain(std::string_view bytes) {
    Decoded decoded;
    // One level above the deepest value kept: the top-level object.
    auto parsed = json::parse(bytes, {.maximumDepth = UserDefaults::maximumValueDepth + 1});
    if (!parsed) {
        decoded.damage = parsed.error().description();
        return decoded;
    }
    if (!parsed->is_object()) {
        decoded.damage = "the file is not a JSON object";
        return decoded;
    }
    for (auto& [key, member] : parsed->get_ref<nlohmann::json::object_t&>()) {
        Json value = orderedCopy(std::move(member));
        if (!withinDepth(value, UserDefaults::maximumValueDepth)) {
            ++decoded.droppedKeys;
            continue;
        }
        if (!json::write(value)) {
            ++decoded.droppedKeys;
            decoded.damage = "a value cannot be written back";
            continue;
        }
        decoded.values.emplace_hint(decoded.values.end(), key, std::make_shared<const Json>(std::move(value)));
    }
    return decoded;
}

// "<name>.damaged-<UTC time>": where a file that cannot be kept as it is goes
// before the first write replaces it.
std::string damagedFileName(const fs::path& fileURL) {
    return fileURL.filename().string() + ".damaged-" + Date::now().iso8601();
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
    // Why the file read at creation cannot be kept as it is; empty when it
    // can. Cleared once the file has been moved aside.
    std::string damage;

    // Held for a whole write, so snapshots reach the file in the order taken.
    std::mutex writeMutex;

    void load() {
        auto folder = storage::secureDirectory(fileURL.parent_path(), false);
        if (!folder) return;
        const std::string name = fileURL.filename().string();
        if (folder->nodeKind(name) == storage::SecureDirectory::NodeKind::absent) return;
        // A file that also has other names (a backup made with hard links) is
        // read as data; the first write renames over this name only.
        auto bytes = folder->readData(name, {.linkedFiles = storage::SecureDirectory::LinkedFiles::accepted,
                                             .maximumBytes = maximumFileBytes});
        if (!bytes) {
            damage = "the file is not a readable regular file of at most " + std::to_string(maximumFileBytes) + " bytes";
        } else {
            auto decoded = decodedDomain(*bytes);
            values = std::move(decoded.values);
            damage = std::move(decoded.damage);
            if (decoded.droppedKeys > 0)
                BuildInfo::appendLog("user_defaults load dropped_keys=" + std::to_string(decoded.droppedKeys));
        }
        if (!damage.empty())
            BuildInfo::appendLog("user_defaults load failed error=" + damage + "; it is kept aside at the next write");
    }

    // Before the first write over a file that could not be kept as it was:
    // moves it aside. False (and nothing is written) when that fails.
    bool keepDamagedFileAside(const storage::SecureDirectory& folder) {
        {
            std::lock_guard guard(mutex);
            if (damage.empty()) return true;
        }
        const std::string name = fileURL.filename().string();
        const std::string aside = damagedFileName(fileURL);
        const auto kind = folder.nodeKind(name);
        if (kind != storage::SecureDirectory::NodeKind::absent && !folder.moveAside(name, aside)) {
            BuildInfo::appendLog("user_defaults damaged_file_keep failed path=" + fileURL.string());
            return false;
        }
        if (kind != storage::SecureDirectory::NodeKind::absent)
            BuildInfo::appendLog("user_defaults damaged_file_kept path=" + (fileURL.parent_path() / aside).string());
        std::lock_guard guard(mutex);
        damage.clear();
        return true;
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
        // Keys are unique and already sorted: appended without a search.
        Json document = Json::object();
        auto& members = static_cast<Json::object_t::Container&>(document.get_ref<Json::object_t&>());
        members.reserve(snapshot.size());
        for (const auto& [key, value] : snapshot) members.emplace_back(key, *value);
        bool written = false;
        if (auto bytes = json::write(document, {.pretty = true, .trailingNewline = true})) {
            auto folder = storage::secureDirectory(fileURL.parent_path(), true);
            if (folder && keepDamagedFileAside(*folder))
                written = folder->writeDataAtomically(*bytes, fileURL.filename().string(), 0600,
                                                      storage::SecureDirectory::LinkedFiles::accepted);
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
