/*
 * Turns paths into keys and files into generation strings, and answers orientation lookups for
 * previews. Paths are made absolute and lexically normalised, and a generation comes from one
 * lstat of the file after realpath resolves its links. registerOrientation and registerSource each
 * replace the other's record for a preview. registeredOrientation checks the generations of the
 * preview and its source before answering, and reads the source outside the lock. It then rechecks
 * both generations and the registration, so a change made meanwhile wins. Derived answers are
 * cached in orientations_ under the source key, bound to the source's generation.
 */
#include "engine/imaging/image_orientation_registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>


namespace kelvora {

// With no reader given, the default lambda calls rawSourceOrientation, because calling an empty
// std::function throws bad_function_call.
ImageOrientationRegistry::ImageOrientationRegistry(SourceOrientationReader reader)
    : reader_(reader ? std::move(reader) : SourceOrientationReader([](const std::filesystem::path& source) {
          return rawSourceOrientation(source);
      })) {}

ImageOrientationRegistry& ImageOrientationRegistry::shared() {
    // A function-local static is constructed once, thread-safely, on first call, and uses the
    // default reader.
    static ImageOrientationRegistry registry;
    return registry;
}

std::string ImageOrientationRegistry::standardizedKey(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    // If absolute() fails, the path is kept as given and is still normalised below.
    if (ec) absolute = path;
    // lexically_normal keeps a trailing separator, so "/a/b/" stays as it is. The loop after this
    // line strips it, so "/a/b/" and "/a/b" share a key, while "/" stays "/".
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

namespace {

// The status of the regular file at `path` after resolving every link; one
// status call gives both kinds of generation.
std::optional<struct stat> regularFileStatus(const std::filesystem::path& path) {
    // realpath with a null buffer allocates its result with malloc, and the unique_ptr frees it. A
    // missing file or a broken link gives no status.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    struct stat st {};
    // lstat on the already resolved path cannot follow a link. Directories and other non-regular
    // files get no generation.
    if (::lstat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return st;
}

std::optional<std::string> generationOf(const std::optional<struct stat>& st,
                                        ImageOrientationRegistry::GenerationKind kind) {
    if (!st) return std::nullopt;
    const bool source = kind == ImageOrientationRegistry::GenerationKind::source;
    const struct timespec& time = source ? st->st_ctim : st->st_mtim;
    // For example, device 2049, inode 17, 4096 bytes and an mtime of 5 s plus 250000000 ns give
    // "dev=2049|ino=17|size=4096|mtime=5.250000000".
    return fmt::format("dev={}|ino={}|size={}|{}={}.{}", static_cast<unsigned long long>(st->st_dev),
                       static_cast<unsigned long long>(st->st_ino), static_cast<long long>(st->st_size),
                       source ? "ctime" : "mtime", static_cast<long long>(time.tv_sec),
                       static_cast<long long>(time.tv_nsec));
}

}  // namespace

std::optional<std::string> ImageOrientationRegistry::fileGeneration(const std::filesystem::path& path,
                                                                    GenerationKind kind) {
    return generationOf(regularFileStatus(path), kind);
}

void ImageOrientationRegistry::registerOrientation(ImageDisplayOrientation orientation,
                                                   const std::filesystem::path& preview) {
    const std::string key = standardizedKey(preview);
    // The generation is read before locking. A preview that is not a regular file is recorded with
    // an absent generation, which matches only while it stays absent.
    auto generation = fileGeneration(key, GenerationKind::preview);
    std::lock_guard guard(lock_);
    // An explicit orientation and a source registration exclude each other for one preview.
    sourceRegistrationsByPreviewURL_.erase(key);
    orientations_.insert_or_assign(key, OrientationEntry{orientation, std::move(generation), GenerationKind::preview});
}

void ImageOrientationRegistry::registerSource(const std::filesystem::path& source,
                                              const std::filesystem::path& preview) {
    const std::string previewKey = standardizedKey(preview);
    const std::string sourceKey = standardizedKey(source);
    auto sourceGeneration = fileGeneration(sourceKey, GenerationKind::source);
    // Both generations are read before the lock is taken.
    auto previewGeneration = fileGeneration(previewKey, GenerationKind::preview);
    std::lock_guard guard(lock_);
    sourceRegistrationsByPreviewURL_.insert_or_assign(previewKey,
                                                      SourceRegistration{sourceKey, sourceGeneration, previewGeneration});
    orientations_.erase(previewKey);
    // A cached derived orientation of the source survives only if it matches the source's current
    // generation, so re-registering an unchanged source reuses it.
    if (auto it = orientations_.find(sourceKey); it != orientations_.end() && it->second.fileGeneration != sourceGeneration)
        orientations_.erase(it);
}

std::optional<ImageDisplayOrientation> ImageOrientationRegistry::registeredOrientation(
    const std::filesystem::path& file) {
    const std::string key = standardizedKey(file);
    // The preview's status is read once, outside the lock. keyGeneration is its preview-kind
    // generation, which source registrations are compared against.
    const auto keyStatus = regularFileStatus(key);
    const auto keyGeneration = generationOf(keyStatus, GenerationKind::preview);

    SourceRegistration registration;
    {
        std::lock_guard guard(lock_);
        auto found = sourceRegistrationsByPreviewURL_.find(key);
        if (found == sourceRegistrationsByPreviewURL_.end()) {
            auto entry = orientations_.find(key);
            if (entry == orientations_.end()) return std::nullopt;
            // An explicit entry is compared with the generation of its own recorded kind, taken
            // from the same status. A mismatch drops the entry.
            if (entry->second.fileGeneration == generationOf(keyStatus, entry->second.kind))
                return entry->second.orientation;
            orientations_.erase(entry);
            return std::nullopt;
        }
        // The registration is copied so the lock can be released for the status calls that follow.
        registration = found->second;
    }

    const auto sourceGeneration = fileGeneration(registration.sourceURL, GenerationKind::source);
    // If either file was replaced or modified since registerSource, the registration is dropped.
    if (registration.previewGeneration != keyGeneration || registration.sourceGeneration != sourceGeneration) {
        invalidateSourceRegistration(key, registration);
        return std::nullopt;
    }

    {
        std::lock_guard guard(lock_);
        auto found = sourceRegistrationsByPreviewURL_.find(key);
        // This is re-checked after relocking. If another thread re-registered or removed the
        // preview meanwhile, its record is left alone and no answer is given.
        if (found == sourceRegistrationsByPreviewURL_.end() || !(found->second == registration)) return std::nullopt;
        if (auto cached = orientations_.find(registration.sourceURL); cached != orientations_.end()) {
            if (cached->second.fileGeneration == sourceGeneration) return cached->second.orientation;
            orientations_.erase(cached);
        }
    }

    // The source is read without the lock, so concurrent lookups of one source may each read it.
    const std::optional<ImageDisplayOrientation> derived = reader_(registration.sourceURL);

    // Both generations are read again after the read, so an answer read from a file that changed
    // during the read is never cached.
    if (fileGeneration(registration.sourceURL, GenerationKind::source) != sourceGeneration ||
        fileGeneration(key, GenerationKind::preview) != keyGeneration) {
        invalidateSourceRegistration(key, registration);
        return std::nullopt;
    }

    std::lock_guard guard(lock_);
    auto found = sourceRegistrationsByPreviewURL_.find(key);
    // Only the registration this lookup started from may store its result.
    if (found == sourceRegistrationsByPreviewURL_.end() || !(found->second == registration)) return std::nullopt;
    // An unreadable source is remembered too (absent answer), so it is not
    // read again until it changes.
    orientations_.insert_or_assign(registration.sourceURL,
                                   OrientationEntry{derived, sourceGeneration, GenerationKind::source});
    return derived;
}

void ImageOrientationRegistry::invalidateSourceRegistration(const std::string& previewKey,
                                                            const SourceRegistration& expected) {
    // This removes the preview's registration only if it still equals the expected one. It removes
    // the source's cached orientation only if that no longer matches the source's current
    // generation.
    std::lock_guard guard(lock_);
    if (auto found = sourceRegistrationsByPreviewURL_.find(previewKey);
        found != sourceRegistrationsByPreviewURL_.end() && found->second == expected)
        sourceRegistrationsByPreviewURL_.erase(found);
    if (auto cached = orientations_.find(expected.sourceURL);
        cached != orientations_.end() && cached->second.fileGeneration != fileGeneration(expected.sourceURL, GenerationKind::source))
        orientations_.erase(cached);
}

}  // namespace kelvora
