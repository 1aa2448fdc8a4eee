#pragma once
// A small shoot of real bird photos for the viewer's screenshots: bird
// cut-outs of the setup cache (tools/fetch-bird-photos) shown over a soft
// blurred background taken from giraffe.jpg of the same cache, written as
// 1800 x 1200 JPEG files into a folder, each with an analysis and a manual
// mark or two, and a viewer session over them as one Moment. None when the
// setup cache lacks the photos (the screenshot then is skipped).

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora::screenshot {

inline std::optional<std::filesystem::path> birdPhotoCache() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".cache";
    else return std::nullopt;
    const auto dir = base / "kelvora-setup" / "bird-parts";
    if (!std::filesystem::exists(dir / "giraffe.jpg")) return std::nullopt;
    return dir;
}

struct BirdShot {
    ImportMediaItem item;
    std::shared_ptr<const ImportAIAnalysis> analysis;
};

// Writes one JPEG per cut-out name (without ".png") into `folder`, named
// IMG_<4100 + n>.JPG; empty when the cache or a cut-out is missing.
inline std::vector<BirdShot> writeBirdShoot(const std::filesystem::path& folder, const std::vector<std::string>& birds) {
    const auto cache = birdPhotoCache();
    if (!cache) return {};
    const QImage giraffe(QString::fromStdString((*cache / "giraffe.jpg").string()));
    if (giraffe.isNull()) return {};
    // The background: the top-left corner of the giraffe photo, enlarged
    // from a quarter size so it reads as out-of-focus foliage.
    QImage background = giraffe.copy(0, 0, 300, 200).scaled(60, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const int w : {150, 450, 1800})
        background = background.scaled(w, w * 2 / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<BirdShot> shots;
    int n = 0;
    for (const auto& name : birds) {
        const QImage bird(QString::fromStdString((*cache / (name + ".png")).string()));
        if (bird.isNull()) return {};
        QImage photo = background.convertToFormat(QImage::Format_RGB32);
        {
            QPainter painter(&photo);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSize size = bird.size().scaled(QSize(1100 + 40 * (n % 3), 900), Qt::KeepAspectRatio);
            const QPoint at((1800 - size.width()) / 2 + 60 * ((n % 3) - 1), (1200 - size.height()) / 2 + 40);
            painter.drawImage(QRect(at, size), bird);
        }
        const auto path = folder / ("IMG_" + std::to_string(4100 + n) + ".JPG");
        if (!photo.save(QString::fromStdString(path.string()), "JPEG", 90)) return {};
        BirdShot shot;
        shot.item.url = path;
        shot.item.id = path;
        shot.item.previewURL = path;
        shot.item.cacheRevisionKey = "rev-" + std::to_string(4100 + n);
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->modelVersion = "kelvora-birds-2";
        analysis->burstID = "burst-41";
        analysis->burstSize = static_cast<std::int64_t>(birds.size());
        analysis->technicalRankInBurst = n + 1;
        analysis->burstPickScore = 91.0 - 7.5 * n;
        analysis->scores.technicalScore = 88.4 - 6.0 * n;
        shot.analysis = analysis;
        shots.push_back(std::move(shot));
        ++n;
    }
    return shots;
}

}  // namespace kelvora::screenshot
