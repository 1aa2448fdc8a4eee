#include "engine/runtime/decision_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/date.h"
#include "base/main_thread.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

std::string DecisionJournalError::description() const {
    switch (kind) {
        case Case::calledOnMainThread: return "The main thread may not wait for disk: " + payload;
        case Case::folderUnavailable: return "The folder of the decision journal could not be opened: " + payload;
        case Case::appendFailed: return "The decision journal could not be written: " + payload;
        case Case::snapshotFailed: return "The snapshot could not be rewritten: " + payload;
    }
    return payload;
}

namespace DecisionJournalFormat {

namespace {

constexpr std::size_t kHeaderBytes = 8;

// CRC-32C (Castagnoli), reflected, polynomial 0x82F63B78.
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kTable = makeTable();

void putLittleEndian(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t getLittleEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

}  // namespace

std::uint32_t crc32c(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) crc = kTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(kHeaderBytes + payload.size());
    putLittleEndian(out, static_cast<std::uint32_t>(payload.size()));
    putLittleEndian(out, crc32c(payload));
    out.append(payload);
    return out;
}

Parsed parse(std::string_view bytes) {
    Parsed parsed;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto rest = bytes.substr(offset);
        if (rest.size() < kHeaderBytes) {
            parsed.dropReason = "torn frame header";
            break;
        }
        const std::uint32_t length = getLittleEndian(rest);
        const std::uint32_t checksum = getLittleEndian(rest.substr(4));
        if (length == 0 || length > maximumPayloadBytes) {
            parsed.dropReason = "impossible frame length";
            break;
        }
        if (rest.size() - kHeaderBytes < length) {
            parsed.dropReason = "torn frame";
            break;
        }
        const auto payload = rest.substr(kHeaderBytes, length);
        if (crc32c(payload) != checksum) {
            parsed.dropReason = "checksum mismatch";
            break;
        }
        parsed.payloads.emplace_back(payload);
        offset += kHeaderBytes + length;
    }
    parsed.validLength = offset;
    parsed.droppedBytes = bytes.size() - offset;
    return parsed;
}

}  // namespace DecisionJournalFormat

namespace {

// Also a file with other names (a store folder backed up with hard links), of any size.
const KelvoraRuntimeStorage::SecureDirectory::ReadOptions kReadLinkedFiles{
    KelvoraRuntimeStorage::SecureDirectory::LinkedFiles::accepted, std::nullopt};

// The bytes of the first `count` frames of `framed` (whole frames, as the
// journal queues them).
std::size_t framedLength(std::string_view framed, std::uint64_t count) {
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < count && offset + 8 <= framed.size(); ++i) {
        std::uint32_t length = 0;
        for (int b = 0; b < 4; ++b)
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(framed[offset + b])) << (8 * b);
        offset += 8 + length;
    }
    return std::min(offset, framed.size());
}

std::string damagedName(std::string_view name) { return std::string(name) + ".damaged-" + Date::now().iso8601(); }

// The journal beside the snapshot, in the folder the store's secure directory
// opened and checked: created 0600 when missing, never through a link, and
// only a regular file with one link (O_NONBLOCK: a named pipe at the name
// fails the type test at once instead of waiting for a writer).
UniqueFd openJournalFile(int folder, const std::string& name) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file) return {};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
    return file;
}

// Whether the open journal is still a file with this one name.
bool hasOneLink(int file) {
    struct stat st {};
    return ::fstat(file, &st) == 0 && st.st_nlink == 1;
}

}  // namespace

DecisionJournal::DecisionJournal(std::string label, std::string fileName, FolderOpener openFolder,
                                 SnapshotWriter writeSnapshot, Options options)
    : label_(std::move(label)),
      fileName_(std::move(fileName)),
      openFolder_(std::move(openFolder)),
      writeSnapshot_(std::move(writeSnapshot)),
      options_(options),
      nextCompactionAt_(options.compactAfterRecords) {}

DecisionJournal::DecisionJournal(std::string label, std::string fileName, FolderOpener openFolder,
                                 SnapshotWriter writeSnapshot)
    : DecisionJournal(std::move(label), std::move(fileName), std::move(openFolder), std::move(writeSnapshot),
                      Options{}) {}

DecisionJournal::~DecisionJournal() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

std::string DecisionJournal::journalPath() const {
    return folder_ ? (folder_->url() / fileName_).string() : fileName_;
}

std::vector<std::string> DecisionJournal::load() {
    std::optional<std::string> bytes;
    // A journal that also has other names (a backup made with hard links) is
    // read all the same; the writer gives the name a file of its own before
    // its first append.
    if (auto folder = openFolder_(false)) {
        // Empty journals a compaction made and never placed (the process
        // died between making the file and renaming it over the journal).
        if (const auto removed =
                folder->removeStaleTemporaries(fileName_, KelvoraRuntimeStorage::staleTemporariesCutoff()))
            BuildInfo::appendLog(label_ + " journal_stale_temporaries_removed count=" + std::to_string(removed));
        bytes = folder->readData(fileName_, kReadLinkedFiles);
    }
    auto parsed = DecisionJournalFormat::parse(bytes ? std::string_view(*bytes) : std::string_view{});
    if (parsed.droppedBytes > 0) {
        BuildInfo::appendLog(label_ + " journal_tail_dropped records_kept=" + std::to_string(parsed.payloads.size()) +
                             " bytes_dropped=" + std::to_string(parsed.droppedBytes) + " reason=" + parsed.dropReason);
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    validLength_ = parsed.validLength;
    statistics_.journalRecords = parsed.payloads.size();
    return std::move(parsed.payloads);
}

void DecisionJournal::startWriterLocked() {
    if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
}

std::uint64_t DecisionJournal::append(std::vector<std::string> payloads) {
    std::string framed;
    for (const auto& payload : payloads) framed += DecisionJournalFormat::frame(payload);
    std::lock_guard lock(mutex_);
    if (payloads.empty()) return appended_;
    pending_ += framed;
    pendingCount_ += payloads.size();
    appended_ += payloads.size();
    retryWaits_ = false;
    startWriterLocked();
    changed_.notify_all();
    return appended_;
}

DecisionJournalResult DecisionJournal::flush() {
    if (isMainThread())
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::calledOnMainThread, "flush()"});
    std::unique_lock lock(mutex_);
    startWriterLocked();
    const std::uint64_t id = ++flushRequested_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return flushServed_ >= id; });
    return flushResult_;
}

void DecisionJournal::flush(Completion completion) {
    std::lock_guard lock(mutex_);
    startWriterLocked();
    completions_.emplace_back(++flushRequested_, std::move(completion));
    changed_.notify_all();
}

DecisionJournalResult DecisionJournal::waitUntilDurable(std::uint64_t sequence) {
    if (isMainThread())
        return std::unexpected(
            DecisionJournalError{DecisionJournalError::Case::calledOnMainThread, "waitUntilDurable()"});
    std::unique_lock lock(mutex_);
    sequence = std::min(sequence, appended_);
    if (durable_ >= sequence) return {};
    // A request the writer answers with a round that starts after it: that
    // round writes every payload appended so far (a group waiting after a
    // failure included), so once it is answered the payload is durable or
    // its attempt failed, whatever the writer was doing when the wait began.
    const std::uint64_t id = ++durabilityRequested_;
    ++statistics_.durabilityWaits;
    startWriterLocked();
    changed_.notify_all();
    changed_.wait(lock, [&] { return durable_ >= sequence || durabilityServed_ >= id; });
    if (durable_ >= sequence) return {};
    return std::unexpected(appendError_.value_or(
        DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath()}));
}

bool DecisionJournal::hasUndurablePayloads() const {
    std::lock_guard lock(mutex_);
    return durable_ < appended_;
}

std::optional<DecisionJournalError> DecisionJournal::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return appendError_ ? appendError_ : snapshotError_;
}

DecisionJournal::Statistics DecisionJournal::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

DecisionJournalResult DecisionJournal::ensureOpen() {
    if (file_) return {};
    if (!folder_) folder_ = openFolder_(true);
    if (!folder_)
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::folderUnavailable, label_});
    if (auto cleared = clearName(); !cleared) {
        folder_.reset();  // walk the folder again next time
        return cleared;
    }
    file_ = openJournalFile(folder_->descriptor(), fileName_);
    if (!file_) {
        folder_.reset();  // walk the folder again next time
        return std::unexpected(
            DecisionJournalError{DecisionJournalError::Case::appendFailed, fileName_ + ": it could not be opened"});
    }
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) {
        file_.reset();
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath()});
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = loaded_;
        loaded_ = true;
    }
    if (!known || size < validLength_) {
        validLength_ = size;  // never loaded (or shortened by someone else): append at the end
    } else if (size > validLength_ && ::ftruncate(file_.get(), static_cast<off_t>(validLength_)) != 0) {
        // A dropped tail (or the rest of a failed write) must go before
        // anything is appended after it, or replay would stop there.
        const std::string reason = std::strerror(errno);
        file_.reset();
        return std::unexpected(
            DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath() + ": " + reason});
    }
    return {};
}

DecisionJournalResult DecisionJournal::clearName() {
    using Node = KelvoraRuntimeStorage::SecureDirectory::NodeKind;
    using Linked = KelvoraRuntimeStorage::SecureDirectory::LinkedFiles;
    const auto failed = [&](const std::string& reason) {
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath() + ": " + reason});
    };
    switch (folder_->nodeKind(fileName_)) {
        case Node::absent: return {};
        case Node::error: return failed("it could not be examined");
        case Node::other: {
            // A folder, a named pipe, a device or a link: no journal can be
            // appended to it, and nothing of it is ours to delete.
            const std::string aside = damagedName(fileName_);
            if (!folder_->moveAside(fileName_, aside)) return failed("something that is not a file stands there");
            BuildInfo::appendLog(label_ + " journal_moved_aside path=" + (folder_->url() / aside).string());
            return {};
        }
        case Node::regularFile: break;
    }
    struct stat st {};
    if (::fstatat(folder_->descriptor(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(std::strerror(errno));
    if (st.st_nlink == 1) return {};
    // Other names share this file (a backup made with hard links): appending
    // in place would change the backup too. Its checked records are copied
    // into a new file that takes over this name; the other names keep theirs.
    auto bytes = folder_->readData(fileName_, kReadLinkedFiles);
    if (!bytes) return failed("a file with several links could not be read");
    const auto parsed = DecisionJournalFormat::parse(*bytes);
    if (!folder_->writeDataAtomically(std::string_view(*bytes).substr(0, parsed.validLength), fileName_, 0600,
                                      Linked::accepted))
        return failed("a file with several links could not be replaced by a copy");
    BuildInfo::appendLog(label_ + " journal_link_separated records=" + std::to_string(parsed.payloads.size()));
    return {};
}

DecisionJournalResult DecisionJournal::separateIfLinked() {
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) {
        const std::string reason = std::strerror(errno);
        file_.reset();
        return std::unexpected(
            DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath() + ": " + reason});
    }
    if (st.st_nlink <= 1) return {};
    // The open journal gained other names while the store ran (a store folder
    // backed up with hard links): the checked records are copied into a new
    // file that takes over this name, and the group goes there, so the other
    // names keep the bytes they were given.
    std::string bytes(static_cast<std::size_t>(validLength_), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(file_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    file_.reset();
    const auto failed = [&](const std::string& reason) {
        folder_.reset();  // walk the folder again next time
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath() + ": " + reason});
    };
    if (done != bytes.size()) return failed("a file with several links could not be read");
    if (!folder_->writeDataAtomically(bytes, fileName_, 0600,
                                      KelvoraRuntimeStorage::SecureDirectory::LinkedFiles::accepted))
        return failed("a file with several links could not be replaced by a copy");
    BuildInfo::appendLog(label_ + " journal_link_separated bytes=" + std::to_string(bytes.size()) + " while_open=true");
    return ensureOpen();
}

std::expected<void, std::string> DecisionJournal::replaceSnapshot(const KelvoraRuntimeStorage::SecureDirectory& folder,
                                                                  const std::string& name, std::string_view bytes,
                                                                  std::string_view label) {
    using Node = KelvoraRuntimeStorage::SecureDirectory::NodeKind;
    const auto path = (folder.url() / name).string();
    if (folder.nodeKind(name) == Node::other) {
        const std::string aside = damagedName(name);
        if (!folder.moveAside(name, aside))
            return std::unexpected("Something that is not a file stands at " + path + " and could not be moved aside.");
        BuildInfo::appendLog(std::string(label) + " snapshot_moved_aside path=" + (folder.url() / aside).string());
    }
    if (!folder.writeDataAtomically(bytes, name, 0600, KelvoraRuntimeStorage::SecureDirectory::LinkedFiles::accepted))
        return std::unexpected("The file could not be replaced: " + path);
    return {};
}

std::expected<void, std::string> DecisionJournal::writeStoreSnapshot(
    const KelvoraRuntimeStorage::SecureDirectory& folder, const std::string& name, std::string_view bytes,
    std::string_view label, const std::optional<std::string>& unreadable, UnreadableAside aside,
    const std::function<void()>& keptAside) {
    if (unreadable) {
        const std::string asideName = name + "." + std::string(aside.word) + "-" + Date::now().iso8601();
        if (!folder.writeDataAtomically(*unreadable, asideName, 0600))
            return std::unexpected("The " + std::string(aside.adjective) +
                                   " file could not be kept aside: " + (folder.url() / name).string());
        BuildInfo::appendLog(std::string(label) + " " + std::string(aside.word) +
                             "_file_kept path=" + (folder.url() / asideName).string());
        if (keptAside) keptAside();
    }
    return replaceSnapshot(folder, name, bytes, label);
}

DecisionJournalResult DecisionJournal::writeGroup(const std::string& bytes) {
    if (options_.beforeEachGroup) options_.beforeEachGroup();
    if (auto opened = ensureOpen(); !opened) return opened;
    if (auto separated = separateIfLinked(); !separated) return separated;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(validLength_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && ::fdatasync(file_.get()) != 0) ok = false;
    if (!ok) {
        const std::string reason = std::strerror(errno);
        // Cut what may have landed, then reopen for the retry; whatever stays
        // beyond the checked length is cut again at the next open (a file
        // that has gained other names meanwhile is left as it is: the reopen
        // gives this name a copy of its own first).
        if (hasOneLink(file_.get())) (void)::ftruncate(file_.get(), static_cast<off_t>(validLength_));
        file_.reset();
        return std::unexpected(
            DecisionJournalError{DecisionJournalError::Case::appendFailed, journalPath() + ": " + reason});
    }
    validLength_ += bytes.size();
    return {};
}

DecisionJournalResult DecisionJournal::compact() {
    if (auto written = writeSnapshot_(); !written)
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::snapshotFailed, written.error()});
    if (!folder_) folder_ = openFolder_(true);
    if (!folder_)
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::folderUnavailable, label_});
    // The snapshot now holds every record in the journal; replaying them again
    // after a crash here would change nothing. An empty file takes over the
    // name by rename: the journal is never cut in place, so a copy of it made
    // with hard links keeps every byte it had.
    file_.reset();
    if (auto cleared = clearName(); !cleared) {
        folder_.reset();
        return cleared;
    }
    if (!folder_->writeDataAtomically({}, fileName_, 0600,
                                      KelvoraRuntimeStorage::SecureDirectory::LinkedFiles::accepted)) {
        folder_.reset();  // walk the folder again next time
        return std::unexpected(DecisionJournalError{DecisionJournalError::Case::appendFailed,
                                                    journalPath() + ": it could not be replaced by an empty file"});
    }
    validLength_ = 0;
    return {};
}

void DecisionJournal::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || (!pending_.empty() && !retryWaits_) || flushRequested_ > flushServed_ ||
                   durabilityRequested_ > durabilityServed_;
        });
        const bool flushing = flushRequested_ > flushServed_;
        const std::uint64_t flushTarget = flushRequested_;
        const std::uint64_t durabilityTarget = durabilityRequested_;
        const bool stopping = stopping_;
        std::string bytes = std::move(pending_);
        pending_.clear();
        const std::uint64_t count = pendingCount_;
        pendingCount_ = 0;
        inFlightThrough_ = appended_;
        lock.unlock();

        DecisionJournalResult appended;
        if (!bytes.empty()) appended = writeGroup(bytes);

        lock.lock();
        if (!bytes.empty()) {
            if (appended) {
                durable_ = inFlightThrough_;
                ++statistics_.groupsWritten;
                statistics_.payloadsWritten += count;
                statistics_.journalRecords += count;
                if (appendError_) BuildInfo::appendLog(label_ + " journal_write recovered");
                appendError_.reset();
            } else {
                // Kept, in order, in front of anything newer; tried again with
                // the next group (or flush), never counted as saved.
                pending_ = bytes + pending_;
                pendingCount_ += count;
                retryWaits_ = true;
                if (!appendError_) BuildInfo::appendLog(label_ + " journal_write failed error=" + appended.error().description());
                appendError_ = appended.error();
            }
        }
        const bool journalHoldsRecords = statistics_.journalRecords > 0;
        const bool overBound = statistics_.journalRecords >= nextCompactionAt_ ||
                               validLength_ >= options_.compactAfterBytes;
        // A failing journal never holds the snapshot back: at a flush the
        // snapshot carries what the journal could not take.
        const bool undurable = durable_ < appended_;
        const bool compactNow = !stopping && ((flushing && (journalHoldsRecords || undurable)) ||
                                              (appended && journalHoldsRecords && overBound));
        DecisionJournalResult compacted;
        if (compactNow) {
            // The store appends under its own lock after changing its state,
            // and the snapshot copies that state under the same lock: every
            // payload appended up to here is in the snapshot.
            const std::uint64_t coveredThrough = appended_;
            lock.unlock();
            compacted = compact();
            lock.lock();
            if (compacted) {
                ++statistics_.compactions;
                statistics_.journalRecords = 0;
                nextCompactionAt_ = options_.compactAfterRecords;
                snapshotError_.reset();
                if (coveredThrough > durable_) {
                    // Saved by the snapshot (and the journal emptied after
                    // it): the queued copies of those payloads go.
                    pending_.erase(0, framedLength(pending_, coveredThrough - durable_));
                    pendingCount_ -= coveredThrough - durable_;
                    durable_ = coveredThrough;
                    retryWaits_ = false;
                    if (appendError_) BuildInfo::appendLog(label_ + " journal_write recovered by_snapshot=true");
                    appendError_.reset();
                }
            } else {
                // Tried again after another bound's worth of records, or at a flush.
                nextCompactionAt_ = statistics_.journalRecords + options_.compactAfterRecords;
                if (!snapshotError_) BuildInfo::appendLog(label_ + " compaction failed error=" + compacted.error().description());
                snapshotError_ = compacted.error();
            }
        }
        std::vector<Completion> done;
        if (flushing) {
            flushServed_ = flushTarget;
            // Saved by the snapshot even when the append failed.
            flushResult_ = (compactNow && compacted) || appended ? compacted : appended;
            // Completions asked for after this round began wait for the next one.
            auto firstLater = std::ranges::find_if(completions_, [&](const auto& c) { return c.first > flushTarget; });
            for (auto it = completions_.begin(); it != firstLater; ++it) done.push_back(std::move(it->second));
            completions_.erase(completions_.begin(), firstLater);
        }
        durabilityServed_ = durabilityTarget;
        const DecisionJournalResult result = flushResult_;
        changed_.notify_all();
        lock.unlock();
        for (auto& completion : done)
            postToMainThread([completion = std::move(completion), result] { completion(result); });
        if (stopping) return;
        lock.lock();
    }
}

}  // namespace kelvora
