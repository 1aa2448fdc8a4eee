/*
 * Builds the EXIF inspector section as one vertical column: a file name elided in the middle, a
 * divider, a spinner, a container of label/value row blocks and an empty-state label. setSummary
 * rebuilds the row blocks only when the row list itself changes. showState then decides which of
 * the spinner, the rows or the empty label is visible, from the loading flag and whether the
 * stored summary has rows. Each value sits in an ExifValueLabel that re-wraps whenever its width
 * changes and reports the height of the lines it kept, so the fixed-height sidebar grows or
 * shrinks with its values.
 */
#include "ui/kit/photo_exif_sidebar.h"

#include <QFrame>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/kit/activity_spinner.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// The thin translucent material the inspector sections sit on.

QString qString(const std::string& text) {
    // Passing the explicit byte count converts the whole std::string, including any embedded null
    // bytes.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Lower-cases the label and turns each space into a hyphen, e.g. "Focal Length" becomes
// "focal-length". Other characters such as slashes stay as they are, and two spaces give two
// hyphens.
QString kebab(const std::string& label) { return qString(label).toLower().replace(QLatin1Char(' '), QLatin1Char('-')); }

// A plain value on at most `PhotoExifSidebar::maximumValueLines` lines,
// wrapped at word boundaries (or anywhere in a long word), the last line
// elided; the whole value is the tooltip when something is cut. Takes the
// width its layout gives it and asks for the height of its lines.
class ExifValueLabel : public QLabel {
public:
    // Word wrap stays off because relayout wraps the text itself and inserts explicit newlines.
    // The Ignored horizontal policy accepts any width the layout offers, and the Fixed vertical
    // policy pins the height to sizeHint.
    ExifValueLabel(const QString& value, const QFont& font, QWidget* parent) : QLabel(parent) {
        setFont(font);
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        full_ = value;
        // Carriage returns and line feeds become spaces, so only relayout's own breaks split the
        // shown text, while the tooltip keeps the original value with its breaks.
        full_.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        fullToolTip_ = value;
        // This first relayout usually runs before any width is known, so it shows the whole value
        // on one line.
        relayout();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const QMargins m = contentsMargins();
        // The height of lines_ lines is one line height plus one line spacing per extra line, e.g.
        // 2 lines with height 14 and spacing 16 give 30 plus the margins. The width is that of the
        // whole value on one line.
        const int height = metrics.height() + (lines_ - 1) * metrics.lineSpacing();
        return {metrics.horizontalAdvance(full_) + m.left() + m.right(), height + m.top() + m.bottom()};
    }
    // A zero minimum width lets the column squeeze the label, while the height stays that of the
    // lines currently kept.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Every width change re-wraps, which may change the line count and so the height asked of
        // the layout.
        relayout();
    }

private:
    void relayout() {
        const int width = contentsRect().width();
        QStringList lines;
        bool cut = false;
        // With no width yet, the value goes on one line uncut and sets no tooltip.
        if (width <= 0) {
            lines << full_;
        } else {
            const QFontMetrics metrics(font());
            QTextLayout layout(full_, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            // Lines are laid out one at a time at the full content width, and the loop stops early
            // once the last allowed line is reached.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // On the last allowed line (the second, with maximumValueLines 2), everything left
                // of the value is elided onto that one line instead of wrapped, so the count never
                // exceeds the maximum.
                if (lines.size() == PhotoExifSidebar::maximumValueLines - 1) {
                    const QString rest = full_.mid(line.textStart()).trimmed();
                    lines << metrics.elidedText(rest, Qt::ElideRight, width);
                    // The elided text differs from the untouched rest only when elision dropped
                    // something; a rest that fits stays equal and sets no tooltip.
                    cut = lines.back() != rest;
                    break;
                }
                // Trimming removes the spaces left at wrap points.
                lines << full_.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
            // If the layout produced no line, one empty line is kept so lines_ stays at least 1.
            if (lines.isEmpty()) lines << QString();
        }
        const QString shown = lines.join(QLatin1Char('\n'));
        // The tooltip is set only when text was cut and is cleared otherwise, so a value that fits
        // after a resize loses it.
        setToolTip(cut ? plainToolTip(fullToolTip_) : QString());
        // Skipping an unchanged text avoids needless work in the label.
        if (shown != text()) QLabel::setText(shown);
        // Only the line count changes sizeHint's height, so updateGeometry is asked for only when
        // it changes.
        if (lines.size() != lines_) {
            lines_ = static_cast<int>(lines.size());
            updateGeometry();
        }
    }

    // The value with its line breaks replaced by spaces, which is what gets wrapped.
    QString full_;
    // The original value, used as the tooltip when text is cut.
    QString fullToolTip_;
    // The number of lines last shown; it starts at 1 to match the first one-line layout.
    int lines_ = 1;
};

}  // namespace

// Children are added in column order. The closing showState leaves only the empty label visible,
// since nothing is loading and no summary is stored.
PhotoExifSidebar::PhotoExifSidebar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.exif-sidebar"));
    // The Fixed vertical policy takes the height from the column's size hint, so changes to the
    // rows resize the widget.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    filename_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    filename_->setObjectName(QStringLiteral("dovi.import.exif-filename"));
    filename_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    column->addWidget(filename_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    // The divider line is drawn in its WindowText colour, so setting that palette entry sets the
    // line's colour.
    dividerPalette.setColor(QPalette::WindowText, style::quaternary(palette(), 0.25));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    spinner_ = new ActivitySpinner(this);
    spinner_->setObjectName(QStringLiteral("dovi.import.exif-loading"));
    column->addWidget(spinner_, 0, Qt::AlignLeft);

    // rows_ holds only the row blocks, so rebuildRows can empty and refill it without touching the
    // other children.
    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("dovi.import.exif-rows"));
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    column->addWidget(rows_);

    empty_ = new PlainLabel(QStringLiteral("No EXIF"), this);
    empty_->setObjectName(QStringLiteral("dovi.import.exif-empty"));
    empty_->setFont(style::font(style::TextStyle::caption));
    QPalette secondary = empty_->palette();
    secondary.setColor(QPalette::WindowText, style::secondary(palette()));
    empty_->setPalette(secondary);
    column->addWidget(empty_);

    showState();
}

PhotoExifSidebar::~PhotoExifSidebar() = default;

// ElidedLabel keeps the full name and elides it in the middle to fit its width.
void PhotoExifSidebar::setFilename(const QString& filename) { filename_->setFullText(filename); }

void PhotoExifSidebar::setSummary(const std::optional<PhotoExifSummary>& summary) {
    // An equal summary changes nothing, so repeated refreshes with the same value skip all work.
    if (summary == summary_) return;
    // The shown blocks stay only when both the old and the new summary exist with equal rows. Any
    // other change, including one to or from no summary, rebuilds them.
    const bool sameRows = summary && summary_ && summary->rows() == summary_->rows();
    summary_ = summary;
    if (!sameRows) rebuildRows();
    showState();
}

void PhotoExifSidebar::setLoading(bool isLoading) {
    // Each setter does work only on a real change, so set can pass unchanged values freely.
    if (isLoading == loading_) return;
    loading_ = isLoading;
    showState();
}

void PhotoExifSidebar::set(const QString& filename, const std::optional<PhotoExifSummary>& summary, bool isLoading) {
    setFilename(filename);
    setSummary(summary);
    setLoading(isLoading);
}

void PhotoExifSidebar::rebuildRows() {
    // takeAt(0) empties the layout one item at a time: each block widget is deleted together with
    // its child labels, then the layout item itself.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With no summary the container stays empty, and showState shows the empty label.
    if (!summary_) return;
    // The secondary colour is read once from the sidebar's palette and used for every row label.
    const QColor secondary = style::secondary(palette());
    for (const PhotoExifRow& row : summary_->rows()) {
        auto* block = new QWidget(rows_);
        // Object names come from the label, so two rows with the same label get the same name.
        block->setObjectName(QStringLiteral("dovi.import.exif-row-") + kebab(row.label));
        auto* stack = new QVBoxLayout(block);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(1);
        auto* label = new PlainLabel(qString(row.label), block);
        label->setFont(style::font(style::TextStyle::caption2, QFont::DemiBold));
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, secondary);
        label->setPalette(labelPalette);
        // The value label wraps and elides itself, and its object name extends the block's with
        // "-value".
        auto* value = new ExifValueLabel(qString(row.value), style::font(style::TextStyle::caption), block);
        value->setObjectName(block->objectName() + QStringLiteral("-value"));
        stack->addWidget(label);
        stack->addWidget(value);
        rowsLayout_->addWidget(block);
    }
}

void PhotoExifSidebar::showState() {
    // A summary with no rows counts the same as no summary at all and shows the empty label.
    const bool hasRows = summary_ && !summary_->rows().empty();
    // Loading wins even over a stored summary, so exactly one of the spinner, the rows and the
    // empty label is visible.
    spinner_->setVisible(loading_);
    rows_->setVisible(!loading_ && hasRows);
    empty_->setVisible(!loading_ && !hasRows);
}

void PhotoExifSidebar::paintEvent(QPaintEvent*) {
    // The painting of the rounded translucent surface is left to the shared style helper.
    style::paintSidebarSection(*this, cornerRadius);
}

}  // namespace kelvora
