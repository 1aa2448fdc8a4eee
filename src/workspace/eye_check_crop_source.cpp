#include "workspace/eye_check_crop_source.h"

#include <utility>

#include "engine/review/import_eye_check_thumbnail.h"

namespace kelvora {

namespace {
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
    for (auto& [id, live] : rows_) sync(id, live, true);
}

void EyeCheckCropSource::setCellSize(double widthPoints, double heightPoints, double devicePixelRatio) {
    const auto target =
        ImportEyeCheckThumbnail::fullTargetPixelSize({widthPoints, heightPoints}, devicePixelRatio);
    if (target == target_) return;
    target_ = target;
    for (auto& [id, live] : rows_) sync(id, live, false);
}

void EyeCheckCropSource::setVisibleRows(const QString& viewKey, const std::vector<std::filesystem::path>& photoIDs) {
    auto& shown = views_[viewKey];
    shown = std::set<std::filesystem::path>(photoIDs.begin(), photoIDs.end());
    for (const auto& id : shown) {
        if (rows_.contains(id)) continue;
        LiveRow live;
        live.loader = ImportEyeCheckFullCropLoader::create(shared_);
        std::weak_ptr<bool> alive = alive_;
        live.loader->setObserver([this, alive, id] {
            if (alive.lock()) published(id);
        });
        live.row = lookup_(id);
        auto& inserted = rows_.emplace(id, std::move(live)).first->second;
        sync(id, inserted, true);
    }
    releaseRowsNoViewShows();
}

void EyeCheckCropSource::removeView(const QString& viewKey) {
    if (views_.erase(viewKey) > 0) releaseRowsNoViewShows();
}

void EyeCheckCropSource::refreshRows() {
    for (auto& [id, live] : rows_) {
        live.row = lookup_(id);
        sync(id, live, false);
    }
}

const std::optional<ImportEyeCheckFullCrop>& EyeCheckCropSource::crop(const std::filesystem::path& photoID) const {
    const auto found = rows_.find(photoID);
    if (found == rows_.end() || mode_ == ImportEyeCheckMode::off) return noCrop;
    return found->second.loader->crop();
}

std::optional<std::string> EyeCheckCropSource::requestID(const std::filesystem::path& photoID) const {
    const auto found = rows_.find(photoID);
    if (found == rows_.end()) return std::nullopt;
    return found->second.requestID;
}

void EyeCheckCropSource::sync(const std::filesystem::path& photoID, LiveRow& live, bool force) {
    ImportMediaItem item;
    std::optional<ImportAIAnalysis> analysis;
    if (live.row) {
        item = live.row->item;
        analysis = live.row->analysis;
    } else {
        item.id = photoID;
    }
    const auto requestID = ImportEyeCheckThumbnail::fullCropRequestID(item, analysis, mode_, target_);
    if (!force && requestID == live.requestID) return;
    live.requestID = requestID;
    const auto kind = ImportEyeCheckThumbnail::focusKind(mode_);
    if (!kind || !live.row) {
        live.loader->clear();
        live.announcedKey.reset();
        return;
    }
    live.loader->load(item, analysis, target_, *kind, 0);
}

void EyeCheckCropSource::published(const std::filesystem::path& photoID) {
    const auto found = rows_.find(photoID);
    if (found == rows_.end()) return;
    auto& live = found->second;
    const auto& loader = *live.loader;
    if (!loader.crop()) {
        live.announcedKey.reset();
        return;
    }
    if (live.announcedKey == loader.loadedKey()) return;
    live.announcedKey = loader.loadedKey();
    emit cropReady(QString::fromStdString(photoID.string()));
}

void EyeCheckCropSource::releaseRowsNoViewShows() {
    for (auto it = rows_.begin(); it != rows_.end();) {
        bool shown = false;
        for (const auto& [view, ids] : views_) shown = shown || ids.contains(it->first);
        if (shown) {
            ++it;
            continue;
        }
        it->second.loader->setObserver({});
        it = rows_.erase(it);
    }
}

}  // namespace kelvora
