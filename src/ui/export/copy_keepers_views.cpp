/*
 * Builds the three Copy Keepers widgets: the destination and action controls, the copy progress
 * bar, and the expandable copy summary. Each widget is built once in its constructor, and its
 * refresh compares every shown value with the new one before setting it. Repeated refreshes
 * therefore cause no extra change signals, cursor resets or label rebuilds. User input leaves only
 * through the optional std::function callbacks, which are checked for emptiness before each call.
 * The summary keeps what it last showed (symbol, expansion, detail lines), so it repaints or
 * rebuilds only the parts that changed.
 */
#include "ui/export/copy_keepers_views.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// Decodes UTF-8 with an explicit length, so the view need not be zero-terminated.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Sets only WindowText, which is the role a QLabel draws its text in, and leaves the rest of the
// palette as it was.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Icons are two pixels larger than the text style's pixel size. The fixed size keeps the label
// exactly as large as the pixmap.
void setSymbol(QLabel* label, std::string_view symbol, style::TextStyle textStyle, const QColor& colour) {
    const int size = style::pixelSize(textStyle) + 2;
    label->setPixmap(iconPixmap(qs(symbol), size, label->devicePixelRatioF(), colour));
    label->setFixedSize(size, size);
}

// Titles and help texts are decoded as UTF-8, and symbol and object names as Latin-1. The button
// is owned by `parent`.
QPushButton* button(const char* title, const char* symbol, const char* objectName, const char* help, QWidget* parent) {
    auto* b = new QPushButton(icon(QString::fromLatin1(symbol)), QString::fromUtf8(title), parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setToolTip(QString::fromUtf8(help));
    return b;
}

// Changing the enabled state sends change events and repaints, so the state is set only when it
// differs. Each refresh can then run as often as the model changes.
void setEnabledIfChanged(QWidget* widget, bool enabled) {
    if (widget->isEnabled() != enabled) widget->setEnabled(enabled);
}

constexpr const char* copyHelp =
    "Copy selected keepers to the destination. Source RAW files are not modified, moved, or deleted.";

}  // namespace

// ---------------------------------------------------------------- destination row

CopyDestinationControls::CopyDestinationControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.copy-destination-controls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    fit_ = new FirstFitContainer(this);
    column->addWidget(fit_);

    destination_ = new QLineEdit(fit_);
    destination_->setObjectName(QStringLiteral("dovi.import.destination"));
    destination_->setPlaceholderText(QStringLiteral("Copy destination"));
    destination_->setToolTip(QStringLiteral("Folder where picked keepers will be copied."));
    destination_->setMinimumWidth(220);
    destination_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // textEdited fires only for user typing, not for the setText in refresh. A value pushed in by
    // refresh is therefore not echoed back through onDestinationEdited.
    connect(destination_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onDestinationEdited) onDestinationEdited(text.toStdString());
    });
    choose_ = button("Choose", "folder", "dovi.import.choose-destination",
                     "Choose where picked keepers will be copied. Originals on the card are not modified.", fit_);
    connect(choose_, &QPushButton::clicked, this, [this] {
        if (onChoose) onChoose();
    });
    reveal_ = button("Reveal", "arrow.up.forward.square", "dovi.import.open-destination",
                     "Reveal the copy destination in the file manager.", fit_);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (onReveal) onReveal();
    });
    editor_ = new QCheckBox(QStringLiteral("Open in photo editor"), fit_);
    editor_->setObjectName(QStringLiteral("dovi.import.lightroom-toggle"));
    editor_->setToolTip(
        QStringLiteral("After copying keepers, ask your photo editor to open the destination folder. Source RAW "
                       "files stay untouched."));
    // clicked, unlike toggled, is not emitted by the setChecked in refresh, so only a user's click
    // reaches onPhotoEditorToggled.
    connect(editor_, &QCheckBox::clicked, this, [this](bool checked) {
        if (onPhotoEditorToggled) onPhotoEditorToggled(checked);
    });
    cancel_ = button("Cancel", "stop.circle", "dovi.import.cancel-copy",
                     "Cancel Copy Keepers after the current safe checkpoint.", fit_);
    // Cancel stays hidden until refresh reports a running import.
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
    copy_ = button("Copy Keepers", "square.and.arrow.down", "dovi.import.import-keepers", copyHelp, fit_);
    // As the default button, Copy Keepers is triggered by Enter in this window.
    copy_->setDefault(true);
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy();
    });

    // One row; else the folder controls above the copy controls.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The first arrangement puts all six controls in one row. The destination field is added
    // first, so it is item 0 and takes the row's stretch.
    for (QWidget* w : std::initializer_list<QWidget*>{destination_, choose_, reveal_, editor_, cancel_, copy_}) {
        row->addItem(fit_->item(w));
        if (w == destination_) row->setStretch(0, 1);
    }
    fit_->addArrangement(row);
    // The second arrangement registers the same six widgets again through fit_->item, as two rows:
    // the field with Choose and Reveal, then the toggle, a stretch, Cancel and Copy Keepers.
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addItem(fit_->item(destination_));
    top->setStretch(0, 1);
    top->addItem(fit_->item(choose_));
    top->addItem(fit_->item(reveal_));
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addItem(fit_->item(editor_));
    bottom->addStretch(1);
    bottom->addItem(fit_->item(cancel_));
    bottom->addItem(fit_->item(copy_));
    rows->addLayout(top);
    rows->addLayout(bottom);
    fit_->addArrangement(rows);
}

void CopyDestinationControls::refresh(const Values& values) {
    const QString destination = QString::fromStdString(values.destination);
    // The text is compared first, because QLineEdit::setText clears the selection and undo history
    // and moves the cursor. Re-setting an equal text would disturb a user who is typing.
    if (destination_->text() != destination) destination_->setText(destination);
    if (editor_->isChecked() != values.openInPhotoEditor) editor_->setChecked(values.openInPhotoEditor);
    const bool idle = !values.isImporting;
    setEnabledIfChanged(destination_, idle);
    setEnabledIfChanged(choose_, idle);
    // Reveal needs both an idle state and a non-empty destination. An empty path leaves it
    // disabled even when idle.
    setEnabledIfChanged(reveal_, idle && !values.destination.empty());
    setEnabledIfChanged(editor_, idle);
    // isVisibleTo(fit_) reads the button's own shown state relative to its container. isVisible
    // would be false whenever the screen is hidden, so the comparison would keep calling
    // setVisible.
    if (cancel_->isVisibleTo(fit_) != values.isImporting) cancel_->setVisible(values.isImporting);
    // Copy Keepers is enabled only when idle with no blocker. Its tooltip then shows the blocker's
    // text instead of the general help.
    setEnabledIfChanged(copy_, idle && !values.blocker);
    copy_->setText(values.isImporting ? QStringLiteral("Copying") : QStringLiteral("Copy Keepers"));
    copy_->setToolTip(values.blocker ? QString::fromStdString(*values.blocker) : QString::fromUtf8(copyHelp));
}

// ---------------------------------------------------------------- progress

CopyProgressView::CopyProgressView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.copy-progress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("dovi.import.copy-progress-bar"));
    // The range 0–1000 gives per-mille steps, so the bar moves smoothly on large copies. The text
    // is hidden because the percentage label shows it.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The progress line elides in the middle, which keeps both the start and the end of a path
    // visible.
    text_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    text_->setObjectName(QStringLiteral("dovi.import.copy-progress-text"));
    percent_ = new PlainLabel({}, this);
    percent_->setObjectName(QStringLiteral("dovi.import.copy-progress-percent"));
    for (QLabel* label : {static_cast<QLabel*>(text_), static_cast<QLabel*>(percent_)}) {
        label->setFont(style::font(style::TextStyle::caption));
        setTextColour(label, style::secondary(palette()));
    }
    // Digits of one width: the percentage does not jitter as it counts.
    QFont digits = percent_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("DejaVu Sans Mono")});
    percent_->setFont(digits);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserving the width of "100%" keeps the label and the text beside it from shifting as the
    // percentage grows.
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    row->addWidget(text_, 1);
    row->addWidget(percent_);
    column->addWidget(bar_);
    column->addLayout(row);
}

void CopyProgressView::refresh(const std::optional<ImportCopyProgress>& progress) {
    // The fraction is scaled to the bar's 0–1000 range and rounded. For example, 0.4567 gives
    // 456.7 + 0.5, which truncates to 457.
    const int value = static_cast<int>(importProgressFraction(progress) * 1000 + 0.5);
    if (bar_->value() != value) bar_->setValue(value);
    text_->setFullText(QString::fromStdString(importProgressText(progress)));
    const QString percent = QString::fromStdString(importProgressPercentText(progress));
    if (percent_->text() != percent) percent_->setText(percent);
}

QString CopyProgressView::progressText() const { return text_->fullText(); }
QString CopyProgressView::percentText() const { return percent_->text(); }

// ---------------------------------------------------------------- summary

CopySummaryView::CopySummaryView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.copy-summary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The summary row is a flat push button holding its own layout of labels, so the whole row is
    // one click target.
    row_ = new QPushButton(this);
    row_->setObjectName(QStringLiteral("dovi.import.copy-summary-row"));
    row_->setFlat(true);
    row_->setToolTip(QStringLiteral("Show or hide the copy verification details."));
    row_->setCursor(Qt::PointingHandCursor);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(2, 2, 2, 2);
    rowLayout->setSpacing(8);
    symbolLabel_ = new QLabel(row_);
    title_ = new PlainLabel({}, row_);
    title_->setObjectName(QStringLiteral("dovi.import.copy-summary-title"));
    title_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    chevron_ = new QLabel(row_);
    // The labels are transparent to mouse events, so presses over the symbol, title or chevron
    // reach row_ and emit clicked.
    for (QWidget* w : {static_cast<QWidget*>(symbolLabel_), static_cast<QWidget*>(title_), static_cast<QWidget*>(chevron_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    rowLayout->addWidget(symbolLabel_, 0, Qt::AlignVCenter);
    rowLayout->addWidget(title_, 0, Qt::AlignVCenter);
    rowLayout->addStretch(1);
    rowLayout->addSpacing(8);
    rowLayout->addWidget(chevron_, 0, Qt::AlignVCenter);
    // The minimum height is the title's height plus the row's 2 + 2 margins and two pixels more.
    row_->setMinimumHeight(title_->sizeHint().height() + 6);
    connect(row_, &QPushButton::clicked, this, [this] {
        if (onToggleDetails) onToggleDetails();
    });

    details_ = new QWidget(this);
    details_->setObjectName(QStringLiteral("dovi.import.copy-summary-details"));
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(3);
    detailLines_ = new QVBoxLayout;
    detailLines_->setContentsMargins(0, 0, 0, 0);
    detailLines_->setSpacing(3);
    detailColumn->addLayout(detailLines_);
    // "Hide details" sits inside the detail block, so it is only reachable while the details are
    // shown. It reports through onHideDetails, separately from the row's toggle.
    auto* hide = new QPushButton(icon(QStringLiteral("chevron.down")), QStringLiteral("Hide details"), details_);
    hide->setObjectName(QStringLiteral("dovi.import.copy-summary-hide-details"));
    hide->setToolTip(QStringLiteral("Collapse these copy details."));
    hide->setFlat(true);
    hide->setFont(style::font(style::TextStyle::caption2));
    hide->setIconSize(QSize(10, 10));
    connect(hide, &QPushButton::clicked, this, [this] {
        if (onHideDetails) onHideDetails();
    });
    detailColumn->addWidget(hide, 0, Qt::AlignLeft);

    column->addWidget(row_);
    column->addWidget(details_);
}

void CopySummaryView::refresh(const ImportCopySummary& summary, bool showDetails) {
    const std::string symbol(importCopySummarySymbol(summary));
    // symbol_ remembers the last symbol drawn. The pixmap, and the tone colour chosen with it, is
    // rebuilt only when the symbol name changes.
    if (symbol != symbol_) {
        symbol_ = symbol;
        // Green is the default colour. An orange or red tone overrides it.
        QColor colour = style::colors::green();
        if (importCopySummaryTone(summary) == CopySummaryTone::orange) colour = style::colors::orange();
        if (importCopySummaryTone(summary) == CopySummaryTone::red) colour = style::colors::red();
        setSymbol(symbolLabel_, symbol_, style::TextStyle::callout, colour);
    }
    const QString title = QString::fromStdString(importCopySummaryTitle(summary));
    if (title_->text() != title) title_->setText(title);
    // shownExpanded_ starts empty, and an empty optional never equals a bool. The first refresh
    // therefore always draws the chevron.
    if (shownExpanded_ != showDetails) {
        shownExpanded_ = showDetails;
        setSymbol(chevron_, showDetails ? "chevron.up" : "chevron.down", style::TextStyle::caption,
                  style::secondary(palette()));
    }
    // isVisibleTo(this) compares the block's own state, so the result does not depend on whether
    // the summary itself is shown.
    if (details_->isVisibleTo(this) != showDetails) details_->setVisible(showDetails);

    auto lines = importCopySummaryDetails(summary);
    // Equal detail lines return early. When they differ, every label is rebuilt rather than edited
    // in place.
    if (lines == shownLines_) return;
    // takeAt(0) empties the layout one item at a time. Both the label widget and its layout item
    // are deleted, because the layout only hands the item back.
    while (QLayoutItem* item = detailLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& line : lines) {
        // Lines marked elideMiddle get an ElidedLabel that keeps the full text. The others get a
        // PlainLabel that wraps words.
        QLabel* label = line.elideMiddle ? static_cast<QLabel*>(new ElidedLabel({}, Qt::ElideMiddle, details_))
                                         : static_cast<QLabel*>(new PlainLabel({}, details_));
        // The dynamic_cast picks the elided branch only for the labels created as ElidedLabel just
        // above.
        if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
            elided->setFullText(QString::fromStdString(line.text));
        } else {
            label->setText(QString::fromStdString(line.text));
            label->setWordWrap(true);
        }
        label->setFont(style::font(style::TextStyle::caption2));
        // Room for descenders (the "_" of a file name) at this small size.
        label->setMinimumHeight(label->fontMetrics().lineSpacing() + 2);
        QColor colour = style::secondary(palette());
        if (line.tone == CopySummaryDetailLine::Tone::orange) colour = style::colors::orange();
        if (line.tone == CopySummaryDetailLine::Tone::red) colour = style::colors::red();
        setTextColour(label, colour);
        detailLines_->addWidget(label);
    }
    // The stored lines are compared on the next refresh and returned by detailTexts.
    shownLines_ = std::move(lines);
}

QString CopySummaryView::titleText() const { return title_->text(); }

QStringList CopySummaryView::detailTexts() const {
    QStringList texts;
    // Texts come from the stored lines, not the labels, so middle-elided lines are reported in
    // full.
    for (const auto& line : shownLines_) texts << QString::fromStdString(line.text);
    return texts;
}

}  // namespace kelvora
