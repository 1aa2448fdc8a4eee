#pragma once
// The viewer tests' setting: a fake scanner, the window's sidebar context, a
// memory cache over a counting decoder (files named "bad*" fail), manual
// decode and preparation pools, a manual scheduler for every delay, and the
// main-thread hook routed into a ManualExecutor; EXIF reads answered by a
// stub on a manual pool. RAW preparations wait on
// their pool until the test runs it (`settle` does, unless `gatePreparations`).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora::testing::viewer_session_fixture {

using Path = std::filesystem::path;

inline ImportMediaItem photo(const std::string& name, std::optional<std::string> preview = std::nullopt) {
    ImportMediaItem item;
    item.url = Path("/shoot") / name;
    item.id = item.url;
    if (preview) item.previewURL = Path("/previews") / *preview;
    return item;
}

class ViewerSessionFixture : public ::testing::Test {
public:
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    ManualScheduler scheduler;
    ManualExecutor decodePool;
    ManualExecutor preparationPool;
    ManualExecutor exifLane;
    FakeScannerView scanner;
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};

    // Decodes by (file, size), in order.
    std::mutex decodesMutex;
    std::vector<std::pair<Path, int>> decodes;
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30,
        .thumbnailDecoder = [this](const Path& url, int size) -> std::optional<Image> {
            {
                std::lock_guard lock(decodesMutex);
                decodes.emplace_back(url, size);
            }
            if (url.filename().string().starts_with("bad")) return std::nullopt;
            return Image::allocate(std::min(size, 48), std::min(size, 32), Image::Format::rgb8);
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};

    // RAW photo id -> its prepared full preview (absent: the preparation fails).
    std::map<Path, Path> preparable;
    std::vector<Path> preparedFor;
    std::vector<std::pair<std::vector<Path>, int>> preheats;
    std::vector<std::pair<std::vector<Path>, int>> prefetches;
    bool gatePreparations = false;

    // The viewer's EXIF reads: the files read, in order; each answers a
    // summary naming the file unless `exifAnswers` is false. `gateExif`
    // keeps reads waiting on their pool.
    // File headers the focus zoom may read (absent: no size), and the reads.
    std::map<Path, ViewerPixelSize> headers;
    std::vector<Path> headerReads;

    ManualExecutor exifPool;
    std::mutex exifMutex;
    std::vector<Path> exifReads;
    bool exifAnswers = true;
    bool gateExif = false;

    ViewerImagePipeline::Environment environment() {
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &decodePool};
        env.scheduler = &scheduler;
        env.preparationPool = &preparationPool;
        env.memoryCache = &cache;
        env.prepareFullPreview = [this](const ImportMediaItem& item) -> std::optional<Path> {
            preparedFor.push_back(item.id);
            const auto found = preparable.find(item.id);
            return found == preparable.end() ? std::nullopt : std::optional<Path>(found->second);
        };
        env.preheatImages = [this](const std::vector<Path>& urls, int size) { preheats.emplace_back(urls, size); };
        env.prefetchFullPreviews = [this](const std::vector<ImportMediaItem>& items, int size) {
            std::vector<Path> ids;
            for (const auto& item : items) ids.push_back(item.id);
            prefetches.emplace_back(ids, size);
        };
        env.exifPool = &exifPool;
        env.readPixelSize = [this](const Path& url) -> std::optional<ViewerPixelSize> {
            headerReads.push_back(url);
            const auto found = headers.find(url);
            return found == headers.end() ? std::nullopt : std::optional<ViewerPixelSize>(found->second);
        };
        env.readExif = [this](const Path& url) -> std::optional<PhotoExifSummary> {
            std::lock_guard lock(exifMutex);
            exifReads.push_back(url);
            if (!exifAnswers) return std::nullopt;
            PhotoExifSummary summary;
            summary.camera = url.filename().string();
            return summary;
        };
        return env;
    }

    ViewerInputs inputs(const ImportMediaItem& item, std::vector<ImportMediaItem> items) {
        ViewerInputs in;
        in.item = item;
        in.items = std::move(items);
        // As the workspace's close does: the photo on screen becomes current.
        in.onClose = [this](const Path& current) {
            scanner.setSelectedID(current);
            ++closeCalls;
        };
        return in;
    }

    std::unique_ptr<ViewerSession> open(const ImportMediaItem& item, std::vector<ImportMediaItem> items,
                                        std::optional<ImportBurstStack> stack = std::nullopt) {
        auto in = inputs(item, std::move(items));
        in.stackContext = std::move(stack);
        auto session = std::make_unique<ViewerSession>(scanner, context, std::move(in), environment());
        session->appear();
        return session;
    }

    // Hands the session a new item, as the workspace does after a move.
    void moveTo(ViewerSession& session, const ImportMediaItem& item) {
        auto in = session.inputs();
        in.item = item;
        session.setInputs(std::move(in));
    }

    void zoom(PhotoZoomPreset preset) {
        PhotoViewportTransform transform;
        transform.preset = preset;
        context.setTransform(transform);
    }

    // Plays the photo pane: applies the context's one-shot command to its
    // transform and consumes it. A pane at fit toggles to 100 %.
    void applyPaneCommand() {
        const auto command = context.command();
        if (!command) return;
        PhotoViewportTransform transform = context.transform();
        if (const auto* preset = std::get_if<PhotoViewportCommand::SetPreset>(&command->action)) {
            transform = PhotoViewportTransform{.preset = preset->preset};
        } else if (const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&command->action)) {
            transform = set->transform;
        } else {
            transform = PhotoViewportTransform{
                .preset = transform.preset == PhotoZoomPreset::fit ? PhotoZoomPreset::hundred : PhotoZoomPreset::fit};
        }
        context.setCommand(std::nullopt);
        context.setTransform(transform);
    }

    // Runs decodes, preparations (unless gated) and main-thread hops until
    // nothing is left, without moving time.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            std::size_t ran = decodePool.runAll() + mainQueue.runAll();
            if (!gatePreparations) ran += preparationPool.runAll();
            if (!gateExif) ran += exifPool.runAll();
            ran += scheduler.runDue();
            if (ran == 0) return;
        }
    }
    void advance(std::chrono::milliseconds d) {
        // Step one millisecond at a time so each due task's hop runs at its own time.
        for (auto t = std::chrono::milliseconds(0); t < d; t += std::chrono::milliseconds(1)) {
            scheduler.advance(std::chrono::milliseconds(1));
            settle();
        }
    }

    std::size_t decodesOf(const Path& url, int size) {
        std::lock_guard lock(decodesMutex);
        return static_cast<std::size_t>(std::ranges::count(decodes, std::pair<Path, int>(url, size)));
    }
    std::size_t decodesAt(int size) {
        std::lock_guard lock(decodesMutex);
        return static_cast<std::size_t>(
            std::ranges::count_if(decodes, [size](const auto& decode) { return decode.second == size; }));
    }

    // Which file the pane's image was decoded from (by the loaders' images).
    std::optional<Path> shownFile(const ViewerSession& session) {
        const auto image = session.pipeline().viewportImage();
        if (!image) return std::nullopt;
        const auto& pipeline = session.pipeline();
        for (auto* loader : {&pipeline.previewImageLoader(), &pipeline.fullImageLoader()})
            if (loader->image() && loader->image()->sharesPixelsWith(*image)) return loader->loadedURL();
        if (pipeline.retainedZoomImage() && pipeline.retainedZoomImage()->sharesPixelsWith(*image))
            return Path("retained");
        return Path("unknown");
    }

    int closeCalls = 0;
};

}  // namespace kelvora::testing::viewer_session_fixture
