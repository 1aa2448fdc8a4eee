#pragma once
// The detached window's focus sheet: one QListView in icon mode over the
// focus photos (at most 36), each a painted focus card
// (ImportSecondaryFocusCardDelegate): the eye crop (360 x 225 pixels, first
// review pair) filling a 150-point box, else the thumbnail, with the quality
// pill; the file name; "Eye" and "Head" values; and the "Loupe" and "Pick"
// buttons, hit-tested in `editorEvent`. Columns are 235 to 310 points wide,
// 10 apart, centred, with 12 points around the grid. The outline is green
// for a marked photo that is not rejected.
//
// Thumbnails come through PaintedImageRequests (720 px, 20 ms start delay),
// crops through one EyeCheckCropSource request per card on screen; only the
// cards on screen are painted and only their images asked for. Main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <functional>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class EyeCheckCropSource;
class PaintedImageRequests;
class SecondaryCardSources;
class SecondaryReviewWindowModel;

// One card: the photo's current copy, its analysis and its thumbnail file
// (none while it is being found).
struct SecondaryFocusCardRow {
    ImportMediaItem item;
    std::optional<ImportAIAnalysis> analysis;
    std::optional<std::filesystem::path> thumbnail;
};

class SecondaryFocusSheetModel final : public QAbstractListModel {
public:
    static constexpr int PhotoIDRole = Qt::UserRole + 1;
    static constexpr int ThumbnailURLRole = Qt::UserRole + 2;

    using QAbstractListModel::QAbstractListModel;
    // A new list of photos resets the model; the same photos repaint in place.
    void setRows(std::vector<SecondaryFocusCardRow> rows);
    const SecondaryFocusCardRow* row(int index) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SecondaryFocusCardRow> rows_;
};

class ImportSecondaryFocusCardDelegate final : public QStyledItemDelegate {
public:
    static constexpr int imageBoxHeight = 150;
    static constexpr int inset = 9;
    static constexpr int thumbnailPixelSize = 720;
    static constexpr int cropTargetWidth = 360;
    static constexpr int cropTargetHeight = 225;

    ImportSecondaryFocusCardDelegate(PaintedImageRequests& images, EyeCheckCropSource& crops,
                                     QObject* parent = nullptr);

    // The card's whole height (the width comes from the sheet's columns).
    static int cardHeight();
    // The two buttons inside a card's rectangle.
    static QRect loupeButtonRect(const QRect& card);
    static QRect pickButtonRect(const QRect& card);

    void setCardWidth(int width) { cardWidth_ = width; }
    std::function<void(int row)> onInspect;
    std::function<void(int row)> onPick;
    // Cards painted since creation (benchmarks, tests).
    std::uint64_t paintCount() const { return paints_; }
    // Card frames and image boxes drawn since creation: a scroll repaints
    // cards from their kept images (benchmarks, tests).
    std::uint64_t cardDrawCount() const { return cardDraws_; }

    // Kept card images at most; all are dropped beyond it (a sheet holds at
    // most 36 cards, so only a long run of new photo lists reaches it).
    static constexpr qsizetype maxCardImages = 72;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // What a card's frame and image box are drawn from. The source image is
    // held, so its pixel buffer cannot be reused for another image while kept.
    struct CardLook {
        QImage source;
        QColor outline;
        QColor window;
        QSize size;
        qreal pixelRatio = 1;
    };
    struct KeptCard {
        CardLook look;
        QImage image;
    };
    const QImage& cardImage(const QString& photoID, const CardLook& card) const;

    PaintedImageRequests& images_;
    EyeCheckCropSource& crops_;
    int cardWidth_ = 260;
    mutable std::uint64_t paints_ = 0;
    mutable std::uint64_t cardDraws_ = 0;
    mutable QHash<QString, KeptCard> cardImages_;
};

class SecondaryFocusSheet final : public QListView {
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 235;
    static constexpr int maximumColumnWidth = 310;
    static constexpr int gap = 10;
    static constexpr int padding = 12;

    // The photos the sheet shows (the window's focus photos, or a burst's).
    using Items = std::function<std::vector<ImportMediaItem>()>;
    // `images` none: the sheet's own requests over the shared memory cache;
    // `items` none: the window's focus photos.
    SecondaryFocusSheet(SecondaryReviewWindowModel& model, EyeCheckCropSource& crops, SecondaryCardSources& sources,
                        PaintedImageRequests* images = nullptr, Items items = {}, QWidget* parent = nullptr);
    ~SecondaryFocusSheet() override;

    void refresh();
    // Column count and card width for a sheet `width` points wide.
    struct Columns {
        int count = 1;
        int cardWidth = minimumColumnWidth;
    };
    static Columns columnsFor(int width);

    ImportSecondaryFocusCardDelegate& cardDelegate() const { return *delegate_; }
    SecondaryFocusSheetModel& sheetModel() const { return *model_; }
    // The rows whose cards meet the viewport.
    std::vector<int> visibleRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void layoutColumns();
    void reportVisibleRows();

    SecondaryReviewWindowModel& window_;
    EyeCheckCropSource& crops_;
    SecondaryCardSources& sources_;
    Items items_;
    std::unique_ptr<PaintedImageRequests> ownImages_;
    PaintedImageRequests* images_;
    SecondaryFocusSheetModel* model_;
    ImportSecondaryFocusCardDelegate* delegate_;
    std::vector<std::string> requestedKeys_;
};

}  // namespace kelvora
