/*
 * Builds the detached window's photo widgets: a dark badge with a photo's file name and labels, a
 * title-and-value metric row, an inspector panel with Pick and Clear buttons, five rating stars,
 * analysis scores, rank and an eye focus crop, a compare pane that lays a title, badge and buttons
 * over a cached photo viewport, and a loupe surface that pairs a viewport with the inspector
 * panel. Buttons and viewport signals write to SecondaryReviewWindowModel, and each refresh reads
 * back the model's current copy of its photo. The inspector asks EyeCheckCropSource for its crop
 * under its own view name only while it is shown, and drops that view on hide and on destruction.
 * The loupe places its badge and zoom buttons over the viewport after each resize of the viewport
 * and each relayout of the badge.
 */
#include "ui/secondary/secondary_photo_views.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/kit/activity_spinner.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/icons.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/secondary/secondary_review_texts.h"
#include "workspace/secondary/secondary_review_window_model.h"

namespace kelvora {

namespace {

// Converts text from the model and the text helpers into a QString; fromStdString reads the bytes
// as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Sets both WindowText and ButtonText, so the same helper colours labels, frames and buttons.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    look.setColor(QPalette::ButtonText, colour);
    widget->setPalette(look);
}

// A compact tool button with a 13-point icon beside caption text. NoFocus means a click never
// moves keyboard focus onto it.
QToolButton* button(QWidget* parent, const QString& name, const QString& title, const QString& symbol) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(title);
    b->setIcon(icon(symbol));
    b->setIconSize(QSize(13, 13));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(style::font(style::TextStyle::caption));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// A symbol and a text side by side, in one colour.
QWidget* symbolLabel(QWidget* parent, const QString& symbol, const QString& text, const QColor& colour,
                     const QFont& font) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* glyph = new QLabel(box);
    // The glyph is two pixels shorter than the font's height, so a font 16 high gives a 14-high
    // icon. It is rendered at the parent's device pixel ratio.
    const int side = QFontMetrics(font).height() - 2;
    glyph->setPixmap(iconPixmap(symbol, side, parent->devicePixelRatioF(), colour));
    auto* label = new PlainLabel(text, box);
    label->setFont(font);
    setTextColour(label, colour);
    row->addWidget(glyph);
    row->addWidget(label);
    return box;
}

// The image drawn to fill `box` (cropped to its aspect), centred.
void paintFilled(QPainter& painter, const QImage& image, const QRectF& box) {
    // Returning early here also avoids a division by a zero image width or height below.
    if (image.isNull() || box.isEmpty()) return;
    // The larger ratio makes the image cover the box on both axes. For example, a 400 x 200 image
    // in a 150 x 150 box gives scale max(0.375, 0.75) = 0.75, so the source region is 200 x 200 at
    // x 100. That trims 100 pixels from each side.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.drawImage(box, image, source);
}

}  // namespace

// ------------------------------------------------------------ badge

ImportSecondaryPhotoBadge::ImportSecondaryPhotoBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kelvora.secondary.badge"));
    // Only the rounded card is painted, so the corners outside it must stay see-through over the
    // photo.
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(maximumBadgeWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    // Middle elision keeps both the start and the extension of a long file name visible.
    name_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    name_->setObjectName(QStringLiteral("kelvora.secondary.badge.name"));
    name_->setFont(style::font(style::TextStyle::headline, QFont::DemiBold));
    setTextColour(name_, Qt::white);
    column->addWidget(name_);
    labels_ = new QWidget(this);
    labels_->setObjectName(QStringLiteral("kelvora.secondary.badge.labels"));
    auto* row = new QHBoxLayout(labels_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    column->addWidget(labels_);
}

// Each call rebuilds the whole label row, so labels from the previous photo never linger.
void ImportSecondaryPhotoBadge::setContent(const ImportMediaItem& item,
                                           const std::optional<ImportAIAnalysis>& analysis) {
    name_->setFullText(qs(secondaryFileName(item)));
    auto* row = static_cast<QHBoxLayout*>(labels_->layout());
    // takeAt(0) returns null once the layout is empty, which ends the loop. The stretch from the
    // last call is a layout item with no widget, and deleting a null widget does nothing.
    while (QLayoutItem* old = row->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    const QFont font = style::font(style::TextStyle::caption, QFont::DemiBold);
    const auto labels = secondaryPhotoBadgeLabels(item, analysis);
    for (const auto& label : labels) {
        QWidget* shown = symbolLabel(labels_, qs(label.symbol), qs(label.text), style::color(label.color, palette()), font);
        shown->setObjectName(QStringLiteral("kelvora.secondary.badge.label"));
        shown->setAccessibleName(qs(label.text));
        row->addWidget(shown);
    }
    row->addStretch(1);
    // An empty label row is hidden so it adds no height under the name.
    labels_->setVisible(!labels.empty());
    // Resizes the badge to its new content. The loupe watches for this relayout to place the badge
    // again.
    adjustSize();
}

void ImportSecondaryPhotoBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    // The same 62% black is used for the crop tag pill, so both overlays read the same over
    // photos.
    painter.fillPath(card, QColor::fromRgbF(0, 0, 0, 0.62f));
}

// ------------------------------------------------------------ metric row

ImportSecondaryMetricRow::ImportSecondaryMetricRow(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kelvora.secondary.metric"));
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new PlainLabel(title, this);
    name->setFont(style::font(style::TextStyle::caption));
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("kelvora.secondary.metric.value"));
    QFont digits = style::font(style::TextStyle::body, QFont::DemiBold);
    // Asks for a fixed-width face so values line up from row to row. It is only a hint and may not
    // be honoured by the chosen font.
    digits.setStyleHint(QFont::Monospace);
    value_->setFont(digits);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(value_);
}

void ImportSecondaryMetricRow::setValue(const QString& value) { value_->setText(value); }

// ------------------------------------------------------------ inspector panel

// The focus crop box: the crop filling a black rounded box with its tag, a
// spinner while it renders, else a short note.
class ImportSecondaryInspectorPanel::CropBox final : public QWidget {
public:
    // The box has a fixed height; its width comes from the panel's layout.
    explicit CropBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("kelvora.secondary.panel.crop"));
        setFixedHeight(cropBoxHeight);
        spinner_ = new ActivitySpinner(this);
        // The spinner is recoloured white because it sits on the black box.
        QPalette onBlack = spinner_->palette();
        onBlack.setColor(QPalette::WindowText, Qt::white);
        spinner_->setPalette(onBlack);
        spinner_->hide();
    }
    // Picks one of three states: a crop drawn with its tag, a spinner while no crop exists and one
    // is loading, or else the note. The accessible description follows the same choice.
    void display(const std::optional<EyeCheckCropSource::ShownCrop>& crop, bool loading, const QString& note) {
        image_ = crop ? toQImage(crop->image) : QImage();
        tag_ = crop ? qs(secondaryCropTag(crop->kindName, crop->scoreTitle)) : QString();
        note_ = (!crop && !loading) ? note : QString();
        spinner_->setVisible(!crop && loading);
        setAccessibleDescription(crop ? tag_ : loading ? QStringLiteral("loading") : note_);
        update();
    }
    const QString& note() const { return note_; }
    bool hasCrop() const { return !image_.isNull(); }

protected:
    // Keeps the spinner centred as the panel layout changes the box's width.
    void resizeEvent(QResizeEvent*) override {
        spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(box, Qt::black);
        // Clipping to the rounded path keeps the filled crop inside the corners.
        painter.setClipPath(box);
        if (!image_.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            paintFilled(painter, image_, QRectF(rect()));
            const QFont font = style::font(style::TextStyle::caption2, QFont::DemiBold);
            painter.setFont(font);
            const QFontMetrics metrics(font);
            // The tag pill starts 6 from the left, ends 6 above the bottom, and is padded by 6 on
            // each side and 4 above and below. With a box 150 high and a font 13 high, it spans y
            // = 123 to 144.
            const QRectF tag(6, height() - 6 - metrics.height() - 8, metrics.horizontalAdvance(tag_) + 12,
                             metrics.height() + 8);
            QPainterPath pill;
            pill.addRoundedRect(tag, 5, 5);
            painter.fillPath(pill, QColor::fromRgbF(0, 0, 0, 0.62f));
            painter.setPen(Qt::white);
            painter.drawText(tag, Qt::AlignCenter, tag_);
        } else if (!note_.isEmpty()) {
            painter.setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
            // The secondary text colour as it reads on the black box.
            painter.setPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(style::secondaryOpacity)));
            painter.drawText(rect(), Qt::AlignCenter, note_);
        }
    }

private:
    ActivitySpinner* spinner_;
    QImage image_;
    QString tag_;
    QString note_;
};

ImportSecondaryInspectorPanel::ImportSecondaryInspectorPanel(SecondaryReviewWindowModel& model,
                                                             EyeCheckCropSource& crops, QWidget* parent)
    : QWidget(parent),
      model_(model),
      crops_(crops),
      cropView_(QStringLiteral("secondary.panel.%1").arg(reinterpret_cast<quintptr>(this))) {
    setObjectName(QStringLiteral("kelvora.secondary.panel"));
    // The window's own look, not the black of the photo beside it.
    setPalette(QApplication::palette(this));
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    name_ = new PlainLabel(QString(), this);
    name_->setObjectName(QStringLiteral("kelvora.secondary.panel.name"));
    name_->setFont(style::font(style::TextStyle::headline));
    name_->setWordWrap(true);
    // The name wraps, but the panel only grows enough for two lines plus 2 pixels.
    name_->setMaximumHeight(QFontMetrics(name_->font()).lineSpacing() * 2 + 2);
    folder_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    folder_->setObjectName(QStringLiteral("kelvora.secondary.panel.folder"));
    folder_->setFont(style::font(style::TextStyle::caption2));
    setTextColour(folder_, style::secondary(palette()));
    header->addWidget(name_);
    header->addWidget(folder_);
    column->addLayout(header);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    keep_ = button(this, QStringLiteral("kelvora.secondary.panel.pick"), QStringLiteral("Pick"),
                   QStringLiteral("checkmark.circle"));
    clear_ = button(this, QStringLiteral("kelvora.secondary.panel.clear"), QStringLiteral("Clear"),
                    QStringLiteral("xmark.circle"));
    // Both buttons act on current_, the model's copy that refresh last stored.
    connect(keep_, &QToolButton::clicked, this, [this] { model_.pickPhoto(current_); });
    connect(clear_, &QToolButton::clicked, this, [this] { model_.clearPhoto(current_); });
    actions->addWidget(keep_);
    actions->addWidget(clear_);
    actions->addStretch(1);
    column->addLayout(actions);

    auto* ratings = new QHBoxLayout;
    ratings->setSpacing(5);
    // Stars are stored at index value - 1. Their icons are left empty here and set by refresh.
    for (int value = 1; value <= 5; ++value) {
        auto* star = new QToolButton(this);
        star->setObjectName(QStringLiteral("kelvora.secondary.panel.star-%1").arg(value));
        star->setAutoRaise(true);
        star->setIconSize(QSize(18, 18));
        star->setFocusPolicy(Qt::NoFocus);
        star->setToolTip(qs(secondaryStarHelp(value)));
        connect(star, &QToolButton::clicked, this, [this, value] { model_.ratePhoto(current_, value); });
        stars_[static_cast<std::size_t>(value - 1)] = star;
        ratings->addWidget(star);
    }
    ratings->addStretch(1);
    column->addLayout(ratings);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    setTextColour(divider, style::quaternary(palette(), 0.18));
    column->addWidget(divider);

    auto* scores = new QVBoxLayout;
    scores->setSpacing(7);
    const QFont captionBold = style::font(style::TextStyle::caption, QFont::DemiBold);
    noAnalysis_ = symbolLabel(this, QStringLiteral("brain.head.profile"), QStringLiteral("No AI analysis"),
                              style::secondary(palette()), captionBold);
    noAnalysis_->setObjectName(QStringLiteral("kelvora.secondary.panel.no-analysis"));
    scores->addWidget(noAnalysis_, 0, Qt::AlignLeft);
    // The four titles are read by index up to metrics_.size(), so this list and metrics_ must have
    // the same length.
    const char* titles[] = {"Quality", "Kelvora", "Eye focus", "Head focus"};
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        metrics_[i] = new ImportSecondaryMetricRow(QString::fromLatin1(titles[i]), this);
        scores->addWidget(metrics_[i]);
    }
    rank_ = new QWidget(this);
    rank_->setObjectName(QStringLiteral("kelvora.secondary.panel.rank"));
    auto* rankRow = new QHBoxLayout(rank_);
    rankRow->setContentsMargins(0, 0, 0, 0);
    auto* rankTitle = new PlainLabel(QStringLiteral("Rank"), rank_);
    rankTitle->setFont(style::font(style::TextStyle::caption));
    rankValue_ = new QLabel(rank_);
    rankValue_->setFont(style::font(style::TextStyle::body, QFont::DemiBold));
    rankRow->addWidget(rankTitle);
    rankRow->addStretch(1);
    rankRow->addWidget(rankValue_);
    scores->addWidget(rank_);
    column->addLayout(scores);

    auto* crop = new QVBoxLayout;
    crop->setSpacing(7);
    crop->addWidget(symbolLabel(this, QStringLiteral("scope"), QStringLiteral("Focus crop"), style::secondary(palette()),
                                captionBold),
                    0, Qt::AlignLeft);
    cropBox_ = new CropBox(this);
    crop->addWidget(cropBox_);
    column->addLayout(crop);
    column->addStretch(1);

    // Only a change for the photo shown right now repaints the crop box; changes for other rows
    // are ignored.
    connect(&crops_, &EyeCheckCropSource::rowChanged, this, [this](const QString& id) {
        if (id == QString::fromStdString(current_.id.string())) refreshCrop();
    });
}

// Removes this panel's view, so the crop source stops keeping rows for a panel that no longer
// exists.
ImportSecondaryInspectorPanel::~ImportSecondaryInspectorPanel() { crops_.removeView(cropView_); }

// Keeps the item as given; refresh maps it to the model's current copy every time, so later picks
// and ratings show.
void ImportSecondaryInspectorPanel::setItem(const ImportMediaItem& item) {
    item_ = item;
    refresh();
}

void ImportSecondaryInspectorPanel::refresh() {
    current_ = model_.currentItem(item_);
    analysis_ = model_.analysis(current_.id);
    name_->setText(qs(secondaryFileName(current_)));
    folder_->setFullText(qs(secondaryFolderText(current_)));

    const auto keep = secondaryKeepButton(current_);
    keep_->setText(qs(keep.title));
    keep_->setIcon(icon(qs(keep.symbol)));
    clear_->setEnabled(secondaryClearEnabled(current_));
    // Each star's icon and colour come from the rating helper at 18 points. Its accessible
    // description marks it filled or empty.
    for (const auto& star : secondaryRatingStars(current_.rating)) {
        QToolButton* shown = stars_[static_cast<std::size_t>(star.value - 1)];
        shown->setIcon(QIcon(iconPixmap(qs(star.symbol), 18, devicePixelRatioF(), style::color(star.color, palette()))));
        shown->setAccessibleDescription(star.filled ? QStringLiteral("filled") : QStringLiteral("empty"));
    }

    // With no analysis, the note shows and all four metric rows hide. Otherwise values fill
    // Quality, Kelvora, Eye focus and Head focus in order.
    noAnalysis_->setVisible(!analysis_);
    const auto rows = analysis_ ? secondaryInspectorMetrics(*analysis_) : std::vector<SecondaryMetric>{};
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        metrics_[i]->setVisible(analysis_.has_value());
        if (i < rows.size()) metrics_[i]->setValue(qs(rows[i].value));
    }
    // The rank row shows only when the helper gives a rank text.
    const auto rank = secondaryRankText(analysis_);
    rank_->setVisible(rank.has_value());
    if (rank) rankValue_->setText(qs(*rank));

    // A new photo or analysis asks for its crop again.
    if (!isVisible()) return;
    // The request key covers the photo, its analysis, the target size and the focus kind.
    // Comparing it with the last key stops every refresh from asking for the same crop again.
    const ImportAIPixelSize target{cropTargetWidth, cropTargetHeight};
    const std::string key =
        EyeCheckCropSource::requestKey(current_, analysis_, target, ImportEyeCheckFocusKind::eye, 0);
    if (key != requestedCropKey_) {
        requestedCropKey_ = key;
        // Marks the current photo as this view's only visible row before asking for its load.
        crops_.setVisibleRows(cropView_, {current_.id});
        crops_.load(current_, analysis_, target, ImportEyeCheckFocusKind::eye, 0);
    }
    refreshCrop();
}

void ImportSecondaryInspectorPanel::showEvent(QShowEvent* event) {
    // Showing runs refresh, which makes the crop request that a hidden panel skipped.
    QWidget::showEvent(event);
    refresh();
}

void ImportSecondaryInspectorPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Forgetting the key makes the next show ask again, even for the same photo.
    releaseCrop();
}

void ImportSecondaryInspectorPanel::releaseCrop() {
    requestedCropKey_.reset();
    crops_.removeView(cropView_);
}

void ImportSecondaryInspectorPanel::refreshCrop() {
    // A request without a crop key (no usable analysis) is never loading.
    const bool keyed = requestedCropKey_ && !requestedCropKey_->starts_with("no-focus-");
    // The note text depends only on whether an analysis exists. A crop already present wins over
    // both the spinner and the note.
    cropBox_->display(crops_.shownCrop(current_.id), keyed && crops_.isLoading(current_.id),
                      qs(secondaryFocusCropPlaceholder(analysis_.has_value())));
}

// ------------------------------------------------------------ compare pane

ImportSecondaryComparePane::ImportSecondaryComparePane(SecondaryReviewWindowModel& model, std::size_t index,
                                                       CachedPaneImages::Environment environment, QWidget* parent)
    : QWidget(parent), model_(model), index_(index) {
    // Each pane's object name ends in its lower-cased pane title.
    const QString letter = qs(SecondaryReviewWindowModel::comparePaneTitle(index)).toLower();
    setObjectName(QStringLiteral("kelvora.secondary.compare.pane-") + letter);
    viewport_ = new CachedPhotoViewport(std::move(environment), this);
    viewport_->setObjectName(QStringLiteral("kelvora.secondary.viewport"));
    // A click or an activation in the viewport makes this pane the active one in the model.
    connect(viewport_, &CachedPhotoViewport::activated, this, [this] { model_.activateComparePane(index_); });
    connect(viewport_, &CachedPhotoViewport::transformChanged, this,
            [this](const PhotoViewportTransform& t) { model_.setCompareTransform(index_, t); });
    // The command is cleared only if it is still the one the viewport used up. A newer command set
    // in between survives.
    connect(viewport_, &CachedPhotoViewport::commandConsumed, this, [this](const Uuid& id) {
        const auto command = model_.compareCommand(index_);
        if (command && command->id == id) model_.setCompareCommand(index_, std::nullopt);
    });

    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("kelvora.secondary.compare.overlay"));
    overlay_->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(overlay_);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = new PlainLabel(QString(), overlay_);
    title_->setObjectName(QStringLiteral("kelvora.secondary.compare.title"));
    title_->setFont(style::font(style::TextStyle::headline, QFont::Bold));
    setTextColour(title_, Qt::white);
    fileName_ = new ElidedLabel(QString(), Qt::ElideMiddle, overlay_);
    fileName_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    setTextColour(fileName_, Qt::white);
    titleRow->addWidget(title_);
    titleRow->addWidget(fileName_, 1);
    column->addLayout(titleRow);
    badge_ = new ImportSecondaryPhotoBadge(overlay_);
    column->addWidget(badge_, 0, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    const struct {
        const char* name;
        const char* title;
        const char* symbol;
    } looks[] = {{"pick", "Pick", "checkmark.circle"},
                 {"clear", "Clear", "xmark.circle"},
                 {"fit", "Fit", "arrow.up.left.and.down.right.magnifyingglass"},
                 {"100", "100%", "plus.magnifyingglass"}};
    // The buttons follow the order of looks: 0 Pick, 1 Clear, 2 Fit, 3 100%. The connections below
    // rely on that order.
    std::array<QToolButton*, 4> made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = button(overlay_, QStringLiteral("kelvora.secondary.compare.") + QString::fromLatin1(looks[i].name),
                         QString::fromLatin1(looks[i].title), QString::fromLatin1(looks[i].symbol));
        buttons->addWidget(made[i]);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(made[0], &QToolButton::clicked, this, [this] { model_.pickPhoto(current_); });
    connect(made[1], &QToolButton::clicked, this, [this] { model_.clearPhoto(current_); });
    connect(made[2], &QToolButton::clicked, this, [this] { model_.setCompareZoomPreset(index_, PhotoZoomPreset::fit); });
    connect(made[3], &QToolButton::clicked, this,
            [this] { model_.setCompareZoomPreset(index_, PhotoZoomPreset::hundred); });
}

void ImportSecondaryComparePane::refresh() {
    const auto items = model_.compareItems();
    // With fewer compare items than this pane's index, the pane keeps whatever it showed before.
    if (index_ >= items.size()) return;
    current_ = model_.currentItem(items[index_]);
    viewport_->setItem(current_);
    viewport_->setActive(model_.compareActiveIndex() == index_);
    viewport_->setTransform(model_.compareTransform(index_));
    viewport_->setCommand(model_.compareCommand(index_));
    title_->setText(qs(SecondaryReviewWindowModel::comparePaneTitle(index_)));
    fileName_->setFullText(qs(secondaryFileName(current_)));
    badge_->setContent(current_, model_.analysis(current_.id));
    // The overlay is sized to its content but never wider than the pane.
    overlay_->adjustSize();
    overlay_->resize(std::min(overlay_->sizeHint().width(), width()), overlay_->sizeHint().height());
}

void ImportSecondaryComparePane::mousePressEvent(QMouseEvent* event) {
    // A click on the pane that no button takes (the overlay's gaps).
    model_.activateComparePane(index_);
    // Accepting the click keeps it from reaching the parent widget.
    event->accept();
}

void ImportSecondaryComparePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The viewport fills the pane, and the overlay is raised so it stays above it.
    viewport_->setGeometry(rect());
    overlay_->resize(std::min(overlay_->sizeHint().width(), width()), overlay_->sizeHint().height());
    overlay_->raise();
}

// ------------------------------------------------------------ loupe

SecondaryLoupeSurface::SecondaryLoupeSurface(SecondaryReviewWindowModel& model, EyeCheckCropSource& crops,
                                             CachedPaneImages::Environment environment, QWidget* parent)
    : QWidget(parent), model_(model) {
    // The black window colour shows through the 1-point gap between the viewport and the panel.
    setObjectName(QStringLiteral("kelvora.secondary.loupe"));
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::black);
    setPalette(look);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    viewport_ = new CachedPhotoViewport(std::move(environment), this);
    viewport_->setObjectName(QStringLiteral("kelvora.secondary.viewport"));
    viewport_->setObjectName(QStringLiteral("kelvora.secondary.loupe.viewport"));
    // The filter lets placeOverlays run each time the viewport resizes.
    viewport_->installEventFilter(this);
    connect(viewport_, &CachedPhotoViewport::transformChanged, this,
            [this](const PhotoViewportTransform& t) { model_.setLoupeTransform(t); });
    connect(viewport_, &CachedPhotoViewport::commandConsumed, this,
            [this](const Uuid& id) { model_.consumeLoupeCommand(id); });
    row->addWidget(viewport_, 1);
    panel_ = new ImportSecondaryInspectorPanel(model_, crops, this);
    row->addWidget(panel_);

    // The badge and zoom buttons are children of the viewport, so their positions are in the
    // viewport's coordinates.
    badge_ = new ImportSecondaryPhotoBadge(viewport_);
    // The badge's size is known once its new labels are laid out.
    badge_->installEventFilter(this);
    zoom_ = new QWidget(viewport_);
    zoom_->setObjectName(QStringLiteral("kelvora.secondary.loupe.zoom"));
    auto* buttons = new QHBoxLayout(zoom_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    const struct {
        const char* name;
        const char* title;
        const char* symbol;
        PhotoZoomPreset preset;
    } looks[] = {{"fit", "Fit", "arrow.up.left.and.down.right.magnifyingglass", PhotoZoomPreset::fit},
                 {"100", "100%", "plus.magnifyingglass", PhotoZoomPreset::hundred},
                 {"200", "200%", "plus.viewfinder", PhotoZoomPreset::twoHundred}};
    for (const auto& l : looks) {
        auto* b = button(zoom_, QStringLiteral("kelvora.secondary.loupe.") + QString::fromLatin1(l.name),
                         QString::fromLatin1(l.title), QString::fromLatin1(l.symbol));
        // Copies the preset so the lambda captures a value, not the loop's reference.
        const PhotoZoomPreset preset = l.preset;
        connect(b, &QToolButton::clicked, this, [this, preset] { model_.setLoupeZoomPreset(preset); });
        buttons->addWidget(b);
    }
}

void SecondaryLoupeSurface::refresh() {
    const auto selected = model_.selectedItem();
    // With nothing selected, the loupe keeps its previous photo.
    if (!selected) return;
    const ImportMediaItem item = model_.currentItem(*selected);
    viewport_->setItem(item);
    viewport_->setActive(true);
    viewport_->setTransform(model_.loupeTransform());
    viewport_->setCommand(model_.loupeCommand());
    badge_->setContent(item, model_.analysis(item.id));
    panel_->setItem(item);
    placeOverlays();
}

void SecondaryLoupeSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void SecondaryLoupeSurface::placeOverlays() {
    // The badge is at most the viewport width minus 12 on each side, and never negative. A
    // viewport 200 wide and a badge hint of 260 give 176.
    const int width = std::min(badge_->sizeHint().width(), std::max(0, viewport_->width() - 24));
    badge_->setGeometry(12, 12, width, badge_->sizeHint().height());
    zoom_->adjustSize();
    // Puts the zoom buttons 12 in from the viewport's bottom-right corner.
    zoom_->move(viewport_->width() - zoom_->width() - 12, viewport_->height() - zoom_->height() - 12);
    badge_->raise();
    zoom_->raise();
}

bool SecondaryLoupeSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) placeOverlays();
    if (watched == badge_ && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, [this] { placeOverlays(); }, Qt::QueuedConnection);
    // Returns the base result, so the watched widgets still receive their own events.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvora
