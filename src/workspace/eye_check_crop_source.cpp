/*
 * Keeps one full-crop loader for each photo that some view has on screen, keyed by photo id. Each
 * loader's request follows the source's mode, its target pixel size and the row read through the
 * lookup. setVisibleRows and removeView create and release loaders, while setMode, setCellSize and
 * refreshRows run sync over every live row. load and clear switch a row to the view's own
 * requests, which sync then leaves alone. Each loader's observer calls published, which emits
 * cropReady once per new loaded key and rowChanged on every publish.
 */
#include "workspace/eye_check_crop_source.h"

#include <utility>

#include "engine/review/import_eye_check_thumbnail.h"

namespace kelvora {

namespace {
// `crop` returns a reference, so rows without a crop need an empty optional that outlives the
// call.
const std::optional<ImportEyeCheckFullCrop> noCrop;
}  // namespace

EyeCheckCropSource::EyeCheckCropSource(RowLookup lookup, ImportEyeCheckFullCropLoader::Shared& shared,
                                       QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)), shared_(shared) {}

EyeCheckCropSource::~EyeCheckCropSource() {
    *alive_ = false;
    for (auto& [id, live] : rows_) live.loader->setObserver({});
}

void EyeCheckCropSource::setMode(ImportEyeCheckMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    // The request is forced, so every live row reloads even when its request identity is
    // unchanged.
    for (auto& [id, live] : rows_) sync(id, live, true);
}

void EyeCheckCropSource::setCellSize(double widthPoints, double heightPoints, double devicePixelRatio) {
    const auto target =
        ImportEyeCheckThumbnail::fullTargetPixelSize({widthPoints, heightPoints}, devicePixelRatio);
    if (target == target_) return;
    target_ = target;
    // Not forced: only rows whose request identity changes with the new size reload.
    for (auto& [id, live] : rows_) sync(id, live, false);
}

void EyeCheckCropSource::setVisibleRows(const QString& viewKey, const std::vector<std::filesystem::path>& photoIDs) {
    // The first report creates the view's entry; a later report replaces its whole set.
    auto& shown = views_[viewKey];
    shown = std::set<std::filesystem::path>(photoIDs.begin(), photoIDs.end());
    for (const auto& id : shown) {
        if (rows_.contains(id)) continue;
        LiveRow live;
        live.loader = ImportEyeCheckFullCropLoader::create(shared_);
        std::weak_ptr<bool> alive = alive_;
        // The observer calls `published` only while `lock()` still yields the source's alive
        // pointer.
        live.loader->setObserver([this, alive, id] {
            if (alive.lock()) published(id);
        });
        live.row = lookup_(id);
        // `live` was moved from, so sync must work on the stored row returned by emplace.
        auto& inserted = rows_.emplace(id, std::move(live)).first->second;
        sync(id, inserted, true);
    }
    releaseRowsNoViewShows();
}

void EyeCheckCropSource::removeView(const QString& viewKey) {
    // A view that was never reported changes nothing.
    if (views_.erase(viewKey) > 0) releaseRowsNoViewShows();
}

void EyeCheckCropSource::refreshRows() {
    for (auto& [id, live] : rows_) {
        // Own-request rows get their row re-read as well, but sync returns early for them.
        live.row = lookup_(id);
        sync(id, live, false);
    }
}

const std::optional<ImportEyeCheckFullCrop>& EyeCheckCropSource::crop(const std::filesystem::path& photoID) const {
    const auto found = rows_.find(photoID);
    // In mode off only rows of a view's own requests show their crop; every other row gets the
    // empty crop.
    if (found == rows_.end() || (mode_ == ImportEyeCheckMode::off && !found->second.ownRequest)) return noCrop;
    return found->second.loader->crop();
}

std::optional<std::string> EyeCheckCropSource::requestID(const std::filesystem::path& photoID) const {
    const auto found = rows_.find(photoID);
    if (found == rows_.end()) return std::nullopt;
    return found->second.requestID;
}

std::string EyeCheckCropSource::requestKey(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                           ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind,
                                           int pairIndex) {
    if (auto key = ImportEyeCheckFullCropRenderer::cacheKey(item, analysis, targetPixelSize, preferredKind, pairIndex))
        return std::move(*key);
    // A photo with id "/a/b.jpg" and no cache key gives "no-focus-/a/b.jpg".
    return "no-focus-" + item.id.string();
}

void EyeCheckCropSource::load(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                              ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind, int pairIndex) {
    const auto found = rows_.find(item.id);
    // A photo that no view shows has no loader, so the request is dropped.
    if (found == rows_.end()) return;
    auto& live = found->second;
    // From here on sync skips this row until it is released.
    live.ownRequest = true;
    live.row = Row{item, analysis};
    live.requestID = requestKey(item, analysis, targetPixelSize, preferredKind, pairIndex);
    live.loader->load(item, analysis, targetPixelSize, preferredKind, pairIndex);
}

void EyeCheckCropSource::clear(const std::filesystem::path& photoID) {
    const auto found = rows_.find(photoID);
    if (found == rows_.end()) return;
    // Clearing also marks the row as the view's own, so a later mode change does not reload it.
    found->second.ownRequest = true;
    found->second.requestID.clear();
    // Reset so that the next crop published for this photo is announced again.
    found->second.announcedKey.reset();
    found->second.loader->clear();
}

std::optional<EyeCheckCropSource::ShownCrop> EyeCheckCropSource::shownCrop(const std::filesystem::path& photoID) const {
    const auto& published = crop(photoID);
    if (!published) return std::nullopt;
    // `published` holds a value only when the row exists, so `found` is valid here.
    const auto found = rows_.find(photoID);
    return ShownCrop{published->image, std::string(toString(published->summary.kind)),
                     published->summary.scoreTitle(), published->summary.confidenceTitle(),
                     found->second.loader->loadedKey().value_or(std::string())};
}

bool EyeCheckCropSource::isLoading(const std::filesystem::path& photoID) const {
    const auto found = rows_.find(photoID);
    return found != rows_.end() && found->second.loader->isLoading();
}

void EyeCheckCropSource::sync(const std::filesystem::path& photoID, LiveRow& live, bool force) {
    if (live.ownRequest) return;
    ImportMediaItem item;
    std::optional<ImportAIAnalysis> analysis;
    if (live.row) {
        item = live.row->item;
        analysis = live.row->analysis;
    } else {
        // Without a row only the id is known; the request id is still computed, and the loader is
        // emptied below.
        item.id = photoID;
    }
    const auto requestID = ImportEyeCheckThumbnail::fullCropRequestID(item, analysis, mode_, target_);
    // An unforced call with an unchanged identity leaves the loader alone.
    if (!force && requestID == live.requestID) return;
    live.requestID = requestID;
    const auto kind = ImportEyeCheckThumbnail::focusKind(mode_);
    // With no focus kind for the mode, or no row for the photo, the loader is emptied and the
    // announced key forgotten.
    if (!kind || !live.row) {
        live.loader->clear();
        live.announcedKey.reset();
        return;
    }
    // Mode-driven rows always ask for review pair 0.
    live.loader->load(item, analysis, target_, *kind, 0);
}

void EyeCheckCropSource::published(const std::filesystem::path& photoID) {
    const auto found = rows_.find(photoID);
    if (found == rows_.end()) return;
    auto& live = found->second;
    const auto& loader = *live.loader;
    bool announce = false;
    // While loading or after a clear there is no crop, so the next crop will be announced.
    if (!loader.crop()) {
        live.announcedKey.reset();
    } else if (live.announcedKey != loader.loadedKey()) {
        live.announcedKey = loader.loadedKey();
        announce = true;
    }
    // Nothing of `live` is read after the signals: a slot may change the rows.
    const QString name = QString::fromStdString(photoID.string());
    if (announce) emit cropReady(name);
    emit rowChanged(name);
}

void EyeCheckCropSource::releaseRowsNoViewShows() {
    for (auto it = rows_.begin(); it != rows_.end();) {
        bool shown = false;
        // A row stays while any view lists it.
        for (const auto& [view, ids] : views_) shown = shown || ids.contains(it->first);
        if (shown) {
            ++it;
            continue;
        }
        // The observer is detached before the row is erased, so this id gets no more callbacks.
        it->second.loader->setObserver({});
        it = rows_.erase(it);
    }
}

}  // namespace kelvora
