#include "engine/imaging/image_orientation_registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>


namespace kelvora {

ImageOrientationRegistry::ImageOrientationRegistry(SourceOrientationReader reader)
    : reader_(reader ? std::move(reader) : SourceOrientationReader(&rawSourceOrientation)) {}

ImageOrientationRegistry& ImageOrientationRegistry::shared() {
    static ImageOrientationRegistry registry;
    return registry;
}

std::string ImageOrientationRegistry::standardizedKey(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::optional<std::string> ImageOrientationRegistry::fileGeneration(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    struct stat st {};
    if (::lstat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return fmt::format("dev={}|ino={}|size={}|ctime={}.{}", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                       static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec));
}

void ImageOrientationRegistry::registerOrientation(ImageDisplayOrientation orientation,
                                                   const std::filesystem::path& preview) {
    const std::string key = standardizedKey(preview);
    auto generation = fileGeneration(key);
    std::lock_guard guard(lock_);
    sourceRegistrationsByPreviewURL_.erase(key);
    orientations_.insert_or_assign(key, OrientationEntry{orientation, std::move(generation)});
}

void ImageOrientationRegistry::registerSource(const std::filesystem::path& source,
                                              const std::filesystem::path& preview) {
    const std::string previewKey = standardizedKey(preview);
    const std::string sourceKey = standardizedKey(source);
    auto sourceGeneration = fileGeneration(sourceKey);
    auto previewGeneration = fileGeneration(previewKey);
    std::lock_guard guard(lock_);
    sourceRegistrationsByPreviewURL_.insert_or_assign(previewKey,
                                                      SourceRegistration{sourceKey, sourceGeneration, previewGeneration});
    orientations_.erase(previewKey);
    if (auto it = orientations_.find(sourceKey); it != orientations_.end() && it->second.fileGeneration != sourceGeneration)
        orientations_.erase(it);
}

std::optional<ImageDisplayOrientation> ImageOrientationRegistry::registeredOrientation(
    const std::filesystem::path& file) {
    const std::string key = standardizedKey(file);
    const auto keyGeneration = fileGeneration(key);

    SourceRegistration registration;
    {
        std::lock_guard guard(lock_);
        auto found = sourceRegistrationsByPreviewURL_.find(key);
        if (found == sourceRegistrationsByPreviewURL_.end()) {
            auto entry = orientations_.find(key);
            if (entry == orientations_.end()) return std::nullopt;
            if (entry->second.fileGeneration == keyGeneration) return entry->second.orientation;
            orientations_.erase(entry);
            return std::nullopt;
        }
        registration = found->second;
    }

    const auto sourceGeneration = fileGeneration(registration.sourceURL);
    if (registration.previewGeneration != keyGeneration || registration.sourceGeneration != sourceGeneration) {
        invalidateSourceRegistration(key, registration);
        return std::nullopt;
    }

    {
        std::lock_guard guard(lock_);
        auto found = sourceRegistrationsByPreviewURL_.find(key);
        if (found == sourceRegistrationsByPreviewURL_.end() || !(found->second == registration)) return std::nullopt;
        if (auto cached = orientations_.find(registration.sourceURL); cached != orientations_.end()) {
            if (cached->second.fileGeneration == sourceGeneration) return cached->second.orientation;
            orientations_.erase(cached);
        }
    }

    const ImageDisplayOrientation derived = reader_(registration.sourceURL);

    if (fileGeneration(registration.sourceURL) != sourceGeneration || fileGeneration(key) != keyGeneration) {
        invalidateSourceRegistration(key, registration);
        return std::nullopt;
    }

    std::lock_guard guard(lock_);
    auto found = sourceRegistrationsByPreviewURL_.find(key);
    if (found == sourceRegistrationsByPreviewURL_.end() || !(found->second == registration)) return std::nullopt;
    orientations_.insert_or_assign(registration.sourceURL, OrientationEntry{derived, sourceGeneration});
    return derived;
}

void ImageOrientationRegistry::invalidateSourceRegistration(const std::string& previewKey,
                                                            const SourceRegistration& expected) {
    std::lock_guard guard(lock_);
    if (auto found = sourceRegistrationsByPreviewURL_.find(previewKey);
        found != sourceRegistrationsByPreviewURL_.end() && found->second == expected)
        sourceRegistrationsByPreviewURL_.erase(found);
    if (auto cached = orientations_.find(expected.sourceURL);
        cached != orientations_.end() && cached->second.fileGeneration != fileGeneration(expected.sourceURL))
        orientations_.erase(cached);
}

}  // namespace kelvora
