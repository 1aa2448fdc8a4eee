/*
 * Builds the footer's progress displays: painted metric pills, task chips made of a symbol, title,
 * bar and detail, and two strips sharing one refresh path. ProgressStripBase routes
 * workspace-flush and settings changes through a RefreshCoalescer into refreshTimed, and while a
 * strip is shown a repeating one-second beat calls the same method; hiding stops the beat. Each
 * strip's refresh() asks ImportProgressStripTexts for its content and pushes it into the widgets.
 * The setters compare new values with the stored ones and skip geometry or icon work when nothing
 * changed, because refreshes arrive every second.
 */
#include "ui/toolbar/progress_strips.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/clock.h"
#include "base/main_thread_timer.h"
#include "ui/kit/icons.h"
#include "ui/kit/import_toolbar_flow.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/analysis_request_progress.h"
#include "workspace/change_flush.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

namespace T = ImportProgressStripTexts;

constexpr int iconSize = 12;
// Each pill is its text width plus 6 on both sides and the font height plus 2 above and below.
constexpr int pillPaddingX = 6;
constexpr int pillPaddingY = 2;
constexpr int pillSpacing = 6;

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Takes the length explicitly, because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The pixmap is rendered once with the parent's current pixel ratio and WindowText colour, so the
// parent's palette must be set before this call.
QLabel* symbolLabel(const QString& symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(iconSize, iconSize);
    label->setProperty("symbol", symbol);
    label->setPixmap(iconPixmap(symbol, iconSize, parent->devicePixelRatioF(),
                                parent->palette().color(QPalette::WindowText)));
    return label;
}

// Used for both measuring and painting, so the measured pill widths match the drawn text.
QFont metricFont() { return style::font(style::TextStyle::caption2, QFont::DemiBold); }

}  // namespace

// ------------------------------------------------------------ metric row

ProgressMetricRow::ProgressMetricRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.progress-metrics"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProgressMetricRow::setMetrics(const std::vector<std::string>& metrics) {
    // Equal metrics return early, skipping the measuring and the repaint.
    if (metrics == metrics_) return;
    metrics_ = metrics;
    const QFontMetricsF font(metricFont());
    std::vector<int> widths;
    widths.reserve(metrics_.size());
    for (const auto& metric : metrics_)
        widths.push_back(static_cast<int>(std::ceil(font.horizontalAdvance(qs(metric)))) + 2 * pillPaddingX);
    // Geometry changes only when a width does; new text of the same widths needs just the repaint
    // below.
    if (widths != widths_) {
        widths_ = std::move(widths);
        updateGeometry();
    }
    update();
}

QSize ProgressMetricRow::sizeHint() const {
    int width = 0;
    // For example pills of 53, 40 and 30 give 123 plus two gaps of 6, a width of 135; no pills
    // give width 0.
    for (std::size_t i = 0; i < widths_.size(); ++i) width += widths_[i] + (i > 0 ? pillSpacing : 0);
    return {width, QFontMetrics(metricFont()).height() + 2 * pillPaddingY};
}

void ProgressMetricRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(metricFont());
    const QColor fill = style::quaternary(palette(), 0.22);
    const QColor text = style::secondary(palette());
    int x = 0;
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        // The half-point inset keeps the antialiased edge inside the widget; a radius of half the
        // height makes a capsule. widths_ holds one entry per metric after setMetrics.
        const QRectF pill(x + 0.5, 0.5, widths_[i] - 1.0, height() - 1.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(text);
        painter.drawText(QRect(x, 0, widths_[i], height()), Qt::AlignCenter, qs(metrics_[i]));
        x += widths_[i] + pillSpacing;
    }
}

// ------------------------------------------------------------ task chip

BackgroundProgressChip::BackgroundProgressChip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 5, 9, 5);
    column->setSpacing(5);
    // With SetFixedSize the chip is always exactly as large as its contents.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    symbol_ = new QLabel(this);
    symbol_->setFixedSize(iconSize, iconSize);
    title_ = new PlainLabel({}, this);
    title_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    bar_ = new QProgressBar(this);
    // Thousandths of the task's fraction, so the bar moves in steps of 0.1 %.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedSize(barWidth, 6);
    detail_ = new PlainLabel({}, this);
    detail_->setFont(style::font(style::TextStyle::caption));
    setForeground(detail_, style::secondary(palette()));
    auto* label = new QHBoxLayout;
    label->setSpacing(5);
    label->addWidget(symbol_);
    label->addWidget(title_);
    row->addLayout(label);
    row->addWidget(bar_);
    row->addWidget(detail_);
    column->addLayout(row);
    metrics_ = new ProgressMetricRow(this);
    // Hidden until setChip receives at least one metric.
    metrics_->hide();
    column->addWidget(metrics_, 0, Qt::AlignLeft);
}

void BackgroundProgressChip::setChip(const ImportBackgroundTaskChip& chip) {
    if (chip == chip_) return;
    // The icon is re-rendered, and the object name and tooltip set, only when they change, since
    // the same chip arrives on every beat.
    if (chip.systemImage != chip_.systemImage) {
        const QString symbol = qs(chip.systemImage);
        symbol_->setProperty("symbol", symbol);
        symbol_->setPixmap(iconPixmap(symbol, iconSize, devicePixelRatioF(), palette().color(QPalette::WindowText)));
    }
    if (chip.accessibilityIdentifier != chip_.accessibilityIdentifier)
        setObjectName(qs(chip.accessibilityIdentifier));
    if (chip.help != chip_.help) setPlainToolTip(this, qs(chip.help));
    chip_ = chip;
    title_->setText(qs(chip_.title));
    // The fraction is clamped to 0...1 and scaled: 0.4567 gives 457, and -0.2 gives 0.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(chip_.fraction, 0.0, 1.0) * 1000)));
    detail_->setText(qs(chip_.detail));
    metrics_->setMetrics(chip_.metrics);
    metrics_->setVisible(!chip_.metrics.empty());
    setAccessibleName(qs(T::chipAccessibleName(chip_)));
}

void BackgroundProgressChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::quaternary(palette(), 0.26));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

// ------------------------------------------------------------ refresh and beat

ProgressStripBase::ProgressStripBase(const ProgressStripInputs& inputs, QWidget* parent)
    : QWidget(parent), inputs_(inputs), beat_(std::make_unique<MainThreadTimer>(uiScheduler())) {
    // Both change signals feed one coalescer, so several changes in a turn cost a single refresh.
    refresher_ = new RefreshCoalescer(this, [this] { refreshTimed(); });
    refresher_->watch(&inputs_.flush, &WorkspaceChangeFlush::changed);
    refresher_->watch(&inputs_.model.store(), &SelvaneSettingsStore::settingsChanged);
}

ProgressStripBase::~ProgressStripBase() = default;

bool ProgressStripBase::isBeating() const { return beat_->isActive(); }

// Timed with the system clock, not the model's clock, so the measure reflects real work time.
void ProgressStripBase::refreshTimed() {
    const std::uint64_t started = systemClock().uptimeNanoseconds();
    refresh();
    lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
    ++refreshCount_;
}

void ProgressStripBase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The beat starts with the strip; the content is current at once.
    refreshTimed();
    beat_->startRepeating(beatInterval, [this] {
        // A tick that arrives while the strip is not visible does nothing.
        if (isVisible()) refreshTimed();
    });
}

void ProgressStripBase::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The beat runs only between show and hide; stopping here ends the once-a-second refreshes.
    beat_->stop();
}

// ------------------------------------------------------------ background tasks

BackgroundTasksStrip::BackgroundTasksStrip(const ProgressStripInputs& inputs, QWidget* parent)
    : ProgressStripBase(inputs, parent) {
    setObjectName(qs(T::backgroundTasksIdentifier));
    setAccessibleName(qs(T::backgroundTasksTitle));
    flow_ = new ImportToolbarFlow(8, 5, true, this);
    flow_->setContentsMargins(0, 0, 0, 0);

    auto* headerGroup = new QWidget(this);
    headerGroup->setObjectName(QStringLiteral("dovi.import.background-tasks-header"));
    auto* headerRow = new QHBoxLayout(headerGroup);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(5);
    // Set before symbolLabel below, so the header icon takes the secondary colour too.
    setForeground(headerGroup, style::secondary(palette()));
    headerRow->addWidget(symbolLabel(qs(T::backgroundTasksSymbol), headerGroup));
    header_ = new PlainLabel(qs(T::backgroundTasksTitle), headerGroup);
    header_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    headerRow->addWidget(header_);
    setPlainToolTip(headerGroup, qs(T::backgroundTasksHelp));
    flow_->addWidget(headerGroup);

    // Both chip widgets are created once and hidden; refresh only fills them and toggles
    // visibility, so their order in the flow never changes.
    for (auto*& chip : chips_) {
        chip = new BackgroundProgressChip(this);
        chip->hide();
        flow_->addWidget(chip);
    }
    // Runs after every widget exists, so the strip has content before its first show.
    refreshTimed();
}

void BackgroundTasksStrip::refresh() {
    const auto& scanner = inputs_.model.scanner();
    const auto chips = T::backgroundTaskChips(scanner.previewProgress(), inputs_.analysis);
    // Each chip keeps its widget: the RAW one first, the analysis one second.
    const ImportBackgroundTaskChip* raw = nullptr;
    const ImportBackgroundTaskChip* ai = nullptr;
    // A chip with the analysis identifier goes to the second widget and any other to the first; if
    // two non-analysis chips arrive, the later one wins.
    for (const auto& chip : chips) (chip.accessibilityIdentifier == T::aiChipIdentifier ? ai : raw) = &chip;
    for (auto [widget, chip] : {std::pair{chips_[0], raw}, std::pair{chips_[1], ai}}) {
        if (chip) widget->setChip(*chip);
        // A missing chip only hides its widget, which keeps its last content until it is filled
        // again.
        widget->setVisible(chip != nullptr);
    }
}

// ------------------------------------------------------------ scan progress

ScanProgressStrip::ScanProgressStrip(const ProgressStripInputs& inputs, QWidget* parent)
    : ProgressStripBase(inputs, parent) {
    setObjectName(qs(T::scanIdentifier));
    setPlainToolTip(this, qs(T::scanHelp));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    titleRow->addWidget(symbolLabel(qs(T::scanSymbol), this));
    auto* title = new PlainLabel(qs(T::scanTitle), this);
    title->setObjectName(QStringLiteral("dovi.import.scan-progress-title"));
    title->setFont(style::font(style::TextStyle::caption, QFont::Bold));
    titleRow->addWidget(title);
    row->addLayout(titleRow);
    count_ = new PlainLabel({}, this);
    count_->setObjectName(QStringLiteral("dovi.import.scan-progress-count"));
    count_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    row->addWidget(count_);
    row->addSpacing(10);
    row->addStretch(1);
    source_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    source_->setObjectName(QStringLiteral("dovi.import.scan-progress-source"));
    source_->setFont(style::font(style::TextStyle::caption));
    source_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setForeground(source_, style::secondary(palette()));
    row->addWidget(source_, 0, Qt::AlignRight);
    column->addLayout(row);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("dovi.import.scan-progress-bar"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    bar_->setRange(0, 0);  // the scan's total is unknown while it runs
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    QPalette barPalette = bar_->palette();
    // The bar's highlight takes the accent colour.
    barPalette.setColor(QPalette::Highlight, style::accent(palette()));
    bar_->setPalette(barPalette);
    column->addWidget(bar_);

    metrics_ = new ProgressMetricRow(this);
    column->addWidget(metrics_, 0, Qt::AlignLeft);
    refreshTimed();
}

void ScanProgressStrip::refresh() {
    const WorkspaceModel& model = inputs_.model;
    const auto& scanner = inputs_.model.scanner();
    // Built from the scan progress, the number of photos listed, the settings' root path and the
    // model's "now", so elapsed times follow the model clock.
    const auto content = T::scanProgressStrip(scanner.scanProgress(), scanner.list().size(),
                                              inputs_.model.store().settings().rootPath, model.now());
    count_->setText(qs(content.countTitle));
    // Elided in the middle, so both ends of a long source name stay visible.
    source_->setFullText(QStringLiteral("Source: ") + qs(content.sourceTitle));
    metrics_->setMetrics(content.metrics);
    setAccessibleName(qs(T::scanProgressAccessibleName(content)));
}

void ScanProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = style::accent(palette());
    QColor fill = accent;
    fill.setAlphaF(0.14);
    QColor stroke = accent;
    stroke.setAlphaF(0.58);
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 1));
    // The accent fill at 14 % and 1-point outline at 58 % are inset half a point so the stroke
    // stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace kelvora
