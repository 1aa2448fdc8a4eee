#pragma once
// PhotoRailView: Photo Review's photo rail. Its list, PhotoRailList
// ("dovi.import.primary-photo-rail"), paints one cell per photo of the
// opened burst: a 28-point number strip in the photo's quality hue (grey
// without a score) beside the thumbnail (the eye-check crop; in eye-sheet
// mode the whole photo above its full crop), the keeper badge, and the
// current photo ringed in the accent colour. A cell click makes its photo
// current without scrolling. The list centres the current photo when it
// comes on screen and when the opened burst changes, and on a selection
// change only when keyboard navigation asked for it. Each cell on screen
// without a preview asks for one once per preview path.
//
// When the rail has no photos (a photo filter that keeps none) the empty
// state ("dovi.import.primary-photo-rail-empty": symbol, "No photos",
// "Clear") shows instead of the list.
//
// Main thread only; the environment's objects must outlive the view.

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

#include "ui/kit/probe_scroll_list.h"
#include "ui/review/review_rail_view.h"

class QPushButton;

namespace kelvora {

class PhotoRailModel;

class PhotoRailList final : public ReviewRailView, public ProbeScrollList {
    Q_OBJECT
public:
    explicit PhotoRailList(ReviewRailEnvironment environment, QWidget* parent = nullptr);
    ~PhotoRailList() override;

    void refresh() override;
    PhotoRailModel& photoModel() const { return *model_; }
    QSize cellSize() const { return cellSize_; }
    // The number strip's fill for a score (none: the grey of no score).
    static QColor qualityTint(std::optional<double> score, const QPalette& palette);
    // The UI probe's scroll step: the photo's cell to the middle, at once.
    bool scrollPhotoToCenter(const std::filesystem::path& id) override;

protected:
    void rowClicked(int row) override;
    std::string previewKey(int row) const override;
    void requestPreview(int row) override;

private:
    class Delegate;

    // What the cells paint besides their rows: a change of any repaints them all.
    struct Look {
        int thumbnailPixels = 0;
        ImportEyeCheckMode eyeCheckMode = ImportEyeCheckMode::off;
        bool eyeSheet = false;
        QSize cellSize;
        bool operator==(const Look&) const = default;
    };

    PhotoRailModel* model_;
    QSize cellSize_;
    std::optional<Look> paintedLook_;
    // The photo ringed at the last repaint.
    std::optional<std::filesystem::path> paintedSelected_;
    std::optional<std::optional<std::string>> seenBurst_;
    std::optional<std::optional<std::filesystem::path>> seenSelected_;
};

class PhotoRailView final : public QWidget {
    Q_OBJECT
public:
    explicit PhotoRailView(ReviewRailEnvironment environment, QWidget* parent = nullptr);

    // Idempotent: the list's refresh and the empty state's place.
    void refresh();
    PhotoRailList* list() const { return list_; }
    QWidget* emptyState() const { return empty_; }

private:
    ReviewRailEnvironment env_;
    PhotoRailList* list_;
    QWidget* empty_;
    QPushButton* clear_;
};

}  // namespace kelvora
