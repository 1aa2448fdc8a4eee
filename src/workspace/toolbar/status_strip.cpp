/*
 * Builds the status strip from one bundle of inputs. It first decides whether background work is
 * running, then picks a help text by precedence: scan, then analysis, then idle. An empty source
 * returns early with a prompt that depends only on whether a root path is set. Otherwise the
 * symbol, title and detail each follow their own precedence chain, and keepers are counted only
 * when neither a scan nor a run is active. The detail is the photo count followed by whichever
 * parts apply, joined by " · ".
 */
#include "workspace/toolbar/status_strip.h"

#include <fmt/format.h>

namespace kelvora::ImportStatusStripTexts {

// Preview work is checked first. Either source alone is enough, but only with a total of 1 or
// more, so an active record whose total is 0 does not count.
bool hasBackgroundTasks(const ImportPreviewProgress& previewProgress, const ImportAIProgress& aiProgress) {
    if (previewProgress.isActive && previewProgress.total > 0) return true;
    return aiProgress.isActive && aiProgress.total > 0;
}

ImportStatusStrip make(const ImportStatusStripInputs& in) {
    ImportStatusStrip strip;
    // A non-null `items` pointer wins over the view, so callers can pass either one; both are read
    // through the same view type below.
    const ImportItemsView photos = in.items ? ImportItemsView(*in.items) : in.photos;
    const std::int64_t photoCount = static_cast<std::int64_t>(photos.size());
    const bool hasRootPath = !in.rootPath.empty();
    const bool aiActive = in.aiProgress.isActive;
    strip.hasBackgroundTasks = hasBackgroundTasks(in.previewProgress, in.aiProgress);
    // The scanner's own line appears only when it has text and neither the scan nor a background
    // task is already reporting progress.
    strip.shouldShowScannerStatus = !in.status.empty() && !in.isScanning && !strip.hasBackgroundTasks;

    if (in.isScanning) {
        strip.help = fmt::format("{} is discovering photos. Preview and AI work stays deferred during the scan.",
                                 in.appName);
    } else if (aiActive) {
        strip.help = fmt::format(
            "{} is checking focus, subject detail, and burst candidates locally. Originals stay untouched.", in.appName);
    } else {
        strip.help = fmt::format("{} never modifies source RAW files.", in.appName);
    }

    // With no photos the strip depends only on the root path. An empty path gives
    // folder.badge.plus and "Choose a card or folder"; a set path gives magnifyingglass and "Ready
    // to scan". The keeper loop and detail parts are skipped.
    if (photoCount == 0) {
        strip.systemImage = hasRootPath ? "magnifyingglass" : "folder.badge.plus";
        strip.title = hasRootPath ? "Ready to scan" : "Choose a card or folder";
        strip.detail = hasRootPath ? "Scan will group photos into bursts." : "Pick the source from your camera card.";
        return strip;
    }

    // The keepers matter only to the idle forms; a scan or a run (rebuilt on
    // every progress update) never walks the photos.
    std::int64_t keeperCount = 0;
    if (!in.isScanning && !aiActive) {
        for (const auto& item : photos)
            if (item.isKeeper()) ++keeperCount;
    }
    // Can go below 1 when analyses outnumber photos, and then the title falls through to the later
    // cases. Example: 120 photos and 100 analyses give "20 photos missing AI".
    const std::int64_t missingAI = photoCount - in.analysisCount;

    // The symbol puts an opened burst before keepers, while the title chain below puts keepers
    // before the opened burst. The two orders differ on purpose of the code as written, so
    // changing one does not change the other.
    if (in.isScanning) strip.systemImage = "magnifyingglass";
    else if (aiActive) strip.systemImage = "brain.head.profile";
    else if (in.hasOpenedBurst) strip.systemImage = "rectangle.stack";
    else if (keeperCount > 0) strip.systemImage = "checkmark.circle";
    else strip.systemImage = "photo.on.rectangle";

    if (in.isScanning) strip.title = "Scanning source";
    else if (aiActive) strip.title = "Analyzing locally";
    else if (missingAI >= 1) strip.title = fmt::format("{} photos missing AI", missingAI);
    else if (keeperCount > 0) strip.title = "Picks ready to import";
    else if (in.hasOpenedBurst) strip.title = "Review burst";
    else strip.title = "Review source";

    // During a scan the detail is the scan progress line alone; the photo count and the other
    // parts are not added.
    if (in.isScanning) {
        strip.detail = in.scanProgress.detailTitle(in.now);
        return strip;
    }
    std::vector<std::string> parts{fmt::format("{} photos", photoCount)};
    if (aiActive) {
        // When the request's record is given, it replaces the per-run line entirely. A record
        // whose total is 0 adds nothing, even if `aiProgress` has a total.
        if (in.analysisProgress) {
            if (in.analysisProgress->total >= 1) parts.push_back(in.analysisProgress->detailTitle());
        } else if (in.aiProgress.total >= 1) {
            parts.push_back(in.aiProgress.detailTitle(in.now));
        }
        if (in.analysisCount > 0) parts.push_back(fmt::format("{} analyzed", in.analysisCount));
    } else {
        // Idle example: 120 photos, 4 keepers, 100 analyses and an open burst give "120 photos · 4
        // picked · 100 analyzed · burst open".
        if (keeperCount > 0) parts.push_back(fmt::format("{} picked", keeperCount));
        if (in.analysisCount > 0) parts.push_back(fmt::format("{} analyzed", in.analysisCount));
        if (in.hasOpenedBurst) parts.push_back("burst open");
    }
    // The separator goes before every part but the first, so a lone photo count has no trailing
    // separator.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) strip.detail += " · ";
        strip.detail += parts[i];
    }
    return strip;
}

}  // namespace kelvora::ImportStatusStripTexts
