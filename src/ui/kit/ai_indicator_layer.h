#pragma once
// ImportAIIndicatorLayer: the AI indicator layer laid over a photo pane. It
// draws either the detection marks (a rounded box per subject and head, a
// 26-point ring per eye, each with a small label in its kind's colour) or
// the focus callouts (a dot on each measured part, a dashed leader and a
// fixed 152 x 25 label), or nothing. It covers the pane exactly, takes no
// mouse input (clicks, drags and the wheel reach the pane), and places the
// marks through the pane's last snapshot: the displayed image's frame
// (PhotoViewportGeometry::imageFrame), inside which everything is clipped.
// While the frame is small (up to a few panes' worth of pixels) the box
// marks are drawn once into a raster of the frame, and a pan only moves it.
// Positions inside the frame are ImportAIIndicatorGeometry's.
//
// The marks are given once per photo and analysis (the workspace computes
// them); a new snapshot only re-maps them: a pan moves the frame, a zoom
// re-places the marks for the new display size. Without a snapshot, or with
// a frame that is not finite, nothing is drawn.
//
// The drawn marks are probe items: identifier the detection's id or the
// callout's kind, rectangle the box or ring (a callout: its dot), in the
// layer's coordinates. Main thread only.

#include <optional>
#include <vector>

#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "engine/core/import_ai_indicators.h"
#include "engine/core/photo_viewport_command.h"
#include "ui/kit/widget_dump.h"

namespace kelvora {

class PhotoViewport;

class ImportAIIndicatorLayer : public QWidget, public ProbeItemSource {
    Q_OBJECT

public:
    enum class Content { none, detectionMarks, focusCallouts };

    explicit ImportAIIndicatorLayer(QWidget* parent = nullptr);

    // Makes the layer a child of `pane` covering it (through every resize)
    // and follows the pane's published snapshots.
    void followPane(PhotoViewport& pane);

    void setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot);
    // Replace what the layer draws; the layer shows itself when given marks
    // or callouts and hides itself when cleared.
    void setDetectionMarks(std::vector<ImportAIDetectionMark> marks);
    void setFocusCallouts(std::vector<ImportAIFocusCallout> callouts);
    void clear();
    // Shows `content` with the given marks or callouts (the other list is
    // ignored); nothing is placed again when the layer already shows them.
    void present(Content content, const std::vector<ImportAIDetectionMark>& marks,
                 const std::vector<ImportAIFocusCallout>& callouts);

    Content content() const { return content_; }
    const std::vector<ImportAIDetectionMark>& detectionMarks() const { return marks_; }
    const std::vector<ImportAIFocusCallout>& focusCallouts() const { return callouts_; }
    // The displayed image's frame in the layer's coordinates; none without a
    // usable snapshot.
    std::optional<QRectF> imageFrame() const { return frame_; }

    QStringList identifiers() const override;
    QRect itemRect(const QString& identifier) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One mark or callout placed for the current display size, in frame
    // coordinates.
    struct Placed {
        QString id;
        QRectF shape;  // box, ring, or the callout's dot
        QPointF anchor;
        QPointF labelCenter;
        QRectF bounds;  // everything it draws, shadows included
        QColor colour;
        QPixmap label;
    };

    void place();
    void setContent(Content content);
    QRectF visibleFrameArea() const;
    const QPixmap& labelPixmap(const QString& title, const QColor& colour, bool callout);

    // Both paint in frame coordinates; `origin` is where the frame's top-left
    // lies on the device painted on (labels are put on its whole pixels).
    void paintMarks(QPainter& painter, const QRectF& area, QPointF origin) const;
    void paintCallouts(QPainter& painter, const QRectF& area, QPointF origin) const;
    // `topLeft` (frame coordinates) moved onto whole device pixels, the frame
    // lying at `origin` on the device.
    QPointF onDevicePixels(QPointF topLeft, QPointF origin) const;
    // The box marks drawn once over the whole frame, kept while the display
    // size stays; none when the frame is too large to keep.
    const QPixmap* marksRaster();

    Content content_ = Content::none;
    std::vector<ImportAIDetectionMark> marks_;
    std::vector<ImportAIFocusCallout> callouts_;
    std::optional<PhotoViewportSnapshot> snapshot_;
    std::optional<QRectF> frame_;
    // The display size and pixel ratio `placed_` was computed for.
    std::optional<QSizeF> placedFor_;
    qreal placedRatio_ = 0;
    std::vector<Placed> placed_;
    QPixmap marksRaster_;
    // Rendered labels by title, colour, kind of label and pixel ratio.
    QHash<QString, QPixmap> labels_;
};

}  // namespace kelvora
