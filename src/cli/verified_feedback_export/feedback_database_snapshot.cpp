#include "cli/verified_feedback_export/feedback_database_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

// Where a single read of a store file also writes its copy: every chunk
// hashed is written out too, until the first failed write, which is kept.
struct CopySink {
    int fd = -1;
    std::optional<Error> error;
};

// The digest of `fd` from its offset to the end; `expectedBytes` (the size
// from the caller's status query, or -1) only decides whether a hashing
// thread pays off. With `copy`, each chunk is also written there once it is
// handed to the hash. A set `cancelled` ends the reading early (the result
// is then never used).
Result<FileDigest> digestStream(int fd, std::string_view component, std::int64_t expectedBytes,
                                CopySink* copy = nullptr, const std::atomic<bool>* cancelled = nullptr) {
    PipelinedSha256 hash(expectedBytes);
    FileDigest digest;
    for (;;) {
        char* buffer = hash.acquire();
        const ssize_t n = readChunk(fd, buffer, kChunkBytes);
        if (n < 0)
            return std::unexpected(Error::snapshotIntegrityFailed(posixFailure(text("read source ", component, ""))));
        if (n == 0) break;
        hash.submit(static_cast<std::size_t>(n));
        if (copy && !copy->error)
            if (auto written = writeAll(std::string_view(buffer, static_cast<std::size_t>(n)), copy->fd); !written)
                copy->error = written.error();
        digest.byteCount += n;
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::unexpected(
                Error::snapshotIntegrityFailed(text("reading source ", component, " was cancelled")));
    }
    digest.sha256 = hash.finishHex();
    return digest;
}

// One store file looked up for a manifest: absent, or present and opened
// without following links, with its status right after opening.
struct OpenedStoreFile {
    bool present = false;
    UniqueFd fd;
    struct stat first {};
};

// Opens a file whose lstat gave `expectedLinkMetadata`, refusing a link and
// any other file than that one.
Result<OpenedStoreFile> openNoFollow(const fs::path& url, const struct stat& expectedLinkMetadata,
                                     std::string_view component) {
    OpenedStoreFile opened;
    opened.present = true;
    opened.fd = UniqueFd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.fd)
        return std::unexpected(Error::snapshotIntegrityFailed(
            posixFailure(text("open source ", component, " without following links"))));
    struct stat& first = opened.first;
    if (::fstat(opened.fd.get(), &first) != 0 || !S_ISREG(first.st_mode) || first.st_nlink != 1 ||
        first.st_dev != expectedLinkMetadata.st_dev || first.st_ino != expectedLinkMetadata.st_ino)
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " changed between lstat and open")));
    return opened;
}

// The manifest's look at one file: absent, refused, or open for hashing.
Result<OpenedStoreFile> openStoreFile(const fs::path& file, std::string_view component) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(Error::snapshotIntegrityFailed(posixFailure(text("lstat source ", component, ""))));
        return OpenedStoreFile{};
    }
    if (!S_ISREG(status.st_mode))
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " must be a regular non-symbolic-link file")));
    if (status.st_nlink != 1)
        return std::unexpected(
            Error::snapshotIntegrityFailed(text("source ", component, " must have exactly one physical link")));
    return openNoFollow(file, status, component);
}

// The open file is the one opened, with the same size and times, one link,
// and `bytesRead` is its size.
bool unchangedSinceOpen(const OpenedStoreFile& file, std::int64_t bytesRead) {
    struct stat now {};
    return ::fstat(file.fd.get(), &now) == 0 && now.st_dev == file.first.st_dev && now.st_ino == file.first.st_ino &&
           now.st_size == file.first.st_size && sameTimes(file.first, now) && now.st_nlink == 1 &&
           bytesRead == static_cast<std::int64_t>(now.st_size);
}

Result<FileDigest> hashOpened(const OpenedStoreFile& file, std::string_view component, CopySink* copy = nullptr,
                              const std::atomic<bool>* cancelled = nullptr) {
    auto digest = digestStream(file.fd.get(), component, file.first.st_size, copy, cancelled);
    if (!digest) return std::unexpected(digest.error());
    if (!unchangedSinceOpen(file, digest->byteCount))
        return std::unexpected(Error::snapshotIntegrityFailed(text("source ", component, " changed while hashing")));
    return digest;
}

ImportAIVerifiedFeedbackV2StoreFileEvidence evidenceFor(const fs::path& databaseURL, const SnapshotComponent& entry) {
    ImportAIVerifiedFeedbackV2StoreFileEvidence evidence;
    evidence.component = std::string(entry.component);
    evidence.filename = databaseURL.filename().native() + std::string(entry.suffix);
    evidence.present = false;
    return evidence;
}

void setDigest(ImportAIVerifiedFeedbackV2StoreFileEvidence& evidence, FileDigest digest) {
    evidence.present = true;
    evidence.byteCount = digest.byteCount;
    evidence.sha256 = std::move(digest.sha256);
}

}  // namespace

Result<FileDigest> digestDescriptor(int fd, std::string_view component) {
    struct stat status {};
    const std::int64_t size = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    return digestStream(fd, component, size);
}

Result<FileDigest> hashRegularFileNoFollow(const fs::path& url, const struct stat& expectedLinkMetadata,
                                           std::string_view component) {
    auto opened = openNoFollow(url, expectedLinkMetadata, component);
    if (!opened) return std::unexpected(opened.error());
    return hashOpened(*opened, component);
}

Result<ImportAIVerifiedFeedbackV2StoreManifest> storeManifest(const fs::path& databaseURL) {
    ImportAIVerifiedFeedbackV2StoreManifest manifest;
    for (const auto& entry : snapshotComponents) {
        auto evidence = evidenceFor(databaseURL, entry);
        auto opened = openStoreFile(fs::path(databaseURL.native() + std::string(entry.suffix)), entry.component);
        if (!opened) return std::unexpected(opened.error());
        if (opened->present) {
            auto digest = hashOpened(*opened, entry.component);
            if (!digest) return std::unexpected(digest.error());
            setDigest(evidence, std::move(*digest));
        }
        manifest.push_back(std::move(evidence));
    }
    return manifest;
}

struct StoreManifestReading::State {
    fs::path databaseURL;
    bool hold = false;
    std::array<OpenedStoreFile, snapshotComponents.size()> files;
    std::array<std::optional<Result<FileDigest>>, snapshotComponents.size()> digests;
    std::size_t opened = 0;                // files looked up without error
    std::optional<Error> openError;        // the look-up of file `opened` failed
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable sideFilesDone;
    bool sideFilesHashed = false;
    std::optional<Lane<bool>> hashing;     // last: reads the members above

    void markSideFilesHashed() {
        {
            std::lock_guard lock(mutex);
            sideFilesHashed = true;
        }
        sideFilesDone.notify_all();
    }
};

StoreManifestReading::StoreManifestReading(fs::path databaseURL, bool holdUntilFinish, bool sideFilesFirst)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.databaseURL = std::move(databaseURL);
    state.hold = holdUntilFinish;
    for (const auto& entry : snapshotComponents) {
        auto opened =
            openStoreFile(fs::path(state.databaseURL.native() + std::string(entry.suffix)), entry.component);
        if (!opened) {
            state.openError = opened.error();
            break;
        }
        state.files[state.opened++] = std::move(*opened);
    }
    state.hashing.emplace([&state, sideFilesFirst] {
        // The side files first when asked: the database last. Errors are
        // still reported in table order by finish().
        std::array<std::size_t, snapshotComponents.size()> order{0, 1, 2, 3};
        if (sideFilesFirst) order = {1, 2, 3, 0};
        for (const std::size_t i : order) {
            if (i == 0 && sideFilesFirst) state.markSideFilesHashed();
            if (i >= state.opened || !state.files[i].present) continue;
            // Held: the files' status is checked once, at finish().
            auto digest = state.hold ? digestStream(state.files[i].fd.get(), snapshotComponents[i].component,
                                                    state.files[i].first.st_size, nullptr, &state.cancelled)
                                     : hashOpened(state.files[i], snapshotComponents[i].component, nullptr,
                                                  &state.cancelled);
            const bool ok = digest.has_value();
            state.digests[i] = std::move(digest);
            // In table order, later files cannot change the outcome.
            if (!ok && (!sideFilesFirst || state.cancelled)) break;
        }
        state.markSideFilesHashed();
        return true;
    });
}

void StoreManifestReading::waitForSideFiles() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.sideFilesDone.wait(lock, [&] { return state.sideFilesHashed; });
}

void StoreManifestReading::closeFiles() {
    for (auto& file : state_->files) file.fd.reset();
}

StoreManifestReading::~StoreManifestReading() {
    if (state_) state_->cancelled = true;
}

Result<ImportAIVerifiedFeedbackV2StoreManifest> StoreManifestReading::finish() {
    State& state = *state_;
    state.hashing->get();
    ImportAIVerifiedFeedbackV2StoreManifest manifest;
    bool clean = true;
    for (std::size_t i = 0; i < snapshotComponents.size(); ++i) {
        const auto& entry = snapshotComponents[i];
        auto evidence = evidenceFor(state.databaseURL, entry);
        if (i == state.opened) {
            if (!state.hold) return std::unexpected(*state.openError);
            clean = false;
            break;
        }
        const OpenedStoreFile& file = state.files[i];
        if (file.present) {
            auto& digest = *state.digests[i];  // set: hashing stops only after a failure in table order
            if (!digest) {
                if (!state.hold) return std::unexpected(digest.error());
                clean = false;
                break;
            }
            setDigest(evidence, *digest);
        }
        if (state.hold) {
            // Still the same file, unchanged since it was opened; still absent.
            const fs::path path(state.databaseURL.native() + std::string(entry.suffix));
            struct stat link {};
            if (file.present)
                clean = ::lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_nlink == 1 &&
                        link.st_dev == file.first.st_dev && link.st_ino == file.first.st_ino &&
                        unchangedSinceOpen(file, *evidence.byteCount);
            else
                clean = ::lstat(path.c_str(), &link) != 0 && errno == ENOENT;
            if (!clean) break;
        }
        manifest.push_back(std::move(evidence));
    }
    // Something changed since the files were opened: the manifest as it is now.
    if (!clean) return storeManifest(state.databaseURL);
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

}  // namespace

// Step 4: every copy is flushed while the copies' manifest is taken (the
// flush writes back what the hash reads from memory); a flush failure is
// reported before anything the manifest finds. The copies' files are opened
// for the manifest before this returns; finish() waits for both.
class PendingSnapshotProof {
public:
    PendingSnapshotProof(std::vector<SealedCopy> copies, const fs::path& snapshotDatabase,
                         ImportAIVerifiedFeedbackV2StoreManifest sourceManifest, std::string sourceManifestSHA256)
        : copies_(std::move(copies)),
          sourceManifest_(std::move(sourceManifest)),
          sourceManifestSHA256_(std::move(sourceManifestSHA256)),
          manifest_(snapshotDatabase, false, true),
          flushes_([this]() -> Result<void> {
              Result<void> result;
              for (auto& copy : copies_) {
                  auto flushed = flushCopy(std::move(copy.file), copy.path, copy.component);
                  if (!flushed && result) result = std::move(flushed);
              }
              return result;
          }) {}

    void waitForSideFiles() { manifest_.waitForSideFiles(); }

    Result<void> finish(ReadOnlySnapshot& snapshot) {
        auto manifest = manifest_.finish();
        if (auto& flushed = flushes_.get(); !flushed) return std::unexpected(flushed.error());
        if (!manifest) return std::unexpected(manifest.error());
        const std::string digest = manifestSHA256(*manifest);
        if (*manifest != sourceManifest_ || digest != sourceManifestSHA256_)
            return std::unexpected(
                Error::snapshotIntegrityFailed("copied database/WAL/SHM manifest differs from source"));
        snapshot.manifestBeforeOpen = std::move(*manifest);
        snapshot.manifestSHA256BeforeOpen = digest;
        return {};
    }

private:
    std::vector<SealedCopy> copies_;
    ImportAIVerifiedFeedbackV2StoreManifest sourceManifest_;
    std::string sourceManifestSHA256_;
    StoreManifestReading manifest_;
    Lane<Result<void>> flushes_;  // last: uses the members above
};

namespace {

Result<ReadOnlySnapshot> proveSnapshot(ReadOnlySnapshot snapshot, std::vector<SealedCopy>& copies,
                                       const ImportAIVerifiedFeedbackV2StoreManifest& sourceManifest,
                                       const std::string& sourceManifestSHA256) {
    PendingSnapshotProof proof(std::move(copies), snapshot.databaseURL, sourceManifest, sourceManifestSHA256);
    if (auto proved = proof.finish(snapshot); !proved) return std::unexpected(proved.error());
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

ManifestWithEarlySnapshot::ManifestWithEarlySnapshot() = default;

ManifestWithEarlySnapshot::ManifestWithEarlySnapshot(ManifestWithEarlySnapshot&& other) noexcept
    : manifest(std::move(other.manifest)), proof_(std::move(other.proof_)) {
    snapshot = other.takeSnapshot();
}

ManifestWithEarlySnapshot::~ManifestWithEarlySnapshot() {
    proof_.reset();
    if (snapshot && *snapshot) (void)removeSnapshotDirectory((*snapshot)->directoryURL);
}

std::optional<Result<ReadOnlySnapshot>> ManifestWithEarlySnapshot::takeSnapshot() {
    auto taken = std::move(snapshot);
    snapshot.reset();
    return taken;
}

void ManifestWithEarlySnapshot::waitBeforeOpen() {
    if (proof_) proof_->waitForSideFiles();
}

Result<void> ManifestWithEarlySnapshot::finishProof(ReadOnlySnapshot& taken) {
    if (!proof_) return {};
    auto proved = proof_->finish(taken);
    proof_.reset();
    return proved;
}

ManifestWithEarlySnapshot storeManifestWithEarlySnapshot(const fs::path& sourceDatabaseURL,
                                                         const RuntimeFileManager& fileManager,
                                                         EarlySnapshotProof proofMode) {
    ManifestWithEarlySnapshot result;
    // A first look at the store files. The copy is made during the manifest
    // only when the checks after the manifest will accept what is there now:
    // a database with one link, no rollback journal, WAL and SHM together.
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
    auto samePresence = [&](const ImportAIVerifiedFeedbackV2StoreManifest& manifest) {
        for (std::size_t i = 0; i < present.size(); ++i)
            if (i >= manifest.size() || manifest[i].present != present[i]) return false;
        return true;
    };

    auto directory = createSnapshotDirectory(fileManager);
    if (!directory) {
        // Reported once the manifest's own checks have passed.
        result.manifest = storeManifest(sourceDatabaseURL);
        if (result.manifest && samePresence(*result.manifest)) result.snapshot = std::unexpected(directory.error());
        return result;
    }

    // One read of each store file serves both: every chunk is hashed for the
    // manifest and written to the copy, between the manifest's status checks
    // (same file, unchanged while read). The copy is then proved against the
    // manifest with the same checks as a copy made after it, and errors keep
    // the step-by-step order: the manifest's first, then the copy's.
    ReadOnlySnapshot snapshot;
    snapshot.directoryURL = *directory;
    snapshot.databaseURL = *directory / sourceDatabaseURL.filename();
    std::vector<std::pair<CopiedBytes, fs::path>> copied;
    std::optional<Error> copyError;
    auto dropCopy = [&] {
        copied.clear();
        (void)removeSnapshotDirectory(*directory);
    };
    ImportAIVerifiedFeedbackV2StoreManifest manifest;
    for (std::size_t i = 0; i < snapshotComponents.size(); ++i) {
        const auto& entry = snapshotComponents[i];
        auto evidence = evidenceFor(sourceDatabaseURL, entry);
        auto opened = openStoreFile(componentPath(sourceDatabaseURL, entry), entry.component);
        if (!opened) {
            dropCopy();
            result.manifest = std::unexpected(opened.error());
            return result;
        }
        if (!opened->present) {
            manifest.push_back(std::move(evidence));
            continue;
        }
        const fs::path destination = componentPath(snapshot.databaseURL, entry);
        UniqueFd file;
        if (present[i] && !copyError) {
            file = UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400));
            struct stat created {};
            if (!file) {
                copyError = Error::snapshotCreationFailed(
                    posixFailure(text("create private snapshot ", entry.component, "")));
            } else if (::fstat(file.get(), &created) != 0 || !S_ISREG(created.st_mode) || created.st_nlink != 1) {
                copyError =
                    Error::snapshotCreationFailed(text("snapshot ", entry.component, " is not one regular file"));
                file.reset();
                ::unlink(destination.c_str());
            }
        }
        CopySink sink{file ? file.get() : -1, std::nullopt};
        auto digest = hashOpened(*opened, entry.component, file ? &sink : nullptr);
        if (!digest) {
            file.reset();
            dropCopy();
            result.manifest = std::unexpected(digest.error());
            return result;
        }
        if (sink.error) {
            copyError = *sink.error;
            file.reset();
            ::unlink(destination.c_str());
        } else if (file) {
            copied.emplace_back(CopiedBytes{std::move(file), *digest}, destination);
        }
        setDigest(evidence, std::move(*digest));
        manifest.push_back(std::move(evidence));
    }
    result.manifest = std::move(manifest);

    // The manifest found other files than the first look: the early copy is
    // dropped and the caller checks, then copies after.
    if (!samePresence(*result.manifest)) {
        dropCopy();
        return result;
    }

    std::vector<SealedCopy> copies;
    auto seal = [&]() -> Result<void> {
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
        return {};
    };
    if (auto sealed = seal(); !sealed) {
        copies.clear();
        dropCopy();
        result.snapshot = std::unexpected(sealed.error());
        return result;
    }
    auto proof = std::make_unique<PendingSnapshotProof>(std::move(copies), snapshot.databaseURL, *result.manifest,
                                                        manifestSHA256(*result.manifest));
    if (proofMode == EarlySnapshotProof::beside) {
        result.proof_ = std::move(proof);
        result.snapshot = std::move(snapshot);
        return result;
    }
    if (auto proved = proof->finish(snapshot); !proved) {
        proof.reset();
        dropCopy();
        result.snapshot = std::unexpected(proved.error());
        return result;
    }
    result.snapshot = std::move(snapshot);
    return result;
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
