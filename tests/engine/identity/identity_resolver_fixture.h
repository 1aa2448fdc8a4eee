#pragma once
// A small world for resolver tests: JPEG photos rendered through the real
// canonical render, RAW photos whose full preview comes from an injected
// provider, a private hand-off store and a manual clock. Every fixture keeps its files in its own temporary folder,
// with KELVORA_RUNTIME_STORAGE_ROOT pointing there.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/scheduler.h"
#include "../imaging/imaging_fixtures.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// An RGB picture of w x h whose colours follow `seed`, as JPEG bytes.
inline std::string makeJpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::uint32_t x = seed * 2654435761u + 7u;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int i = 0; i < width * 3; ++i) {
            x = x * 1103515245u + 12345u;
            row[i] = static_cast<std::uint8_t>((x >> 24) / 2 + (i * 7 + y * 3 + seed * 40) % 128);
        }
    }
    auto bytes = encodeJpeg(*image, {.kind = JpegKind::rgb, .quality = 90, .exifOrientation = std::nullopt});
    return std::string(bytes.begin(), bytes.end());
}

// The full previews of RAW photos, by file name, as the full-preview cache
// would hand them out.
class TestRawPreviews final : public RawFullPreviewProvider {
public:
    std::optional<std::filesystem::path> preparedFullPreview(const std::filesystem::path& source, const std::string&,
                                                             const std::optional<std::string>& expected) override {
        ++requests;
        if (expected && expected->size() != 64) return std::nullopt;
        std::lock_guard lock(mutex);
        auto it = previews.find(source.filename().string());
        if (it == previews.end()) return std::nullopt;
        return it->second;
    }
    // Descriptor-bound requests must come with an open descriptor and a
    // binding check that still holds.
    std::optional<std::filesystem::path> preparedFullPreview(int descriptor, const std::string& sourceFilename,
                                                             const std::string& key, const std::string& expected,
                                                             const std::function<bool()>& bindingIsValid) override {
        ++descriptorRequests;
        if (descriptor < 0 || !bindingIsValid()) return std::nullopt;
        return preparedFullPreview(std::filesystem::path(sourceFilename), key, std::optional<std::string>(expected));
    }
    void add(const std::string& rawName, const std::filesystem::path& preview) {
        std::lock_guard lock(mutex);
        previews[rawName] = preview;
    }
    std::atomic<int> requests{0};
    std::atomic<int> descriptorRequests{0};

private:
    std::mutex mutex;
    std::map<std::string, std::filesystem::path> previews;
};

class IdentityResolverTest : public ::testing::Test {
protected:
    IdentityResolverTest() : env_("KELVORA_RUNTIME_STORAGE_ROOT", (temp_ / "runtime").string()) {
        std::filesystem::create_directories(temp_ / "photos");
    }

    std::filesystem::path cacheDir() const { return temp_.path() / "runtime" / "IdentityCache"; }
    std::filesystem::path photo(const std::string& name) const { return temp_.path() / "photos" / name; }

    std::filesystem::path writePhoto(const std::string& name, const std::string& bytes) {
        writeFile(photo(name), bytes);
        return photo(name);
    }

    ImportPhotoIdentityResolver::Configuration configuration() {
        ImportPhotoIdentityResolver::Configuration c;
        c.cacheDirectory = cacheDir();
        c.clock = &clock_;
        c.renderContext.handoff = &handoff_;
        c.renderContext.rawFullPreview = &rawPreviews_;
        // Runs inside every native render of non-RAW bytes, after the file
        // was observed and hashed.
        c.renderContext.registeredOrientation =
            [this](const std::filesystem::path&) -> std::optional<ImageDisplayOrientation> {
            if (duringRender_) duringRender_();
            return std::nullopt;
        };
        return c;
    }

    std::shared_ptr<ImportPhotoIdentityResolver> makeResolver() {
        return ImportPhotoIdentityResolver::create(configuration());
    }

    ScopedTempDir temp_;
    ScopedEnv env_;
    ManualClock clock_;
    ManualScheduler scheduler_{1'000'000'000};
    ImportPhotoDecodedVisualHandoff handoff_{scheduler_};
    TestRawPreviews rawPreviews_;
    std::function<void()> duringRender_;
};

}  // namespace kelvora::test
