/*
 * Shows focus evidence for one photo: a row of metric pills built from the AI analysis above a
 * crop box. The crop box draws the head crop from EyeCheckCropSource, or a placeholder while
 * loading, without analysis or without a crop. `setInputs` stores photo, analysis and compact flag
 * and, while visible, asks the source to load; `showEvent` asks again on each showing. Each path
 * ends in `refresh`, which rebuilds pills, tooltip and crop-box state from the stored inputs and
 * the source's current crop. The source's `rowChanged` for the current photo also triggers
 * `refresh`.
 */
#include "ui/viewport/compare_focus_evidence.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/activity_spinner.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace cfe = compare_focus_evidence;

namespace {

QFont pillFont() { return style::font(style::TextStyle::caption2, QFont::DemiBold); }
QFont boxFont() { return style::font(style::TextStyle::caption2, QFont::Bold); }

// The spinner's share of its normal size in the loading placeholder.
constexpr double loadingSpinnerScale = 0.62;

}  // namespace

// ------------------------------------------------------------ metric pill

class CompareFocusEvidence::Pill : public QWidget {
public:
    // Paints one metric as a rounded pill: the title in the secondary colour, then the value in a
    // colour picked from the value.
    explicit Pill(QWidget* parent) : QWidget(parent) {}

    void setPill(const cfe::MetricPill& pill) {
        title_ = QString::fromStdString(pill.title);
        value_ = QString::fromStdString(cfe::valueText(pill.value));
        colour_ = style::color(cfe::valueColor(pill.value), palette());
        // The object name ends with the title, so each pill can be found by its metric.
        setObjectName(QStringLiteral("dovi.import.compare.focus-pill.") + title_);
        setAccessibleName(title_ + QLatin1Char(' ') + value_);
        updateGeometry();
        update();
    }
    const QString& valueText() const { return value_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(pillFont());
        // Title, a 3 px gap, value and 5 px padding each side; height is the font height plus 3 px
        // above and below. A 30 px title and a 20 px value give 63 px.
        const double width = metrics.horizontalAdvance(title_) + 3 + metrics.horizontalAdvance(value_) + 10;
        return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 6))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.08));
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        const QFont font = pillFont();
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        const QRectF line(5, 3, width() - 10, height() - 6);
        painter.setPen(style::secondary(palette()));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, title_);
        painter.setPen(colour_);
        // The value starts 3 px after the title's advance, the same gap sizeHint reserves.
        const QRectF valueLine = line.adjusted(metrics.horizontalAdvance(title_) + 3, 0, 0, 0);
        painter.drawText(valueLine, Qt::AlignLeft | Qt::AlignVCenter, value_);
    }

private:
    QString title_;
    QString value_;
    QColor colour_;
};

// ------------------------------------------------------------ crop box

class CompareFocusEvidence::CropBox : public QWidget {
public:
    // The spinner is shrunk to 0.62 of its normal side, tinted cyan and hidden until the loading
    // state.
    explicit CropBox(QWidget* parent) : QWidget(parent), spinner_(new ActivitySpinner(this)) {
        setObjectName(QStringLiteral("dovi.import.compare.focus-crop"));
        const int side = static_cast<int>(std::round(ActivitySpinner::side * loadingSpinnerScale));
        spinner_->setFixedSize(side, side);
        QPalette cyan = spinner_->palette();
        cyan.setColor(QPalette::WindowText, style::colors::cyan());
        spinner_->setPalette(cyan);
        spinner_->hide();
        // Vertical size is fixed because `setState` sets the height from the layout.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setState(cfe::CropBox state, std::optional<EyeCheckCropSource::ShownCrop> crop, double height) {
        state_ = state;
        crop_ = std::move(crop);
        image_ = crop_ ? toQImage(crop_->image) : QImage();
        // The height is truncated to whole pixels.
        setFixedHeight(static_cast<int>(height));
        spinner_->setVisible(state_ == cfe::CropBox::loading);
        placeSpinner();
        update();
    }
    cfe::CropBox state() const { return state_; }
    const QImage& image() const { return image_; }

protected:
    void resizeEvent(QResizeEvent*) override { placeSpinner(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF frame(rect());
        QPainterPath clip;
        clip.addRoundedRect(frame, 6, 6);
        painter.setClipPath(clip);
        // An empty image falls back to the placeholder even in the crop state.
        if (state_ == cfe::CropBox::crop && !image_.isNull())
            paintCrop(painter, frame);
        else
            paintPlaceholder(painter, frame);
        // Clipping is turned off so the 1 px border, inset half a pixel to sit on pixel centres,
        // is drawn whole over the clipped content.
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10), 1));
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    void paintCrop(QPainter& painter, const QRectF& frame) {
        // Aspect fill from the top-leading corner, smoothly scaled.
        const double scale = std::max(frame.width() / image_.width(), frame.height() / image_.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, image_.width() * scale, image_.height() * scale), image_);

        const QFont font = boxFont();
        const QFontMetricsF metrics(font);
        const QString kind = QString::fromStdString(crop_->kindName);
        const QString score = QString::fromStdString(crop_->scoreTitle);
        const double symbol = std::ceil(metrics.height());
        // 6 px padding, a square icon as tall as the font, 4 px gap, kind, 4 px gap, score, 6 px
        // padding.
        const double width = 6 + symbol + 4 + metrics.horizontalAdvance(kind) + 4 + metrics.horizontalAdvance(score) + 6;
        const QRectF badge(5, 5, width, metrics.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.70));
        painter.drawRoundedRect(badge, 5, 5);
        double x = badge.left() + 6;
        const QPixmap icon = iconPixmap(QStringLiteral("viewfinder.circle"), static_cast<int>(symbol),
                                        devicePixelRatioF(), Qt::white);
        // The icon is centred vertically in the badge.
        painter.drawPixmap(QPointF(x, badge.center().y() - symbol / 2), icon);
        x += symbol + 4;
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRectF line(x, badge.top(), badge.right() - x, badge.height());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, kind);
        // The score shares the kind's line rect, shifted 4 px past the kind text.
        painter.drawText(line.adjusted(metrics.horizontalAdvance(kind) + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         score);
    }

    void paintPlaceholder(QPainter& painter, const QRectF& frame) {
        painter.fillRect(frame, QColor::fromRgbF(1, 1, 1, 0.08));
        const QFont font = boxFont();
        const QFontMetricsF metrics(font);
        QString text;
        QString symbolName;
        // Orange by default. Loading is cyan and has no icon, because the visible spinner takes
        // the icon's place.
        QColor colour = style::colors::orange();
        switch (state_) {
            case cfe::CropBox::loading:
                text = QStringLiteral("Head detail");
                colour = style::colors::cyan();
                break;
            case cfe::CropBox::noAnalysis:
                text = QStringLiteral("No AI");
                symbolName = QStringLiteral("brain.head.profile");
                break;
            default:
                text = QStringLiteral("No focus crop");
                symbolName = QStringLiteral("eye.slash");
                break;
        }
        // Centres a stack of head (icon or spinner), a 4 px gap and one text line; headHeight
        // gives the head's height for the state.
        const double top = frame.center().y() - (headHeight(metrics) + 4 + metrics.height()) / 2;
        if (!symbolName.isEmpty()) {
            const int side = static_cast<int>(std::ceil(metrics.height()));
            painter.drawPixmap(QPointF(frame.center().x() - side / 2.0, top),
                               iconPixmap(symbolName, side, devicePixelRatioF(), colour));
        }
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(frame.left(), top + headHeight(metrics) + 4, frame.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignVCenter, text);
    }

    double headHeight(const QFontMetricsF& metrics) const {
        // While loading, the head is the spinner's fixed side; otherwise it is a square as tall as
        // the font.
        return state_ == cfe::CropBox::loading ? spinner_->height() : std::ceil(metrics.height());
    }

    void placeSpinner() {
        const QFontMetricsF metrics(boxFont());
        // The same stack sum as in paintPlaceholder, so the spinner sits right above the loading
        // text.
        const double top = height() / 2.0 - (spinner_->height() + 4 + metrics.height()) / 2;
        spinner_->move((width() - spinner_->width()) / 2, static_cast<int>(std::round(top)));
    }

    cfe::CropBox state_ = cfe::CropBox::noAnalysis;
    std::optional<EyeCheckCropSource::ShownCrop> crop_;
    QImage image_;
    ActivitySpinner* spinner_;
};

// ------------------------------------------------------------ report

CompareFocusEvidence::CompareFocusEvidence(EyeCheckCropSource& crops, QWidget* parent)
    : QWidget(parent), crops_(crops) {
    setObjectName(QStringLiteral("dovi.import.compare.focus-evidence"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    // `refresh` writes `pills_[i]` for each entry `metricPills` returns, so that list must not be
    // longer than this array.
    for (auto*& pill : pills_) {
        pill = new Pill(this);
        row->addWidget(pill, 0, Qt::AlignVCenter);
    }
    // The stretch keeps the pills packed at the leading edge.
    row->addStretch(1);
    column->addLayout(row);
    cropBox_ = new CropBox(this);
    column->addWidget(cropBox_);
    connect(&crops_, &EyeCheckCropSource::rowChanged, this, [this](const QString& photoID) {
        // Only rows of the current photo refresh, and nothing reacts before `setInputs` has
        // supplied a photo.
        if (hasInputs_ && photoID == QString::fromStdString(item_.id.string())) refresh();
    });
    // Draws the state with no inputs yet: pills for an empty analysis and no crop.
    refresh();
}

CompareFocusEvidence::~CompareFocusEvidence() = default;

void CompareFocusEvidence::setInputs(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                     bool compact) {
    // The first call always counts as a change of analysis.
    const bool analysisChanged = !hasInputs_ || analysis != analysis_;
    item_ = item;
    analysis_ = analysis;
    compact_ = compact;
    hasInputs_ = true;
    // While hidden nothing is requested; `showEvent` asks when the widget appears.
    if (isVisible()) {
        // A new analysis asks at once; a new key (photo, analysis or
        // layout) asks again, and the later request wins.
        if (analysisChanged) request();
        // `request` records the key it asked for, so after an analysis change this check finds it
        // equal and does not ask twice.
        if (currentKey() != requestedKey_) request();
    }
    // Refreshes even while hidden, so the widget is current when shown.
    refresh();
}

std::string CompareFocusEvidence::currentKey() const {
    // The key combines photo, analysis, the layout's crop pixel size, the head kind and 0. A
    // change of compact flag alters the size and so the key.
    return EyeCheckCropSource::requestKey(item_, analysis_, cfe::layout(compact_).cropPixelSize,
                                          ImportEyeCheckFocusKind::head, 0);
}

void CompareFocusEvidence::request() {
    // Without inputs there is no photo to load for.
    if (!hasInputs_) return;
    requestedKey_ = currentKey();
    crops_.load(item_, analysis_, cfe::layout(compact_).cropPixelSize, ImportEyeCheckFocusKind::head, 0);
}

void CompareFocusEvidence::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks again on every showing, even if that key was already requested.
    request();
    refresh();
}

cfe::CropBox CompareFocusEvidence::cropBoxState() const { return cropBox_->state(); }

QWidget* CompareFocusEvidence::cropBox() const { return cropBox_; }

void CompareFocusEvidence::refresh() {
    // Pills come from the analysis alone, so they update even before a crop exists.
    const auto pills = cfe::metricPills(analysis_);
    for (std::size_t i = 0; i < pills.size(); ++i) pills_[i]->setPill(pills[i]);
    std::optional<EyeCheckCropSource::ShownCrop> crop;
    bool loading = false;
    // Before inputs the box has no crop and is not loading.
    if (hasInputs_) {
        crop = crops_.shownCrop(item_.id);
        loading = crops_.isLoading(item_.id);
    }
    const bool hasAnalysis = analysis_.has_value();
    const auto state = cfe::cropBox(crop.has_value(), loading, hasAnalysis);
    std::optional<cfe::CropFacts> facts;
    // Facts are copied out before the crop is moved into the box.
    if (crop) facts = cfe::CropFacts{crop->kindName, crop->scoreTitle, crop->confidenceTitle};
    setToolTip(QString::fromStdString(cfe::helpTitle(facts, loading, hasAnalysis)));
    // The layout decides the box height, which differs between compact and full.
    cropBox_->setState(state, std::move(crop), cfe::layout(compact_).cropBoxHeight);
}

}  // namespace kelvora
