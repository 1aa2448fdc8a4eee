/*
 * Builds the Review & Export screen and keeps it in step with the workspace. The constructor lays
 * out a fixed header, a ReviewExportListView, and a bottom block with the copy controls, progress,
 * summary and status line. The list's first four model rows carry the summary grid, audit
 * messages, destination summary and filter controls as index widgets. User actions write to the
 * workspace through the Workspace references. A RefreshCoalescer turns flush, audit-landed and
 * settings signals into calls to refresh(), which rereads everything and lays the list out again
 * only when a section's height changed.
 */
#include "ui/export/review_export_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/export/copy_keepers_views.h"
#include "ui/export/review_export_group_rows.h"
#include "ui/export/review_export_panels.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/review_export/review_export_rows_model.h"
#include "workspace/review_export/review_export_texts.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/change_flush.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/scanner_view.h"

namespace kelvora {

namespace {

constexpr int rowGap = 14;
constexpr int contentInset = 16;
// Half the gap around every row (QListView spacing), the rest in the viewport margins.
constexpr int rowSpacing = rowGap / 2;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Builds a 1-pixel plain horizontal rule whose WindowText colour comes from style::quaternary of
// its own palette at 0.18; it is parented to `parent`, which owns it.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, style::quaternary(palette, 0.18));
    line->setPalette(palette);
    return line;
}

// The height of a row holding a widget: the widget's height at the row's width.
class ReviewExportSectionDelegate : public QStyledItemDelegate {
public:
    // Keeps the view so sizeHint can read its viewport width and index widgets at sizing time; the
    // view is also the delegate's QObject parent.
    explicit ReviewExportSectionDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    // Width is the viewport minus the spacing on both sides, so an 800-pixel viewport gives 800 -
    // 14 = 786; the height is what the row's widget needs at that width, clamped at 0.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = std::max(1, view_->viewport()->width() - 2 * rowSpacing);
        const QWidget* widget = view_->indexWidget(index);
        if (!widget) return {width, 0};
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        return {width, std::max(0, height)};
    }
    // Draws nothing: the index widget covers the row, so no item background or text shows beneath
    // it.
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

    // Emitting sizeHintChanged makes the view ask sizeHint again for that index.
    void rowsChanged(const QModelIndex& index) { emit sizeHintChanged(index); }

private:
    QListView* view_;
};

}  // namespace

// ---------------------------------------------------------------- list

ReviewExportListView::ReviewExportListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("dovi.import.review-export-content"));
    setFrameShape(QFrame::NoFrame);
    // Scrolls by pixels because the rows are tall widgets; per-item scrolling would jump a whole
    // section at a time.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The rows are widgets with their own controls, so the list itself neither selects nor edits
    // items.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Adjust lays the items out again when the view is resized; non-uniform sizes let each row
    // keep its own height.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setSpacing(rowSpacing);
    // With rowSpacing at 7 the margins are 9, so a row's 7 of spacing plus 9 puts it 16 from every
    // edge, and neighbouring rows sit 7 + 7 = 14 apart.
    setViewportMargins(contentInset - rowSpacing, contentInset - rowSpacing, contentInset - rowSpacing,
                       contentInset - rowSpacing);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    // The delegate is parented to the list, so it is destroyed with it.
    setItemDelegate(new ReviewExportSectionDelegate(this));
}

// The layout is deferred to the event loop, so several requests in one turn end in a single
// layout.
void ReviewExportListView::relayoutRows() { scheduleDelayedItemsLayout(); }

// Both callbacks are stored as given; an empty function makes identifiers() return no items and
// itemRect() an empty rectangle.
void ReviewExportListView::setProbeItemProvider(std::function<QStringList()> identifiers,
                                                std::function<QRect(const QString&)> viewportRect) {
    probeIdentifiers_ = std::move(identifiers);
    probeRect_ = std::move(viewportRect);
}

QStringList ReviewExportListView::identifiers() const { return probeIdentifiers_ ? probeIdentifiers_() : QStringList{}; }

QRect ReviewExportListView::itemRect(const QString& identifier) const {
    if (!probeRect_) return {};
    const QRect rect = probeRect_(identifier);
    // The provider speaks viewport coordinates; shifting by the viewport's top-left (the 9-by-9
    // margins) gives the list's own coordinates. A null rectangle is passed through unshifted so
    // it stays null.
    return rect.isNull() ? rect : rect.translated(viewport()->geometry().topLeft());
}

void ReviewExportListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Rows are as wide as the viewport: their heights follow its width.
    if (event->oldSize().width() != event->size().width()) scheduleDelayedItemsLayout();
}

// ---------------------------------------------------------------- screen

ReviewExportScreen::ReviewExportScreen(Workspace workspace, QWidget* parent)
    : QWidget(parent), w_(workspace) {
    setObjectName(QStringLiteral("dovi.import.review-export-screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("dovi.import.review-export-header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(12);
    back_ = new QPushButton(icon(QStringLiteral("chevron.left")), QStringLiteral("Back to Review"), header);
    back_->setObjectName(QStringLiteral("dovi.import.review-export-back"));
    // Leaving goes through the workspace; refresh() disables the button while a copy runs.
    connect(back_, &QPushButton::clicked, this, [this] { w_.reviewExport.closeReviewExport(); });
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Review & Export"), header);
    title->setObjectName(QStringLiteral("dovi.import.review-export-title"));
    QFont titleFont = style::font(style::TextStyle::title3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // Caption text stays empty until the first refresh() fills it.
    caption_ = new PlainLabel({}, header);
    caption_->setObjectName(QStringLiteral("dovi.import.review-export-caption"));
    caption_->setFont(style::font(style::TextStyle::caption));
    {
        QPalette palette = caption_->palette();
        palette.setColor(QPalette::WindowText, style::secondary(palette));
        caption_->setPalette(palette);
    }
    titles->addWidget(title);
    titles->addWidget(caption_);
    headerRow->addWidget(back_, 0, Qt::AlignVCenter);
    headerRow->addLayout(titles, 1);
    headerRow->addSpacing(12);
    column->addWidget(header);
    column->addWidget(divider(this));

    // The scrolling list with its four sections.
    rows_ = new ReviewExportRowsModel(this);
    list_ = new ReviewExportListView(this);
    list_->setModel(rows_);
    grid_ = new ReviewExportSummaryGrid;
    audit_ = new ReviewExportAuditMessages;
    audit_->setObjectName(QStringLiteral("dovi.import.review-export-audit"));
    destination_ = new ReviewExportDestinationSummary;
    filter_ = new ReviewExportFilterControls;
    // The order here fixes each section's row: 0 grid, 1 audit, 2 destination, 3 filter. refresh()
    // hides the audit by ReviewExportRow::auditMessages and measures heights into rowHeights_ in
    // this same order, so all three must agree.
    const std::array<QWidget*, 4> sections{grid_, audit_, destination_, filter_};
    // The view takes ownership of each section widget; this needs rows_ to hold at least four
    // rows.
    for (int row = 0; row < 4; ++row) list_->setIndexWidget(rows_->index(row), sections[static_cast<std::size_t>(row)]);
    // The filter choice only changes workspace state; the screen picks it up on the next coalesced
    // refresh.
    filter_->onFilter = [this](ImportReviewExportFilter filter) {
        w_.bursts.setReviewExportFilter(filter);
    };
    filter_->onSearch = [this](const std::string& text) {
        w_.bursts.setReviewExportSearchText(text);
        // The list follows the keystroke at once, not after the flush.
        refresh();
    };
    filter_->onToggleGroups = [this] {
        w_.bursts.setReviewExportKeeperGroupsExpanded(
            !w_.bursts.state().reviewExportKeeperGroupsExpanded);
    };
    // The keeper groups and the two panels, painted after the sections.
    ReviewExportGroupRows::Actions rowActions;
    rowActions.markReviewed = [this](const ImportReviewExportGroup& group) {
        w_.reviewExport.actions().markReviewExportGroupReviewed(group);
    };
    rowActions.jump = [this](const ImportReviewExportGroup& group, const std::optional<ImportPhotoID>& photo,
                             bool moment, bool viewer) {
        w_.reviewExport.actions().jumpToReviewExportGroup(group, photo, moment, viewer);
    };
    rowActions.setRating = [this](std::int64_t rating, const ImportMediaItem& item) {
        w_.reviewExport.actions().setReviewExportRating(rating, item);
    };
    rowActions.remove = [this](const ImportReviewExportKeeperCard& card) {
        w_.reviewExport.actions().removeReviewExportKeeper(card);
    };
    // Previews asked for from the rows are queued as user-initiated work on the scanner.
    rowActions.requestPreview = [this](const ImportPhotoID& id) {
        w_.scanner.requestPreview(id, ImportTaskPriority::userInitiated);
    };
    // Any panel other than warnings toggles the no-keeper panel; refresh() follows at once so the
    // rows open or close in the same turn.
    rowActions.togglePanel = [this](ReviewExportPanel panel) {
        auto& bursts = w_.bursts;
        if (panel == ReviewExportPanel::warnings) {
            bursts.setReviewExportWarningsExpanded(!bursts.state().reviewExportWarningsExpanded);
        } else {
            bursts.setReviewExportNoKeeperGroupsExpanded(
                !bursts.state().reviewExportNoKeeperGroupsExpanded);
        }
        refresh();
    };
    // Receives the list and model; refresh() later feeds it the filtered groups and the expanded
    // flags.
    groupRows_ = new ReviewExportGroupRows(list_, rows_, std::move(rowActions), this);
    column->addWidget(list_, 1);
    column->addWidget(divider(this));

    // The bottom block.
    auto* bottom = new ReviewExportBox(ReviewExportBox::quaternaryFill(0.06), this, 0);
    bottom->setObjectName(QStringLiteral("dovi.import.review-export-bottom"));
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(14, 10, 14, 10);
    bottomColumn->setSpacing(8);
    copyControlsSlot_ = new QVBoxLayout;
    copyControlsSlot_->setContentsMargins(0, 0, 0, 0);
    copyProgressSlot_ = new QVBoxLayout;
    copyProgressSlot_->setContentsMargins(0, 0, 0, 0);
    bottomColumn->addLayout(copyControlsSlot_);
    bottomColumn->addLayout(copyProgressSlot_);
    // Must come after the two slot layouts, which it fills.
    installCopyKeepersViews(bottom);
    status_ = new PlainLabel({}, bottom);
    status_->setObjectName(QStringLiteral("dovi.import.review-export-status"));
    status_->setFont(style::font(style::TextStyle::caption));
    status_->setWordWrap(true);
    // Caps the word-wrapped status at two lines plus 2 pixels; it stays hidden until refresh() has
    // a line to show.
    status_->setMaximumHeight(2 * status_->fontMetrics().lineSpacing() + 2);
    status_->hide();
    bottomColumn->addWidget(status_);
    column->addWidget(bottom);

    // All three sources funnel into one coalescer, so a burst of signals in one turn costs a
    // single refresh().
    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    coalescer_->watch(&w_.flush, &WorkspaceChangeFlush::changed);
    coalescer_->watch(&w_.reviewExport.model(), &ReviewExportModel::summaryLanded);
    coalescer_->watch(&w_.store, &SelvaneSettingsStore::settingsChanged);
    // An immediate first pass fills the screen before any signal arrives, showing the preparing
    // text if no audit exists yet.
    refresh();
}

void ReviewExportScreen::installCopyKeepersViews(QWidget* bottom) {
    copyControls_ = new CopyDestinationControls(bottom);
    copyProgress_ = new CopyProgressView(bottom);
    copyProgress_->hide();
    copySummary_ = new CopySummaryView(bottom);
    copySummary_->hide();
    copyControlsSlot_->addWidget(copyControls_);
    copyProgressSlot_->setSpacing(8);
    copyProgressSlot_->addWidget(copyProgress_);
    copyProgressSlot_->addWidget(copySummary_);
    // The lambdas capture this reference to the member w_, so they reach the same workspace
    // objects the screen holds.
    auto& c = w_;
    // Edits write straight to the settings store; its settingsChanged signal then brings the
    // coalesced refresh that reads the value back.
    copyControls_->onDestinationEdited = [&c](const std::string& text) {
        c.store.update([&](SelvaneSettings& s) { s.importDestinationPath = text; });
    };
    copyControls_->onPhotoEditorToggled = [&c](bool on) {
        c.store.update([&](SelvaneSettings& s) { s.importIntoLightroom = on; });
    };
    copyControls_->onChoose = [&c] { c.reviewExport.copyKeepers().chooseDestination(); };
    copyControls_->onReveal = [&c] { c.reviewExport.copyKeepers().openDestinationInFileManager(); };
    copyControls_->onCancel = [&c] { c.reviewExport.copyKeepers().cancelImport(); };
    copyControls_->onCopy = [&c] { c.reviewExport.copyKeepers().importKeepers(); };
    copySummary_->onToggleDetails = [&c] {
        c.copy.setShowsCopyDetails(!c.copy.state().showImportCopyDetails);
    };
    copySummary_->onHideDetails = [&c] { c.copy.setShowsCopyDetails(false); };
}

void ReviewExportScreen::refreshCopyKeepersViews(const ImportReviewExportSummary* summary) {
    const auto& state = w_.copy.state();
    const auto& settings = w_.store.settings();
    CopyDestinationControls::Values values;
    values.destination = settings.importDestinationPath;
    values.openInPhotoEditor = settings.importIntoLightroom;
    values.isImporting = state.isImporting;
    // Without an audit the copy is blocked by the pending text; once one exists, the summary's
    // exportBlocker() supplies the blocker.
    values.blocker = summary ? summary->exportBlocker() : std::optional<std::string>(copyKeepersAuditPendingText);
    copyControls_->refresh(values);
    // Progress shows while a copy runs, and keeps showing afterwards while a progress value is
    // still held.
    const bool showProgress = state.isImporting || state.importProgress.has_value();
    if (showProgress) copyProgress_->refresh(state.importProgress);
    // isVisibleTo(this) reads the widget's own state even while the screen is hidden; setVisible
    // runs only on a change, sparing layout work on each refresh.
    if (copyProgress_->isVisibleTo(this) != showProgress) copyProgress_->setVisible(showProgress);
    if (state.importSummary) copySummary_->refresh(*state.importSummary, state.showImportCopyDetails);
    // The summary view is shown exactly when the copy state holds a summary.
    if (copySummary_->isVisibleTo(this) != state.importSummary.has_value())
        copySummary_->setVisible(state.importSummary.has_value());
}

// Queues a refresh through the coalescer instead of running it now.
void ReviewExportScreen::requestRefresh() { coalescer_->request(); }

void ReviewExportScreen::refresh() {
    const auto& state = w_.copy.state();
    const auto& bursts = w_.bursts.state();
    back_->setEnabled(!state.isImporting);
    const ImportReviewExportSummary* summary = w_.reviewExport.model().summary();

    caption_->setText(summary ? qs(reviewExportCaption(*summary)) : QString::fromUtf8(reviewExportPreparingText));
    std::optional<ReviewExportStatusLine> line;
    if (summary) {
        grid_->refresh(*summary);
        audit_->refresh(*summary);
        destination_->refresh(*summary, w_.store.settings().importIntoLightroom);
        // The groups left after the filter and search text; the filter box gets both this count
        // and the total.
        const auto shown =
            reviewExportDisplayGroups(summary->groups, bursts.reviewExportFilter, bursts.reviewExportSearchText);
        filter_->refresh(bursts.reviewExportFilter, bursts.reviewExportSearchText, bursts.reviewExportKeeperGroupsExpanded,
                         shown.size(), summary->groups.size());
        line = reviewExportStatusLine(state.importStatus, *summary);
        groupRows_->refresh(summary, shown, bursts.reviewExportKeeperGroupsExpanded,
                            bursts.reviewExportWarningsExpanded, bursts.reviewExportNoKeeperGroupsExpanded);
    } else if (!state.importStatus.empty()) {
        line = ReviewExportStatusLine{state.importStatus, ReviewExportStatusLine::Tone::secondary};
    } else {
        line = ReviewExportStatusLine{reviewExportPreparingText, ReviewExportStatusLine::Tone::secondary};
    }
    // With no audit the group rows are cleared with every panel collapsed.
    if (!summary) groupRows_->refresh(nullptr, {}, false, false, false);
    // The sections need an audit; before the first one only the caption and the status speak.
    for (int row = 0; row < 4; ++row) {
        // Every section row hides until an audit exists; the audit row also hides while audit_ has
        // no messages.
        const bool hidden = !summary || (row == static_cast<int>(ReviewExportRow::auditMessages) && audit_->isEmpty());
        // setRowHidden runs only on a change, since each call makes the view lay its items out
        // again.
        if (list_->isRowHidden(row) != hidden) list_->setRowHidden(row, hidden);
    }

    refreshCopyKeepersViews(summary);
    status_->setVisible(line.has_value());
    if (line) {
        status_->setText(qs(line->text));
        QColor colour = style::secondary(palette());
        if (line->tone == ReviewExportStatusLine::Tone::red) colour = style::colors::red();
        if (line->tone == ReviewExportStatusLine::Tone::orange) colour = style::colors::orange();
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, colour);
        status_->setPalette(palette);
    }

    // A section whose height changed at this width lays the rows out again.
    const int width = std::max(1, list_->viewport()->width() - 2 * rowSpacing);
    const std::array<QWidget*, 4> sections{grid_, audit_, destination_, filter_};
    bool moved = false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const int height = sections[i]->hasHeightForWidth() ? sections[i]->heightForWidth(width)
                                                            : sections[i]->sizeHint().height();
        // rowHeights_ starts at zero, so the first refresh that measures a nonzero section lays
        // the list out again; after that only a changed height does.
        if (height != rowHeights_[i]) {
            rowHeights_[i] = height;
            moved = true;
        }
    }
    if (moved) list_->relayoutRows();
}

}  // namespace kelvora
