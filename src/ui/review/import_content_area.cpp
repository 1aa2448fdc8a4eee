/*
 * Builds the workspace's content column: an optional first-use header with its divider, a main
 * area holding a stacked widget of pages, and the import bar with its divider.
 * ImportContentArea::refresh asks the screen router for the current screen and picks the matching
 * page, filling the single empty-state view with a description when a screen has no content; it
 * then toggles the header, the bar and the footer. A RefreshCoalescer watching the workspace flush
 * drives refresh. The floating SessionFooter is a child of the main area, placed by placeFooter on
 * each refresh and, through this widget's event filter, on main-area resizes and footer layout
 * requests. The opening placeholder posts a queued open call guarded by a generation counter, so
 * hiding it drops any pending call.
 */
#include "ui/review/import_content_area.h"

#include <QEvent>
#include <QResizeEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "ui/kit/opacity_fade.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/review/import_first_use_header.h"
#include "ui/review/session_screens.h"
#include "workspace/guidance/first_use_guide.h"
#include "workspace/onboarding_tour.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/change_flush.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/workspace_model.h"
#include "workspace/guidance/empty_states.h"

namespace kelvora {

namespace {

// The first-use header's actions: the quickstart practice, the tour start
// of the connected guidance, and hiding through the settings store. The
// workspace must outlive the header.
ImportFirstUseHeader::Actions firstUseHeaderActions(const ImportContentWorkspace& w) {
    ImportFirstUseHeader::Actions actions;
    actions.startQuickstart = [&w] { w.guidance.quickstartPractice().startQuickstart(); };
    // guidanceActions is called when the button fires, so the provider is consulted at that moment
    // rather than when the header is built.
    actions.startImportTour = [&w] { w.guidanceActions().startImportTour(std::nullopt, false); };
    actions.hide = [&w] { hideImportFirstUseGuide(w.store); };
    return actions;
}

// An empty widget identified only by its objectName; the default factory's pages are these.
QWidget* placeholder(const char* objectName, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(objectName);
    return widget;
}

// A 1-pixel plain horizontal rule, used under the first-use header and above the import bar.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// Footer geometry read by placeFooter: width capped at 760, kept 14 in from each side and 10 below
// the top of the main area.
constexpr int footerMaximumWidth = 760;
constexpr int footerSideInset = 14;
constexpr int footerTopInset = 10;

}  // namespace

// ------------------------------------------------------------ page factory

QWidget* ImportContentPageFactory::makeReviewExportScreen(QWidget* parent) {
    return placeholder("dovi.import.review-export-screen", parent);
}
QWidget* ImportContentPageFactory::makeBestShotsContent(QWidget* parent) {
    return placeholder("dovi.import.best-shots", parent);
}
QWidget* ImportContentPageFactory::makePhotoGridContent(QWidget* parent) {
    return placeholder("dovi.import.primary-photo-review", parent);
}
QWidget* ImportContentPageFactory::makeImportBar(QWidget* parent) {
    // The minimum height keeps the empty default bar visible in the column.
    auto* bar = placeholder("dovi.import.import-bar", parent);
    bar->setMinimumHeight(36);
    return bar;
}
// Returning null makes the content area build its own ImportFirstUseHeader over the workspace.
QWidget* ImportContentPageFactory::makeFirstUseHeader(QWidget*) { return nullptr; }
bool ImportContentPageFactory::shouldShowFirstUseHeader(const WorkspaceModel& model, const GuidanceState& guidance) const {
    // The Review & Export rule is not applied here; refresh applies it on top of this result.
    return shouldShowImportCullFirstUseHeader(guidance, model.positionState(), model.store().settings());
}

// ------------------------------------------------------------ footer

SessionFooter::SessionFooter(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.import.session-footer");
    // Mouse events pass through the floating card to the page beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 7, 14, 7);
    column->setSpacing(6);

    // Placeholder scan strip: a caption label taking the spare width, next to a fixed 160-wide
    // bar.
    scanStrip_ = new QWidget(this);
    scanStrip_->setObjectName("dovi.import.scan-progress-strip");
    auto* scanRow = new QHBoxLayout(scanStrip_);
    scanRow->setContentsMargins(0, 0, 0, 0);
    scanRow->setSpacing(8);
    scanText_ = new PlainLabel({}, scanStrip_);
    scanText_->setFont(style::font(style::TextStyle::caption));
    scanBar_ = new QProgressBar(scanStrip_);
    scanBar_->setTextVisible(false);
    scanBar_->setFixedWidth(160);
    scanRow->addWidget(scanText_, 1);
    scanRow->addWidget(scanBar_);
    column->addWidget(scanStrip_);

    backgroundStrip_ = new QWidget(this);
    backgroundStrip_->setObjectName("dovi.import.background-tasks-strip");
    auto* backgroundRow = new QHBoxLayout(backgroundStrip_);
    backgroundRow->setContentsMargins(0, 0, 0, 0);
    backgroundText_ = new PlainLabel({}, backgroundStrip_);
    backgroundText_->setFont(style::font(style::TextStyle::caption));
    backgroundRow->addWidget(backgroundText_, 1);
    column->addWidget(backgroundStrip_);
    // fade_ is null until this line, so setVisible falls back to QWidget's own behaviour before it
    // exists.
    fade_ = std::make_unique<OpacityFade>(*this);
}

SessionFooter::~SessionFooter() = default;

void SessionFooter::setVisible(bool visible) {
    // Showing and hiding go through the fade so the card animates; without a fade the change is
    // immediate.
    if (fade_) {
        fade_->setVisible(visible);
    } else {
        QWidget::setVisible(visible);
    }
}

void SessionFooter::refresh(const WorkspaceModel& model) {
    auto& scanner = model.scanner();
    const bool scanning = scanner.isScanning();
    // Strip visibility always follows the scanner. The texts and the bar below are written only
    // while the footer still has its own placeholder strips, because setStrips clears those
    // pointers.
    scanStrip_->setVisible(scanning);
    if (scanning && hasPlaceholderStrips_) {
        scanText_->setText(QString::fromStdString(scanner.status()));
        // The scan's total is unknown while it runs: an indeterminate bar.
        scanBar_->setRange(0, 0);
        const auto& progress = scanner.scanProgress();
        // The tooltip is set only once a photo has been found; for example, found 12 gives "12
        // photos found so far", while zero clears it.
        scanBar_->setToolTip(progress.found > 0 ? tr("%1 photos found so far").arg(progress.found) : QString());
    }
    const bool background = model.hasBackgroundTasks();
    backgroundStrip_->setVisible(background);
    // After setStrips, the supplied strips fill in their own content; here only their visibility
    // is decided.
    if (!hasPlaceholderStrips_) return;
    if (background) {
        const auto& preview = scanner.previewProgress();
        const auto& ai = scanner.aiProgress();
        QString text;
        // For example, AI at 3 of 10 and previews at 5 of 20 give "AI analysis 3/10 · RAW previews
        // 5/20". When neither has a positive total, the generic text is used.
        if (ai.isActive && ai.total > 0) text = tr("AI analysis %1/%2").arg(ai.processed).arg(ai.total);
        if (preview.isActive && preview.total > 0) {
            if (!text.isEmpty()) text += QStringLiteral(" · ");
            text += tr("RAW previews %1/%2").arg(preview.ready).arg(preview.total);
        }
        backgroundText_->setText(text.isEmpty() ? tr("Background tasks running") : text);
    }
}

void SessionFooter::setStrips(QWidget* scanStrip, QWidget* backgroundStrip) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Each new strip takes the old strip's index in the column and its visibility relative to the
    // footer, so the card keeps its order and state. The old strip and its children are deleted.
    const auto replace = [&](QWidget*& slot, QWidget* strip) {
        const int index = column->indexOf(slot);
        const bool visible = slot->isVisibleTo(this);
        delete slot;
        slot = strip;
        column->insertWidget(index, strip);
        strip->setVisible(visible);
    };
    replace(scanStrip_, scanStrip);
    replace(backgroundStrip_, backgroundStrip);
    // These pointed into the deleted placeholder strips. Clearing them together with the flag
    // keeps refresh from writing to them.
    scanText_ = nullptr;
    scanBar_ = nullptr;
    backgroundText_ = nullptr;
    hasPlaceholderStrips_ = false;
}

void SessionFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is inset by 1 on three sides and by 4 at the bottom, which leaves room for the
    // shadow drawn 3 lower.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -4);
    // Shadow: black at 28 %, 3 down, softened by a few widening passes.
    for (int i = 0; i < 4; ++i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, 3).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 10, 10);
        painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * 0.28 / 4)));
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    // The card uses the window colour at 94 % opacity, outlined by a 1-pixel white pen at alpha
    // int(255*0.12) = 30.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94);
    painter.fillPath(shape, material);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.12)), 1));
    painter.drawPath(shape);
}

// ------------------------------------------------------------ opening placeholder

PrimaryPhotoReviewOpeningPlaceholder::PrimaryPhotoReviewOpeningPlaceholder(const ImportContentWorkspace& workspace,
                                                                           QWidget* parent)
    : QWidget(parent), w_(workspace) {
    setObjectName("dovi.import.primary-photo-review-opening");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    // An indeterminate 160-wide bar, held between two equal stretches so it sits centred
    // vertically.
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    layout->addStretch(1);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void PrimaryPhotoReviewOpeningPlaceholder::refresh() {
    // This does nothing while the placeholder is hidden, or when the task identifier matches the
    // one already posted. Otherwise it records the identifier and posts exactly one open call.
    if (!isVisible()) return;
    const std::string taskID = w_.guidance.primaryPhotoReviewOpeningTaskID();
    if (hasRunningTask_ && taskID == runningTaskID_) return;
    runningTaskID_ = taskID;
    hasRunningTask_ = true;
    // Bumping the generation invalidates any call posted earlier. For example, a call posted at 3
    // followed by a hide (generation 4) finds 3 ≠ 4 and returns.
    const std::uint64_t generation = ++generation_;
    // The call is queued, so the open runs on a later event-loop turn, outside the refresh that
    // chose this page.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != generation_) return;
            ++runs_;
            // A set open action replaces the workspace's open call, and runs_ counts either one.
            if (openAction_) {
                openAction_();
                return;
            }
            w_.openPrimaryPhotoReview();
        },
        Qt::QueuedConnection);
}

void PrimaryPhotoReviewOpeningPlaceholder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding cancels the pending call and forgets the task, so showing the placeholder again with
    // the same identifier posts a new open.
    ++generation_;
    hasRunningTask_ = false;
}

void PrimaryPhotoReviewOpeningPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The width is reported before refresh, so the open call that follows sees the current
    // viewport width.
    w_.photoReviewSurface().updateGridViewportWidth(width());
    refresh();
}

void PrimaryPhotoReviewOpeningPlaceholder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // This runs only while visible, so resizes of a hidden page do not overwrite the recorded
    // width.
    if (isVisible()) w_.photoReviewSurface().updateGridViewportWidth(event->size().width());
}

// ------------------------------------------------------------ content area

ImportContentArea::ImportContentArea(ImportContentWorkspace workspace, std::unique_ptr<ImportContentPageFactory> factory,
                                     QWidget* parent)
    : QWidget(parent), w_(std::move(workspace)), factory_(std::move(factory)) {
    setObjectName("dovi.import.content");
    // A null factory falls back to the default factory, which builds placeholder widgets.
    if (!factory_) factory_ = std::make_unique<ImportContentPageFactory>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = factory_->makeFirstUseHeader(this);
    // When the factory gives no header, the workspace's own ImportFirstUseHeader is built. Its
    // actions hold references into w_, which lives as long as this area.
    if (!header_) header_ = new ImportFirstUseHeader(firstUseHeaderActions(w_), this);
    if (header_) {
        headerDivider_ = divider(this);
        column->addWidget(header_);
        column->addWidget(headerDivider_);
    }

    main_ = new QWidget(this);
    main_->setObjectName("dovi.import.main-area");
    auto* mainLayout = new QVBoxLayout(main_);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(main_);
    stack_->setObjectName("dovi.import.main-content");
    mainLayout->addWidget(stack_);
    column->addWidget(main_, 1);

    reviewExport_ = factory_->makeReviewExportScreen(stack_);
    discovery_ = new SessionDiscoveryScreen(stack_);
    selection_ = new SessionSelectionScreen(w_.sessions, stack_);
    emptyState_ = new ImportEmptyStateView(stack_);
    bestShots_ = factory_->makeBestShotsContent(stack_);
    photoGrid_ = factory_->makePhotoGridContent(stack_);
    opening_ = new PrimaryPhotoReviewOpeningPlaceholder(w_, stack_);
    // All seven pages live in the stack for the area's lifetime. refresh selects a page by its
    // widget, not by its index.
    for (QWidget* page : {reviewExport_, static_cast<QWidget*>(discovery_), static_cast<QWidget*>(selection_),
                          static_cast<QWidget*>(emptyState_), bestShots_, photoGrid_, static_cast<QWidget*>(opening_)}) {
        stack_->addWidget(page);
    }

    // Routes each empty-state button to the workspace. The two source actions go through the
    // discovery flow's hooks, the filter and burst resets go to the guidance slice, and the burst
    // photo filter goes to the Photo Review surface, which is made on first use.
    emptyState_->onAction = [this](ImportEmptyStateAction action) {
        auto& flow = w_.sessions.discovery();
        switch (action) {
        case ImportEmptyStateAction::chooseSource: flow.hooks().chooseSource(); break;
        case ImportEmptyStateAction::scanCurrentSource: flow.hooks().scanCurrentSource(); break;
        case ImportEmptyStateAction::fullFilterReset: w_.guidance.resetAllFilters(); break;
        case ImportEmptyStateAction::filterReset: w_.guidance.resetPhotoFilter(); break;
        case ImportEmptyStateAction::galleryReset: w_.guidance.resetGalleryMode(); break;
        case ImportEmptyStateAction::dateReset: w_.guidance.resetDateFilter(); break;
        case ImportEmptyStateAction::clearBurstQualityFiltersForPhotoReview:
            w_.guidance.clearBurstQualityFiltersForPhotoReview();
            break;
        case ImportEmptyStateAction::showAllBurstsInBestShots: w_.guidance.showAllBurstsInBestShots(); break;
        case ImportEmptyStateAction::clearBurstPhotoFilter: w_.photoReviewSurface().clearBurstPhotoFilter(); break;
        }
    };

    // Over the main area, above the page; it never takes the mouse.
    footer_ = new SessionFooter(main_);
    // The footer starts hidden; refresh decides when it shows. The filters let placeFooter follow
    // main-area resizes and footer relayouts.
    footer_->hide();
    main_->installEventFilter(this);
    footer_->installEventFilter(this);

    barDivider_ = divider(this);
    importBar_ = factory_->makeImportBar(this);
    column->addWidget(barDivider_);
    column->addWidget(importBar_);

    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    // Each flush's changed signal requests one coalesced refresh. The direct call below shows the
    // first page before any flush arrives.
    coalescer_->watch(&w_.flush, &WorkspaceChangeFlush::changed);
    refresh();
}

ImportContentArea::~ImportContentArea() = default;

void ImportContentArea::requestRefresh() { coalescer_->request(); }

void ImportContentArea::registerTourTargets(TourTargetRegistry& registry) {
    registry.registerTarget(QStringLiteral("sessionSelection"), selection_->list());
    // The source notice is registered only when the header is the workspace's own
    // ImportFirstUseHeader; a factory-made header offers no such target.
    if (auto* guide = dynamic_cast<ImportFirstUseHeader*>(header_)) {
        const std::string_view safety = toString(ImportOnboardingTourTarget::safetyStrip);
        registry.registerTarget(QString::fromLatin1(safety.data(), static_cast<qsizetype>(safety.size())),
                                guide->sourceNotice());
    }
}

QWidget* ImportContentArea::currentPage() const { return stack_->currentWidget(); }

void ImportContentArea::refresh() {
    const auto& model = w_.model;
    const auto& sessions = w_.sessions.state();
    screen_ = routeScreen(model, sessions);

    QWidget* page = nullptr;
    // Every empty screen reuses the same view; only its description changes.
    const auto showEmpty = [&](const ImportEmptyStateDescription& description) {
        emptyState_->setDescription(description);
        page = emptyState_;
    };
    // Shared by the Photo Review screen and by Best Shots with an opened burst that does not show
    // its grid.
    const auto photoReviewContent = [&] {
        switch (routePhotoReviewContent(model)) {
        case PhotoReviewContentScreen::openingPlaceholder: page = opening_; break;
        case PhotoReviewContentScreen::gridEmptyState: showEmpty(ImportEmptyStates::photoGridEmpty(w_.model.bursts().state().filter)); break;
        case PhotoReviewContentScreen::photoGrid: page = photoGrid_; break;
        }
    };
    switch (screen_) {
    case WorkspaceScreen::reviewExport: page = reviewExport_; break;
    case WorkspaceScreen::sessionDiscovery: page = discovery_; break;
    case WorkspaceScreen::sessionSelection: page = selection_; break;
    case WorkspaceScreen::noPhotos: showEmpty(ImportEmptyStates::noPhotos(model)); break;
    case WorkspaceScreen::bestShotsScanning: showEmpty(ImportEmptyStates::bestShotsScanning()); break;
    case WorkspaceScreen::bestShotsWithOpenedBurst:
        // With an opened burst, Best Shots shows its grid when bestShotsWorkspaceShowsGrid holds;
        // otherwise it shows that burst's Photo Review content.
        if (bestShotsWorkspaceShowsGrid(model)) {
            page = bestShots_;
        } else {
            photoReviewContent();
        }
        break;
    case WorkspaceScreen::bestShotsGrid: page = bestShots_; break;
    case WorkspaceScreen::bestShotsEmpty: showEmpty(ImportEmptyStates::bestShotsEmpty(model)); break;
    case WorkspaceScreen::noDateMatches: showEmpty(ImportEmptyStates::noDateMatches()); break;
    case WorkspaceScreen::photoReviewContent: photoReviewContent(); break;
    case WorkspaceScreen::primaryPhotoReviewOpening: page = opening_; break;
    case WorkspaceScreen::primaryPhotoReviewEmpty: showEmpty(ImportEmptyStates::primaryPhotoReviewEmpty(model)); break;
    }
    if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);
    // The selection screen is also refreshed whenever the sessions hold an import selection
    // result, even while another page is current.
    if (page == selection_ || sessions.importSessionSelectionResult) selection_->refresh();
    // This runs after the page switch, so the placeholder is visible when it checks. While the
    // area itself is not yet shown, isVisible is false and the placeholder's showEvent posts the
    // open instead.
    if (page == opening_) opening_->refresh();

    // The Review & Export screen hides the header, both dividers' neighbours, and the import bar.
    const bool reviewExport = w_.model.bursts().state().showReviewExportScreen;
    if (header_) {
        const bool showHeader = !reviewExport && factory_->shouldShowFirstUseHeader(model, w_.guidance.state());
        header_->setVisible(showHeader);
        headerDivider_->setVisible(showHeader);
    }
    barDivider_->setVisible(!reviewExport);
    importBar_->setVisible(!reviewExport);

    const bool showFooter = showsSessionFooter(model);
    // The footer is refilled and placed before it is shown, so it fades in at its final size and
    // position. raise keeps it above the stack, which was added to the main area earlier.
    if (showFooter) {
        footer_->refresh(model);
        placeFooter();
        footer_->raise();
    }
    footer_->setVisible(showFooter);
}

void ImportContentArea::placeFooter() {
    // Worked examples: a main width of 1000 gives available 972, width 760 and x = 120. A width of
    // 500 gives available 472, width 472 and x = 14. A width below 28 gives width 0.
    const int available = std::max(0, main_->width() - 2 * footerSideInset);
    const int width = std::min(footerMaximumWidth, available);
    // The background tasks strip wraps its chips: its height follows the width.
    const int height =
        footer_->hasHeightForWidth() ? footer_->heightForWidth(width) : footer_->sizeHint().height();
    footer_->setGeometry((main_->width() - width) / 2, footerTopInset, width, height);
}

bool ImportContentArea::eventFilter(QObject* watched, QEvent* event) {
    // The footer is a free child of the main area, not part of a layout, so it is repositioned
    // here by hand.
    if (watched == main_ && event->type() == QEvent::Resize) placeFooter();
    // A strip that grew or shrank (a chip came or went) asks for a new layout.
    if (watched == footer_ && event->type() == QEvent::LayoutRequest && footer_->fade().isShowing()) placeFooter();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvora
