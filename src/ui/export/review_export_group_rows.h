#pragma once
// ReviewExportGroupRows: the painted rows of the Review & Export list after
// its four sections: "Selected keepers" with one header row per shown group
// (title, state pill, "Open group", "Mark Reviewed", keeper count, reasons)
// and its keeper cards as many to a row as fit at 188 or more, or the
// hidden-cards line; then the warnings panel and the no-keeper panel, each a
// disclosure row over its lines, on its rounded backdrop.
//
// One layout per row (`elements`) serves painting, hit-testing, tooltips
// and probes, so a button is clicked exactly where it is drawn. Painted
// buttons run their action on release; the rating control pops a menu of
// six entries at its rectangle. Thumbnails come through the kit's painted
// image requests (520 px, 35 ms start delay); a card without a preview asks
// the scanner once per photo and preview while on screen (after the paint).
// Outside text (file names, titles, reasons) is drawn as plain text and
// tooltips escape it.
//
// Reads the audit handed to `refresh` until the next `refresh` (indexes are
// checked on every read, so an audit replaced meanwhile draws nothing wrong).
// Main thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/kit/painted_cell_view.h"
#include "workspace/import_view_values.h"
#include "workspace/review_export/review_export_rows_model.h"

class QMenu;
class QPainter;
class QPalette;

namespace kelvora {

class PaintedImageRequests;
class ReviewExportListView;

class ReviewExportGroupRows : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const ImportReviewExportGroup&)> markReviewed;
        std::function<void(const ImportReviewExportGroup&, const std::optional<ImportPhotoID>&, bool openMoment,
                           bool openViewer)>
            jump;
        std::function<void(std::int64_t rating, const ImportMediaItem&)> setRating;
        std::function<void(const ImportReviewExportKeeperCard&)> remove;
        std::function<void(const ImportPhotoID&)> requestPreview;
        std::function<void(ReviewExportPanel)> togglePanel;
    };

    // What a painted part of a row is and does.
    enum class Act {
        none,
        openGroup,
        markReviewed,
        openPhoto,
        openPhotoGroup,
        openMoment,
        ratingMenu,
        removeKeeper,
        togglePanel,
        openPanelGroup,
    };
    struct Element {
        enum class Type { text, label, pill, button, card, thumbnail, badge, divider };
        Type type = Type::text;
        QRect rect;
        QString text;
        QString symbol;
        QColor colour;
        QColor fill;
        int font = 0;  // style::TextStyle
        bool bold = false;
        bool semibold = false;
        int lines = 1;
        Qt::TextElideMode elide = Qt::ElideRight;
        Act act = Act::none;
        QString identifier;  // accessibility identifier; with `key`, the probe's item
        QString key;
        QString help;
        std::size_t card = 0;
    };

    static constexpr int cardMinimumWidth = 188;
    static constexpr int gridSpacing = 10;
    static constexpr int thumbnailHeight = 118;
    static constexpr int thumbnailPixels = 520;

    ReviewExportGroupRows(ReviewExportListView* list, ReviewExportRowsModel* rows, Actions actions,
                          QObject* parent = nullptr);
    ~ReviewExportGroupRows() override;

    // Reads the audit (none: no painted rows) and the screen's flags, lays the
    // rows out again when they changed, and repaints.
    void refresh(const ImportReviewExportSummary* summary, const std::vector<std::size_t>& displayGroups,
                 bool groupsExpanded, bool warningsExpanded, bool noKeeperGroupsExpanded);

    // Cards to a row at a row width.
    static std::size_t columns(int width);
    // The parts of a painted list row laid out in `rect` (viewport coordinates).
    std::vector<Element> elements(int row, const QRect& rect) const;
    int rowHeight(int row, int width) const;
    void paintRow(QPainter& painter, int row, const QRect& rect, const QPalette& palette) const;

    // Probe items: "<identifier>/<group id or photo id>" of every painted
    // part that has an identifier, in the rows laid out; rectangles in the
    // viewport's coordinates.
    QStringList identifiers() const;
    QRect itemRect(const QString& identifier) const;
    // Runs what a click at `point` (viewport coordinates) runs; false when
    // nothing is there.
    bool clickAt(const QPoint& point);
    // The help text at `point`, if any.
    QString helpAt(const QPoint& point) const;
    // The rating menu last popped (tests choose an entry from it).
    QMenu* ratingMenu() const;
    PaintedImageRequests& images() { return *images_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const ImportReviewExportGroup* groupAt(std::size_t position) const;
    // True when the painted rows changed.
    bool layoutRows();
    void paintBackdrops(QPainter& painter) const;
    void askPendingPreviews();
    void run(const Element& element, int row);

    // Made before this object under the same parent, so destroyed first.
    QPointer<ReviewExportListView> list_;
    ReviewExportRowsModel* rows_;
    Actions actions_;
    PaintedImageRequests* images_;
    const ImportReviewExportSummary* summary_ = nullptr;
    std::vector<std::size_t> displayGroups_;
    bool groupsExpanded_ = true;
    bool warningsExpanded_ = true;
    bool noKeeperGroupsExpanded_ = false;
    std::size_t columns_ = 1;
    std::size_t heightsKey_ = 0;
    mutable QHash<QString, int> reasonLines_;
    mutable int reasonLinesWidth_ = -1;
    QPointer<QMenu> menu_;
    RowPreviewRequestMemory askedPreviews_;
    mutable std::vector<ImportPhotoID> pendingPreviews_;
    mutable bool previewsPosted_ = false;
};

}  // namespace kelvora
