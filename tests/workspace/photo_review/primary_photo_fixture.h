#pragma once
// The main photo's tests' setting: the culling state table on a change
// flush of its own, a fake scanner, two memory caches (panel and full size)
// over counting decoders (files named "bad*" fail), a manual decode pool, a
// manual scheduler, a manual preparation lane (run by `settle` unless
// `gateLane`), fake RAW extraction and header reads, and the main-thread
// hook routed into a ManualExecutor. `pane` stands in for the photo pane:
// it applies the pending command as the pane would and writes the
// transform back.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/ai_detection_fixtures.h"
#include "workspace/change_flush.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/culling_action_recorder.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing::primary_photo_fixture {

using Path = std::filesystem::path;
using Field = CullingField;

inline ImportMediaItem photo(const std::string& name, std::optional<std::string> preview = std::string("p.jpg")) {
    ImportMediaItem item;
    item.url = Path("/shoot") / name;
    item.id = item.url;
    if (preview) item.previewURL = Path("/previews") / (name + "." + *preview);
    return item;
}

// A complete analysis with the detections given.
inline std::shared_ptr<const ImportAIAnalysis> analysis(
    std::vector<ImportAIDetection> detections, ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->detections = std::move(detections);
    return a;
}

inline ImportAIDetection subjectAt(double x, double y, double w, double h) {
    return test_support::detection(ZuzazadeZidevBoxKind::subject, test_support::detectionBox(x, y, w, h), 0.9, 0.5);
}
inline ImportAIDetection headAt(double x, double y, double w, double h) {
    return test_support::detection(ZuzazadeZidevBoxKind::head, test_support::detectionBox(x, y, w, h), 0.9, 0.5);
}
inline ImportAIDetection eyeAt(double x, double y, double w, double h) {
    return test_support::detection(ZuzazadeZidevBoxKind::eye, test_support::detectionBox(x, y, w, h), 0.9, 0.5);
}

class PrimaryPhotoFixture : public ::testing::Test {
public:
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    ManualScheduler scheduler;
    ManualExecutor decodePool;
    ManualExecutor lane;
    FakeScannerView scanner;
    WorkspaceChangeFlush flush{scanner, 16};
    WorkspaceSliceState<CullingField> state{flush, CullingState{}};

    std::mutex decodesMutex;
    std::vector<std::pair<Path, int>> decodes;
    ImageMemoryCache::ThumbnailDecoder decoder() {
        return [this](const Path& url, int size) -> std::optional<Image> {
            {
                std::lock_guard lock(decodesMutex);
                decodes.emplace_back(url, size);
            }
            if (url.filename().string().starts_with("bad")) return std::nullopt;
            return Image::allocate(std::min(size, 60), std::min(size, 40), Image::Format::rgb8);
        };
    }
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30, .thumbnailDecoder = decoder(),
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};
    ImageMemoryCache fullSizeCache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30, .thumbnailDecoder = decoder(),
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};

    // RAW photo id -> its extracted full preview (absent: extraction fails).
    std::map<Path, Path> preparable;
    std::mutex extractMutex;
    std::vector<Path> extracted;
    // File -> the pixel size its headers give.
    std::map<Path, PhotoViewportSize> headerSizes;
    bool gateLane = false;

    // The guidance the focus shows its coach through: "showShortcutCoach(action,key,detail)".
    CullingActionRecorder guidance;
    std::vector<std::string>& coachCalls = guidance.calls;

    PrimaryPhotoLoading::Environment environment() {
        PrimaryPhotoLoading::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &decodePool};
        env.fullImageCache = &fullSizeCache;
        env.scheduler = &scheduler;
        env.preparationPool = &lane;
        env.prepareFullPreview = [this](const ImportMediaItem& item) -> std::optional<Path> {
            std::lock_guard lock(extractMutex);
            extracted.push_back(item.id);
            const auto found = preparable.find(item.id);
            return found == preparable.end() ? std::nullopt : std::optional<Path>(found->second);
        };
        env.readPixelSize = [this](const Path& url) -> std::optional<PhotoViewportSize> {
            const auto found = headerSizes.find(url);
            return found == headerSizes.end() ? std::nullopt : std::optional(found->second);
        };
        return env;
    }

    std::unique_ptr<PrimaryPhotoLoading> loadingOwner = [this] {
        auto made = std::make_unique<PrimaryPhotoLoading>(state, scanner, environment());
        made->watch(flush);
        return made;
    }();
    PrimaryPhotoLoading& loading = *loadingOwner;
    std::optional<ImportMediaItem> current;
    PrimaryPhotoFocus focus{state, scanner, loading, [this]() -> GuidanceActions& { return guidance; },
                            PrimaryPhotoFocus::Inputs{.currentPhoto = [this] { return current; },
                                                      .focusShortcutTitle = [] { return std::string("Shift+E"); },
                                                      .takeKeyboardFocus = [this] { hasKeyboardFocus = true; }}};
    bool hasKeyboardFocus = false;

    const CullingState& s() const { return state.state(); }

    // The canvas showing `item`: its load runs as the task would.
    void show(const ImportMediaItem& item) {
        current = item;
        loading.loadPrimaryPhotoPreview(item);
    }

    // Runs decodes, the lane (unless gated), main-thread hops and due
    // delays until nothing is left, without moving time.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            std::size_t ran = decodePool.runAll() + mainQueue.runAll();
            if (!gateLane) ran += lane.runAll();
            ran += scheduler.runDue();
            if (ran == 0) return;
        }
    }
    void advance(std::chrono::milliseconds d) {
        for (auto t = std::chrono::milliseconds(0); t < d; t += std::chrono::milliseconds(1)) {
            scheduler.advance(std::chrono::milliseconds(1));
            settle();
        }
    }

    // The pane: applies the pending command once and writes the transform back.
    void pane() {
        const auto command = s().primaryPhotoCommand;
        if (!command) return;
        PhotoViewportTransform t = s().primaryPhotoTransform;
        if (const auto* preset = std::get_if<PhotoViewportCommand::SetPreset>(&command->action)) {
            t = preset->preset == PhotoZoomPreset::fit ? PhotoViewportTransform{}
                                                       : PhotoViewportTransform{preset->preset, t.center, false};
        } else if (const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&command->action)) {
            t = set->transform;
        } else {
            t = t.preset == PhotoZoomPreset::fit ? PhotoViewportTransform{PhotoZoomPreset::hundred, {0.5, 0.5}, false}
                                                 : PhotoViewportTransform{};
        }
        WorkspaceStateTestAccess::set<Field::primaryPhotoCommand>(state, std::nullopt);
        WorkspaceStateTestAccess::set<Field::primaryPhotoTransform>(state, t);
        settle();
    }

    // A layout the pane publishes: a 1000 x 800 pane over a photo of `image` pixels.
    static PhotoViewportSnapshot layout(PhotoViewportSize image = {6000, 4000},
                                        PhotoViewportSize viewport = {1000, 800}) {
        PhotoViewportSnapshot snapshot;
        snapshot.viewportSize = viewport;
        snapshot.imageSize = image;
        snapshot.displayScale = std::min(viewport.width / image.width, viewport.height / image.height);
        snapshot.displaySize = {image.width * snapshot.displayScale, image.height * snapshot.displayScale};
        snapshot.visibleRect = {0, 0, 1, 1};
        return snapshot;
    }

    std::size_t decodesOf(const Path& url, int size) {
        std::lock_guard lock(decodesMutex);
        return static_cast<std::size_t>(std::ranges::count(decodes, std::pair<Path, int>(url, size)));
    }
    std::size_t extractionsOf(const Path& id) {
        std::lock_guard lock(extractMutex);
        return static_cast<std::size_t>(std::ranges::count(extracted, id));
    }
    std::optional<PhotoViewportTransform> commandedTransform() const {
        if (!s().primaryPhotoCommand) return std::nullopt;
        if (const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&s().primaryPhotoCommand->action))
            return set->transform;
        return std::nullopt;
    }
};

}  // namespace kelvora::testing::primary_photo_fixture
