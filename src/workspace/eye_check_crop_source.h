#pragma once
// EyeCheckCropSource: the full-resolution focus crops of the painted
// eye-check cells of one surface (a list or grid of thumbnails in one crop
// mode and one cell size). Views report the photos of the rows they have on
// screen; the source holds one ImportEyeCheckFullCropLoader per such photo,
// releases the loaders of rows that left every view, and keeps each loader
// in line with the request identity (`fullCropRequestID`): a new mode, a new
// analysis or a new cell pixel size loads the new crop, mode `off` or an
// analysis without a usable key clears it. A published crop is announced
// once with `cropReady`, so the view repaints only that photo's row. Crops
// are shared with every other loader through the loaders' process-wide cache.
//
// A view may also make its own requests for the rows it shows (`load`,
// `clear`: the compare panes ask for a head crop of review pair 0 at their
// box's size); such a row follows its last request, not the mode or the
// cell size, until no view shows it. A source serves either kind of view,
// not both for one photo.
//
// Main thread only (the loaders publish through the main-thread hook).
// Never reads a file: renders run on the loaders' lanes.

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_eye_check_full_crop_loader.h"

namespace kelvora {

class EyeCheckCropSource : public QObject {
    Q_OBJECT
public:
    // What a row's cell shows: the photo and its analysis (none when unknown).
    struct Row {
        ImportMediaItem item;
        std::optional<ImportAIAnalysis> analysis;
    };
    // The current row of a photo id; none when the photo is gone.
    using RowLookup = std::function<std::optional<Row>(const std::filesystem::path& photoID)>;

    // `shared`: the loaders' cache and lanes (the process's, or a test's with
    // a fake renderer); it must outlive the source.
    explicit EyeCheckCropSource(RowLookup lookup,
                                ImportEyeCheckFullCropLoader::Shared& shared =
                                    ImportEyeCheckFullCropLoader::Shared::process(),
                                QObject* parent = nullptr);
    ~EyeCheckCropSource() override;

    // The crop mode of every cell of the surface; a change re-requests every
    // live row (`off` clears them).
    void setMode(ImportEyeCheckMode mode);
    ImportEyeCheckMode mode() const { return mode_; }
    // The cell's size in points and the view's device pixel ratio; the crop
    // is asked for at `fullTargetPixelSize` of them, so keys change with both.
    void setCellSize(double widthPoints, double heightPoints, double devicePixelRatio);
    ImportAIPixelSize targetPixelSize() const { return target_; }

    // The photo ids of the rows `viewKey` now has on screen (all of them,
    // replacing the last report). Rows new to the source get a loader and a
    // request; rows no view shows any more lose theirs.
    void setVisibleRows(const QString& viewKey, const std::vector<std::filesystem::path>& photoIDs);
    // Forgets a view (it was hidden or destroyed).
    void removeView(const QString& viewKey);
    // Reads the live rows again (an analysis or a photo changed) and brings
    // the loaders whose request identity changed in line.
    void refreshRows();

    // The published full crop of a photo's loader; none while it renders,
    // in mode `off`, or when no view shows the photo.
    const std::optional<ImportEyeCheckFullCrop>& crop(const std::filesystem::path& photoID) const;
    // The request identity a photo's loader was last brought in line with.
    std::optional<std::string> requestID(const std::filesystem::path& photoID) const;
    std::size_t liveLoaderCount() const { return rows_.size(); }

    // ------------------------------------------------------------ own requests
    // The key a view's request is known by: the renderer's cache key for
    // exactly these arguments, or "no-focus-" and the photo id's path when
    // there is none (no complete analysis, no such pair). Reads no file.
    static std::string requestKey(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                  ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind,
                                  int pairIndex);
    // Asks the photo's loader for this crop (a row no view shows is left
    // alone); without a cache key the loader is cleared.
    void load(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
              ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind, int pairIndex);
    // Forgets the photo's request and empties its loader.
    void clear(const std::filesystem::path& photoID);

    // A published crop as a view shows it.
    struct ShownCrop {
        Image image;
        std::string kindName;  // "Subject", "Eye" or "Head"
        std::string scoreTitle;
        std::string confidenceTitle;
        std::string key;       // the cache key it was loaded under
    };
    // The photo's published crop: for a row of the view's own requests
    // whatever the mode, otherwise as `crop`.
    std::optional<ShownCrop> shownCrop(const std::filesystem::path& photoID) const;
    // The photo's loader is rendering a crop.
    bool isLoading(const std::filesystem::path& photoID) const;

signals:
    // A new crop was published for the photo (once per crop).
    void cropReady(const QString& photoID);
    // The photo's loader published anything (a crop, loading, cleared).
    void rowChanged(const QString& photoID);

private:
    struct LiveRow {
        std::shared_ptr<ImportEyeCheckFullCropLoader> loader;
        std::optional<Row> row;
        std::string requestID;
        std::optional<std::string> announcedKey;
        bool ownRequest = false;  // follows `load`, not the mode
    };

    void sync(const std::filesystem::path& photoID, LiveRow& live, bool force);
    void published(const std::filesystem::path& photoID);
    void releaseRowsNoViewShows();

    RowLookup lookup_;
    ImportEyeCheckFullCropLoader::Shared& shared_;
    ImportEyeCheckMode mode_ = ImportEyeCheckMode::off;
    ImportAIPixelSize target_{96, 64};
    std::map<QString, std::set<std::filesystem::path>> views_;
    std::map<std::filesystem::path, LiveRow> rows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
