#include "cli/verified_feedback_export/feedback_database_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "cli/verified_feedback_export/chunked_work.h"
#include "cli/verified_feedback_export/secure_export_output.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

std::string text(std::string_view a, std::string_view b, std::string_view c) {
    std::string out(a);
    out += b;
    out += c;
    return out;
}

bool sameTimes(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads up to `size` bytes, retrying interruptions; -1 on failure.
ssize_t readChunk(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// SHA-256 of a stream of 1 MiB chunks, computed on a helper thread while the
// caller reads (and writes) the next chunks: the hash, not the file system,
// bounds a pass over a large file. A few chunk buffers are reused round-robin;
// the caller fills one, hands it over and may keep reading it (to write it
// out) until it asks for the next one. Files of a single chunk are hashed on
// the caller's thread.
class PipelinedSha256 {
public:
    static constexpr std::size_t kSlots = 4;

    explicit PipelinedSha256(std::int64_t expectedBytes)
        : threaded_(expectedBytes > static_cast<std::int64_t>(kChunkBytes)),
          storage_(std::make_unique_for_overwrite<char[]>(kChunkBytes * (threaded_ ? kSlots : 1))) {
        if (threaded_) worker_ = std::jthread([this] { hashLoop(); });
    }
    PipelinedSha256(const PipelinedSha256&) = delete;
    PipelinedSha256& operator=(const PipelinedSha256&) = delete;
    ~PipelinedSha256() { stop(); }

    // The next free buffer of kChunkBytes; waits while every buffer is queued.
    char* acquire() {
        if (!threaded_) return storage_.get();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queued_ < kSlots; });
        return slot(next_);
    }

    // Hands the acquired buffer's first `bytes` bytes to the hash, in order.
    void submit(std::size_t bytes) {
        if (!threaded_) {
            hash_.update(std::string_view(storage_.get(), bytes));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            sizes_[next_] = bytes;
            next_ = (next_ + 1) % kSlots;
            ++queued_;
        }
        changed_.notify_all();
    }

    // Waits for every submitted chunk and returns the lower-case hex digest.
    std::string finishHex() {
        stop();
        return hash_.finishHex();
    }

private:
    char* slot(std::size_t index) { return storage_.get() + index * kChunkBytes; }

    void hashLoop() {
        std::size_t index = 0;
        for (;;) {
            std::size_t bytes = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return queued_ > 0 || stopping_; });
                if (queued_ == 0) return;  // stopping with nothing left
                bytes = sizes_[index];
            }
            hash_.update(std::string_view(slot(index), bytes));
            {
                std::lock_guard lock(mutex_);
                --queued_;
            }
            changed_.notify_all();
            index = (index + 1) % kSlots;
        }
    }

    void stop() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    const bool threaded_;
    std::unique_ptr<char[]> storage_;
    Sha256 hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::size_t, kSlots> sizes_{};
    std::size_t next_ = 0;    // the slot the caller fills next
    std::size_t queued_ = 0;  // slots handed over and not yet hashed
    bool stopping_ = false;
    std::jthread worker_;     // last: starts once the rest exists
};

const SnapshotComponent* componentNamed(std::string_view name) {
    for (const auto& entry : snapshotComponents)
        if (entry.component == name) return &entry;
    return nullptr;
}

}  // namespace

namespace {

// The digest of `fd` from its offset to the end; `expectedBytes` (the size
// from the caller's status query, or -1) only decides whether a hashing
// thread pays off.
Result<FileDigest> digestStream(int fd, std::string_view component, std::int64_t expectedBytes) {
    PipelinedSha256 hash(expectedBytes);
    FileDigest digest;
    for (;;) {
        char* buffer = hash.acquire();
        const ssize_t n = readChunk(fd, buffer, kChunkBytes);
        if (n < 0)
            return std::unexpected(Error::snapshotIntegrityFailed(posixFailure(text("read source ", component, ""))));
        if (n == 0) break;
        hash.submit(static_cast<std::size_t>(n));
        digest.byteCount += n;
    }
    digest.sha256 = hash.finishHex();
    return digest;
}

}  // namespace

Result<FileDigest> digestDescriptor(int fd, std::string_view component) {
    struct stat status {};
    const std::int64_t size = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    return digestStream(fd, component, size);
}

Result<FileDigest> hashRegularFileNoFollow(const fs::path& url, const struct stat& expectedLinkMetadata,
                                           std::string_view component) {
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::unexpected(Error::snapshotIntegrityFailed(
            posixFailure(text("open source ", component, " without following links"))));
    struct stat first {};
    if (::fstat(fd.get(), &first) != 0 || !S_ISREG(first.st_mode) || first.st_nlink != 1 ||
        first.st_dev != expectedLinkMetadata.st_dev || first.st_ino != expectedLinkMetadata.st_ino)
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " changed between lstat and open")));
    auto digest = digestStream(fd.get(), component, first.st_size);
    if (!digest) return std::unexpected(digest.error());
    struct stat second {};
    if (::fstat(fd.get(), &second) != 0 || second.st_dev != first.st_dev || second.st_ino != first.st_ino ||
        second.st_size != first.st_size || !sameTimes(first, second) || second.st_nlink != 1 ||
        digest->byteCount != static_cast<std::int64_t>(second.st_size))
        return std::unexpected(Error::snapshotIntegrityFailed(text("source ", component, " changed while hashing")));
    return digest;
}

Result<ImportAIVerifiedFeedbackV2StoreManifest> storeManifest(const fs::path& databaseURL) {
    ImportAIVerifiedFeedbackV2StoreManifest manifest;
    const std::string fileName = databaseURL.filename().native();
    for (const auto& entry : snapshotComponents) {
        ImportAIVerifiedFeedbackV2StoreFileEvidence evidence;
        evidence.component = std::string(entry.component);
        evidence.filename = fileName + std::string(entry.suffix);
        const fs::path file = fs::path(databaseURL.native() + std::string(entry.suffix));
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return std::unexpected(
                    Error::snapshotIntegrityFailed(posixFailure(text("lstat source ", entry.component, ""))));
            evidence.present = false;
            manifest.push_back(std::move(evidence));
            continue;
        }
        if (!S_ISREG(status.st_mode))
            return std::unexpected(Error::snapshotIntegrityFailed(
                text("source ", entry.component, " must be a regular non-symbolic-link file")));
        if (status.st_nlink != 1)
            return std::unexpected(Error::snapshotIntegrityFailed(
                text("source ", entry.component, " must have exactly one physical link")));
        auto digest = hashRegularFileNoFollow(file, status, entry.component);
        if (!digest) return std::unexpected(digest.error());
        evidence.present = true;
        evidence.byteCount = digest->byteCount;
        evidence.sha256 = std::move(digest->sha256);
        manifest.push_back(std::move(evidence));
    }
    return manifest;
}

namespace {

// Steps 1-5 of one file's copy: the bytes copied, hashed and counted, the
// destination still open and not yet checked against the manifest.
struct CopiedBytes {
    UniqueFd file;
    FileDigest digest;
};

Result<CopiedBytes> copyBytes(const fs::path& from, const fs::path& to, std::string_view component) {
    struct stat linkStatus {};
    if (::lstat(from.c_str(), &linkStatus) != 0 || !S_ISREG(linkStatus.st_mode) || linkStatus.st_nlink != 1)
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " is missing, changed, or symbolic-linked")));
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        return std::unexpected(Error::snapshotIntegrityFailed(
            posixFailure(text("open source ", component, " without following links"))));
    struct stat first {};
    if (::fstat(source.get(), &first) != 0 || !S_ISREG(first.st_mode) || first.st_nlink != 1 ||
        first.st_dev != linkStatus.st_dev || first.st_ino != linkStatus.st_ino)
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " changed between lstat and open")));

    UniqueFd destination(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400));
    if (!destination)
        return std::unexpected(
            Error::snapshotCreationFailed(posixFailure(text("create private snapshot ", component, ""))));
    // From here on a failure leaves no partial copy behind.
    auto fail = [&](Error error) -> Result<CopiedBytes> {
        destination.reset();
        ::unlink(to.c_str());
        return std::unexpected(std::move(error));
    };
    struct stat created {};
    if (::fstat(destination.get(), &created) != 0 || !S_ISREG(created.st_mode) || created.st_nlink != 1)
        return fail(Error::snapshotCreationFailed(text("snapshot ", component, " is not one regular file")));

    // Read and write here, hash beside: every byte written is a byte hashed.
    PipelinedSha256 hash(first.st_size);
    std::int64_t copied = 0;
    for (;;) {
        char* buffer = hash.acquire();
        const ssize_t n = readChunk(source.get(), buffer, kChunkBytes);
        if (n < 0) return fail(Error::snapshotIntegrityFailed(posixFailure(text("read source ", component, ""))));
        if (n == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        hash.submit(chunk.size());
        if (auto written = writeAll(chunk, destination.get()); !written) return fail(written.error());
        copied += n;
    }
    struct stat last {};
    if (::fstat(source.get(), &last) != 0 || last.st_dev != first.st_dev || last.st_ino != first.st_ino ||
        last.st_size != first.st_size || !sameTimes(first, last) || copied != static_cast<std::int64_t>(last.st_size) ||
        last.st_nlink != 1)
        return fail(Error::snapshotIntegrityFailed(text("source ", component, " changed while copying")));
    return CopiedBytes{std::move(destination), FileDigest{copied, hash.finishHex()}};
}

// Step 6 and the mode of step 7: the copy equals the manifest's evidence and
// is read-only, still open and not yet flushed, so several copies can be
// flushed together. On failure the copy is removed.
Result<UniqueFd> checkAndSeal(CopiedBytes copy, const fs::path& to,
                              const ImportAIVerifiedFeedbackV2StoreFileEvidence& expected) {
    const std::string& component = expected.component;
    auto fail = [&](Error error) -> Result<UniqueFd> {
        copy.file.reset();
        ::unlink(to.c_str());
        return std::unexpected(std::move(error));
    };
    if (!expected.byteCount || copy.digest.byteCount != *expected.byteCount || !expected.sha256 ||
        copy.digest.sha256 != *expected.sha256)
        return fail(Error::snapshotIntegrityFailed(text("copied ", component, " differs from the pre-copy manifest")));
    if (::fchmod(copy.file.get(), 0400) != 0)
        return fail(Error::snapshotCreationFailed(posixFailure(text("seal private snapshot ", component, ""))));
    return std::move(copy.file);
}

Result<UniqueFd> copyUnflushed(const fs::path& from, const fs::path& to,
                               const ImportAIVerifiedFeedbackV2StoreFileEvidence& expected) {
    auto copy = copyBytes(from, to, expected.component);
    if (!copy) return std::unexpected(copy.error());
    return checkAndSeal(std::move(*copy), to, expected);
}

// The rest of step 7 and step 8: flushed to stable storage and closed; on
// failure the copy is removed.
Result<void> flushCopy(UniqueFd destination, const fs::path& to, std::string_view component) {
    if (::fsync(destination.get()) != 0 || ::close(destination.release()) != 0) {
        const int code = errno;
        destination.reset();
        ::unlink(to.c_str());
        return std::unexpected(
            Error::snapshotCreationFailed(posixFailure(text("seal private snapshot ", component, ""), code)));
    }
    return {};
}

// Step 1 of the snapshot: the private folder in the per-user temporary folder
// (owner-only and checked, never a link), 0700 and ours. Removed again when a
// check fails.
Result<fs::path> createSnapshotDirectory(const RuntimeFileManager& fileManager) {
    const auto temporary = fileManager.temporaryDirectory();
    if (!temporary) return std::unexpected(Error::snapshotCreationFailed("no private temporary directory is available"));
    const fs::path directory = *temporary / (std::string(snapshotDirectoryPrefix) + Uuid::random().uppercased());
    if (::mkdir(directory.c_str(), 0700) != 0)
        return std::unexpected(Error::snapshotCreationFailed(posixFailure("create private snapshot directory")));
    auto check = [&]() -> Result<void> {
        if (::chmod(directory.c_str(), 0700) != 0)
            return std::unexpected(Error::snapshotCreationFailed(posixFailure("set private snapshot permissions")));
        // The mode alone is not enough: the folder holds a full copy of the
        // photographer's decisions, so it must also be ours.
        UniqueFd opened(::open(directory.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (!opened || ::fstat(opened.get(), &status) != 0)
            return std::unexpected(Error::snapshotCreationFailed(posixFailure("read private snapshot permissions")));
        if ((status.st_mode & 0777) != 0700)
            return std::unexpected(Error::snapshotCreationFailed("temporary directory permissions are not 0700"));
        if (status.st_uid != ::geteuid())
            return std::unexpected(Error::snapshotCreationFailed("temporary directory is not owned by this user"));
        return {};
    };
    if (auto checked = check(); !checked) {
        (void)removeSnapshotDirectory(directory);
        return std::unexpected(checked.error());
    }
    return directory;
}

struct SealedCopy {
    UniqueFd file;
    fs::path path;
    std::string component;
};

// Step 4: every copy is flushed while the copies' manifest is taken (the
// flush writes back what the hash reads from memory); a flush failure is
// reported before anything the manifest finds.
Result<ReadOnlySnapshot> proveSnapshot(ReadOnlySnapshot snapshot, std::vector<SealedCopy>& copies,
                                       const ImportAIVerifiedFeedbackV2StoreManifest& sourceManifest,
                                       const std::string& sourceManifestSHA256) {
    Lane<Result<void>> flushes([&]() -> Result<void> {
        Result<void> result;
        for (auto& copy : copies) {
            auto flushed = flushCopy(std::move(copy.file), copy.path, copy.component);
            if (!flushed && result) result = std::move(flushed);
        }
        return result;
    });
    auto manifest = storeManifest(snapshot.databaseURL);
    if (auto& flushed = flushes.get(); !flushed) return std::unexpected(flushed.error());
    if (!manifest) return std::unexpected(manifest.error());
    const std::string digest = manifestSHA256(*manifest);
    if (*manifest != sourceManifest || digest != sourceManifestSHA256)
        return std::unexpected(Error::snapshotIntegrityFailed("copied database/WAL/SHM manifest differs from source"));
    snapshot.manifestBeforeOpen = std::move(*manifest);
    snapshot.manifestSHA256BeforeOpen = digest;
    return snapshot;
}

fs::path componentPath(const fs::path& databaseURL, const SnapshotComponent& entry) {
    return fs::path(databaseURL.native() + std::string(entry.suffix));
}

}  // namespace

Result<void> copyRegularFileReadOnly(const fs::path& from, const fs::path& to,
                                     const ImportAIVerifiedFeedbackV2StoreFileEvidence& expected) {
    auto copy = copyUnflushed(from, to, expected);
    if (!copy) return std::unexpected(copy.error());
    return flushCopy(std::move(*copy), to, expected.component);
}

std::expected<void, std::string> removeSnapshotDirectory(const fs::path& directoryURL) {
    std::error_code error;
    fs::remove_all(directoryURL, error);
    if (error) return std::unexpected(error.message());
    return {};
}

Result<ReadOnlySnapshot> createReadOnlySnapshot(const fs::path& sourceDatabaseURL,
                                                const ImportAIVerifiedFeedbackV2StoreManifest& sourceManifest,
                                                const std::string& sourceManifestSHA256,
                                                const RuntimeFileManager& fileManager) {
    auto directory = createSnapshotDirectory(fileManager);
    if (!directory) return std::unexpected(directory.error());

    auto body = [&]() -> Result<ReadOnlySnapshot> {
        ReadOnlySnapshot snapshot;
        snapshot.directoryURL = *directory;
        snapshot.databaseURL = *directory / sourceDatabaseURL.filename();
        std::vector<SealedCopy> copies;
        for (const auto& evidence : sourceManifest) {
            if (!evidence.present) continue;
            if (evidence.component == "rollbackJournal")
                return std::unexpected(Error::snapshotIntegrityFailed("rollback journal cannot be exported safely"));
            const SnapshotComponent* entry = componentNamed(evidence.component);
            if (!entry)
                return std::unexpected(
                    Error::snapshotIntegrityFailed("unknown store component " + evidence.component));
            const fs::path destination = componentPath(snapshot.databaseURL, *entry);
            auto copied = copyUnflushed(componentPath(sourceDatabaseURL, *entry), destination, evidence);
            if (!copied) return std::unexpected(copied.error());
            copies.push_back({std::move(*copied), destination, evidence.component});
        }
        return proveSnapshot(std::move(snapshot), copies, sourceManifest, sourceManifestSHA256);
    };
    auto snapshot = body();
    if (!snapshot) (void)removeSnapshotDirectory(*directory);
    return snapshot;
}

ManifestWithEarlySnapshot::~ManifestWithEarlySnapshot() {
    if (snapshot && *snapshot) (void)removeSnapshotDirectory((*snapshot)->directoryURL);
}

std::optional<Result<ReadOnlySnapshot>> ManifestWithEarlySnapshot::takeSnapshot() {
    auto taken = std::move(snapshot);
    snapshot.reset();
    return taken;
}

ManifestWithEarlySnapshot storeManifestWithEarlySnapshot(const fs::path& sourceDatabaseURL,
                                                         const RuntimeFileManager& fileManager) {
    ManifestWithEarlySnapshot result;
    // A first look at the store files. The copy starts early only when the
    // checks after the manifest will accept what is there now: a database
    // with one link, no rollback journal, WAL and SHM together.
    std::array<bool, snapshotComponents.size()> present{};
    bool copyEarly = true;
    for (std::size_t i = 0; i < snapshotComponents.size(); ++i) {
        struct stat status {};
        if (::lstat(componentPath(sourceDatabaseURL, snapshotComponents[i]).c_str(), &status) == 0) {
            present[i] = true;
            copyEarly = copyEarly && S_ISREG(status.st_mode) && status.st_nlink == 1;
        } else if (errno != ENOENT) {
            copyEarly = false;
        }
    }
    copyEarly = copyEarly && present[0] && present[1] == present[2] && !present[3];
    if (!copyEarly) {
        result.manifest = storeManifest(sourceDatabaseURL);
        return result;
    }

    // The manifest reads the store files beside the copy, which reads them
    // again on its own; the copy is proved against the manifest once both
    // are done, so every check of the step-by-step order still runs, and
    // errors are reported in that order.
    Lane<Result<ImportAIVerifiedFeedbackV2StoreManifest>> manifestLane(
        [&] { return storeManifest(sourceDatabaseURL); });
    auto directory = createSnapshotDirectory(fileManager);
    ReadOnlySnapshot snapshot;
    std::vector<std::pair<CopiedBytes, fs::path>> copied;
    std::optional<Error> copyError;
    if (directory) {
        snapshot.directoryURL = *directory;
        snapshot.databaseURL = *directory / sourceDatabaseURL.filename();
        for (std::size_t i = 0; i < snapshotComponents.size() && !copyError; ++i) {
            if (!present[i]) continue;
            const fs::path destination = componentPath(snapshot.databaseURL, snapshotComponents[i]);
            auto bytes = copyBytes(componentPath(sourceDatabaseURL, snapshotComponents[i]), destination,
                                   snapshotComponents[i].component);
            if (bytes)
                copied.emplace_back(std::move(*bytes), destination);
            else
                copyError = bytes.error();
        }
    }
    result.manifest = std::move(manifestLane.get());

    // The manifest failed or found other files than the first look: the
    // early copy is dropped and the caller checks, then copies after.
    bool samePresence = static_cast<bool>(result.manifest);
    for (std::size_t i = 0; samePresence && i < present.size(); ++i)
        samePresence = i < result.manifest->size() && (*result.manifest)[i].present == present[i];
    if (!samePresence) {
        copied.clear();
        if (directory) (void)removeSnapshotDirectory(*directory);
        return result;
    }
    if (!directory) {
        result.snapshot = std::unexpected(directory.error());
        return result;
    }

    auto body = [&]() -> Result<ReadOnlySnapshot> {
        std::vector<SealedCopy> copies;
        std::size_t next = 0;
        for (const auto& evidence : *result.manifest) {
            if (!evidence.present) continue;
            if (next == copied.size()) break;  // the copy of this file failed
            auto& [bytes, destination] = copied[next++];
            auto sealed = checkAndSeal(std::move(bytes), destination, evidence);
            if (!sealed) return std::unexpected(sealed.error());
            copies.push_back({std::move(*sealed), destination, evidence.component});
        }
        if (copyError) return std::unexpected(*copyError);
        return proveSnapshot(std::move(snapshot), copies, *result.manifest, manifestSHA256(*result.manifest));
    };
    auto proved = body();
    if (!proved) (void)removeSnapshotDirectory(*directory);
    result.snapshot = std::move(proved);
    return result;
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
