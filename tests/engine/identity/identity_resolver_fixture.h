#pragma once
// A small world for resolver tests: photos as binary PPM files (decoded here
// and rendered through the real canonical pixel pipeline), RAW photos whose
// full preview comes from an injected provider, counting routes and a
// manual clock. Every fixture keeps its files in its own temporary folder,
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
#include "engine/identity/canonical_pixels.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// A binary PPM of w x h pixels whose colours follow `seed`.
inline std::string makePpm(int width, int height, unsigned seed) {
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::uint32_t x = seed * 2654435761u + 7u;
    for (int i = 0; i < width * height * 3; ++i) {
        x = x * 1103515245u + 12345u;
        data.push_back(static_cast<char>(x >> 24));
    }
    return data;
}

// Decodes a binary PPM and renders it through the canonical pixel pipeline.
inline CanonicalRenderResult renderPpm(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::string text(bytes.begin(), bytes.end());
    auto fail = [&] { return std::unexpected(ImportPhotoIdentityError::unreadableImage(path.string())); };
    if (text.rfind("P6\n", 0) != 0) return fail();
    std::size_t p = 3;
    auto number = [&](char end) -> std::optional<long> {
        std::size_t stop = text.find(end, p);
        if (stop == std::string::npos || stop == p) return std::nullopt;
        long value = 0;
        for (std::size_t i = p; i < stop; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        p = stop + 1;
        return value;
    };
    auto w = number(' ');
    auto h = number('\n');
    auto max = number('\n');
    if (!w || !h || !max || *max != 255 || text.size() - p < static_cast<std::size_t>(*w * *h * 3)) return fail();
    canonical_pixels::PixelSource source{reinterpret_cast<const std::uint8_t*>(text.data() + p), *w, *h,
                                         static_cast<std::size_t>(*w * 3), canonical_pixels::SourceLayout::rgb8};
    auto evidence = canonical_pixels::renderEvidence(source, 1024);
    if (!evidence) return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    auto primary = canonical_pixels::downsampleRGBA8(evidence->evidence, 256);
    CanonicalRenderEvidence r;
    r.primaryPixels = primary.pixels;
    r.primaryWidth = primary.width;
    r.primaryHeight = primary.height;
    r.verificationPixels = evidence->evidence.pixels;
    r.verificationWidth = r.collisionWidth = r.guardWidth = evidence->evidence.width;
    r.verificationHeight = r.collisionHeight = r.guardHeight = evidence->evidence.height;
    r.collisionPixels = r.guardPixels = evidence->evidence.pixels;
    r.sourcePixelWidth = *w;
    r.sourcePixelHeight = *h;
    r.fullVisualDigest = evidence->fullVisualDigest;
    return r;
}

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::string text = readFile(path);
    return {text.begin(), text.end()};
}

// Counting routes shared by every resolver a test creates.
struct RouteLog {
    std::mutex mutex;
    std::atomic<int> renders{0};
    std::atomic<int> previewRequests{0};
    std::vector<std::filesystem::path> publishedFor;  // hand-off URLs, in order
    std::function<void()> beforeRender;               // runs inside every render
    std::map<std::string, std::filesystem::path> rawPreviews;  // RAW file name -> preview file
};

inline ImportPhotoIdentityRenderRoutes makeRoutes(std::shared_ptr<RouteLog> log) {
    ImportPhotoIdentityRenderRoutes routes;
    routes.renderBytes = [log](std::span<const std::uint8_t> bytes, const std::filesystem::path& handoff,
                               std::optional<std::uint32_t>) {
        if (log->beforeRender) log->beforeRender();
        ++log->renders;
        {
            std::lock_guard lock(log->mutex);
            log->publishedFor.push_back(handoff);
        }
        return renderPpm(bytes, handoff);
    };
    routes.renderPreviewFile = [log](const std::filesystem::path& preview, const std::filesystem::path& photo) {
        if (log->beforeRender) log->beforeRender();
        ++log->renders;
        {
            std::lock_guard lock(log->mutex);
            log->publishedFor.push_back(photo);
        }
        auto bytes = fileBytes(preview);
        return renderPpm(bytes, preview);
    };
    routes.preparedFullPreviewFromDescriptor =
        [log](int descriptor, const std::string& name, const std::string&, const std::string& expected,
              const std::function<bool()>& binding) -> std::optional<std::filesystem::path> {
        ++log->previewRequests;
        if (descriptor < 0 || expected.size() != 64 || !binding()) return std::nullopt;
        std::lock_guard lock(log->mutex);
        auto it = log->rawPreviews.find(name);
        if (it == log->rawPreviews.end()) return std::nullopt;
        return it->second;
    };
    routes.preparedFullPreview = [log](const std::filesystem::path& url, const std::string&,
                                       const std::optional<std::string>&) -> std::optional<std::filesystem::path> {
        std::lock_guard lock(log->mutex);
        auto it = log->rawPreviews.find(url.filename().string());
        if (it == log->rawPreviews.end()) return std::nullopt;
        return it->second;
    };
    routes.fullVisualDigestOfFile = [](const std::filesystem::path& url) -> std::optional<std::string> {
        auto bytes = fileBytes(url);
        auto render = renderPpm(bytes, url);
        if (!render) return std::nullopt;
        return render->fullVisualDigest;
    };
    return routes;
}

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
        c.routes = makeRoutes(log_);
        return c;
    }

    std::shared_ptr<ImportPhotoIdentityResolver> makeResolver() {
        return ImportPhotoIdentityResolver::create(configuration());
    }

    ScopedTempDir temp_;
    ScopedEnv env_;
    ManualClock clock_;
    std::shared_ptr<RouteLog> log_ = std::make_shared<RouteLog>();
};

}  // namespace kelvora::test
