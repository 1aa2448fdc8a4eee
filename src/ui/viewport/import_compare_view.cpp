/*
 * Shows a CompareSession's photos as a header over a row of panes, and sends what the user does
 * back to that session. `setSession` swaps the session's connection, rebuilds one
 * CachedPhotoViewport and one Badge per photo, then refreshes. Later `changed` signals from the
 * session go through the RefreshCoalescer before `refresh` runs. `refresh` first reports every
 * pane's photo to the crop source under the "compare" view key, and only then updates each pane
 * and its badge, so the focus reports' crop requests find their rows. Each pane's signals carry
 * its index back to the session, and keys go first to the window-local monitor and then to
 * `keyPressEvent`.
 */
#include "ui/viewport/import_compare_view.h"

#include <algorithm>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/viewport/compare_focus_evidence.h"
#include "workspace/compare/compare_session.h"
#include "workspace/eye_check_crop_source.h"

namespace kelvora {

namespace {

// The one key under which this view reports its panes' photos to the crop source; `rebuildPanes`
// and the destructor withdraw them under the same key.
const QString cropViewKey = QStringLiteral("compare");
// The badge's offset in pixels from each pane's top-left corner, the same on both axes.
constexpr int badgeInset = 12;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The fixed square size matters because `setSymbol` draws the icon at the label's width.
QLabel* symbolLabel(QWidget* parent, int size) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    return label;
}

// Reads the label's current width and device pixel ratio, so the label must already have its final
// size, as `symbolLabel` gives it.
void setSymbol(QLabel* label, const QString& symbol, const QColor& colour) {
    label->setPixmap(iconPixmap(symbol, label->width(), label->devicePixelRatioF(), colour));
}

// The button takes no keyboard focus, so clicking it leaves focus on the view's strong-focus
// surface, whose `keyPressEvent` feeds the session. An empty `help` leaves the button without a
// tooltip.
QToolButton* headerButton(QWidget* parent, const QString& text, const QString& symbol, const QString& help,
                          const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(style::font(style::TextStyle::body));
    if (!help.isEmpty()) button->setToolTip(help);
    // Flat, and readable on the dark header when hovered or pressed.
    button->setStyleSheet(QStringLiteral(
        "QToolButton { color: #ececec; border: none; border-radius: 5px; padding: 3px 6px; background: transparent; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 34); }"
        "QToolButton:pressed { background: rgba(255, 255, 255, 60); }"));
    return button;
}

}  // namespace

// The corner badge: a translucent black card with the photo's texts.
class ImportCompareView::Badge final : public QWidget {
public:
    // The card is built top to bottom as slot title, file name elided in the middle, a row of five
    // stars and the picked mark, the AI line, and the focus report. The crop source is handed on
    // to the report.
    Badge(EyeCheckCropSource& crops, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);
        slot_ = new QLabel(this);
        slot_->setFont(style::font(style::TextStyle::caption, QFont::Bold));
        column->addWidget(slot_);
        file_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
        file_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
        column->addWidget(file_);

        auto* ratingRow = new QWidget(this);
        auto* stars = new QHBoxLayout(ratingRow);
        stars->setContentsMargins(0, 0, 0, 0);
        stars->setSpacing(3);
        // Binding `auto*&` to the array slot makes the assignment fill `stars_` itself rather than
        // a copy.
        for (auto*& star : stars_) {
            star = symbolLabel(ratingRow, 11);
            stars->addWidget(star);
        }
        picked_ = symbolLabel(ratingRow, 11);
        stars->addWidget(picked_);
        stars->addStretch(1);
        column->addWidget(ratingRow);

        ai_ = new QWidget(this);
        auto* line = new QHBoxLayout(ai_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        aiSymbol_ = symbolLabel(ai_, 11);
        line->addWidget(aiSymbol_);
        // One line of texts, elided at the card's edge rather than clipped.
        aiText_ = new ElidedLabel(QString(), Qt::ElideRight, ai_);
        aiText_->setFont(style::font(style::TextStyle::caption2, QFont::DemiBold));
        line->addWidget(aiText_, 1);
        column->addWidget(ai_);

        evidence_ = new CompareFocusEvidence(crops, this);
        column->addWidget(evidence_);
    }

    // Fills every row from the session's badge values and hands the photo and its analysis to the
    // focus report, then sizes the card. The badge is a free child of its pane and sits in no
    // layout, so it must resize itself.
    void setContent(const CompareBadge& badge, const ImportMediaItem& item,
                    const std::optional<ImportAIAnalysis>& analysis, bool compact, int maximumWidth) {
        const QPalette& look = palette();
        const QColor secondary = style::secondary(look);
        slot_->setText(qs(badge.slotTitle));
        QPalette slotLook = slot_->palette();
        slotLook.setColor(QPalette::WindowText, secondary);
        slot_->setPalette(slotLook);
        file_->setFullText(qs(badge.fileName));
        // Star n is filled when the rating is at least n. A rating of 3 fills stars 1 to 3 in
        // yellow and leaves 4 and 5 as outlines in the secondary colour; a rating of 0 leaves all
        // five as outlines.
        for (int n = 1; n <= 5; ++n) {
            const bool filled = badge.rating >= n;
            setSymbol(stars_[n - 1], filled ? QStringLiteral("star.fill") : QStringLiteral("star"),
                      filled ? style::colors::yellow() : secondary);
        }
        picked_->setVisible(badge.isPicked);
        if (badge.isPicked) setSymbol(picked_, QStringLiteral("checkmark.circle.fill"), style::colors::green());

        // With no AI line the row is only hidden; its old texts and tooltip stay but are not
        // shown.
        ai_->setVisible(badge.aiLine.has_value());
        if (const auto& line = badge.aiLine) {
            const QColor colour = style::color(line->color, look);
            setSymbol(aiSymbol_, line->isTopSuggestion ? QStringLiteral("sparkles") : QStringLiteral("brain.head.profile"),
                      colour);
            // The parts are joined in this order with two spaces between them: title, technical
            // score, then the rank and the confidence when they are present.
            QStringList texts{qs(line->title), qs(line->technicalScoreTitle)};
            if (line->rankTitle) texts << qs(*line->rankTitle);
            if (line->confidenceTitle) texts << qs(*line->confidenceTitle);
            aiText_->setFullText(texts.join(QStringLiteral("  ")));
            QPalette textLook = aiText_->palette();
            textLook.setColor(QPalette::WindowText, colour);
            aiText_->setPalette(textLook);
            setPlainToolTip(ai_, qs(line->help));
        }
        evidence_->setInputs(item, analysis, compact);
        // The focus report's pills never clip: with a wide font they may
        // need a little more than the card's usual width.
        const int width = std::max(maximumWidth, evidence_->sizeHint().width() + 16);
        setMaximumWidth(width);
        file_->setMaximumWidth(width - 16);
        // The AI text loses another 16 pixels: the 11-pixel symbol plus the 5-pixel spacing beside
        // it.
        aiText_->setMaximumWidth(width - 16 - 16);
        // Activating the layout now makes `sizeHint` reflect the new texts before the resize, not
        // on a later layout pass.
        layout()->activate();
        const QSize hint = sizeHint();
        // Never wider than the width just set; the height follows the content.
        resize(std::min(hint.width(), width), hint.height());
    }

    CompareFocusEvidence* evidence() const { return evidence_; }
    std::function<void()> onPress;

protected:
    // The widget background is translucent, so this rounded card at alpha 140 is all that is drawn
    // behind the labels.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(card, QColor(0, 0, 0, 140));
    }
    // Accepting the press keeps it from passing on to the pane beneath, so a click on the badge
    // only makes its pane active.
    void mousePressEvent(QMouseEvent* event) override {
        if (onPress) onPress();
        event->accept();
    }

private:
    QLabel* slot_;
    ElidedLabel* file_;
    std::array<QLabel*, 5> stars_{};
    QLabel* picked_;
    QWidget* ai_;
    QLabel* aiSymbol_;
    ElidedLabel* aiText_;
    CompareFocusEvidence* evidence_;
};

// Without an injected source, the view makes its own. That source's row lookup scans the session's
// current panes for the photo id and returns the item with its analysis. It returns nothing when
// there is no session or no pane matches.
ImportCompareView::ImportCompareView(CachedPaneImages::Environment panes, EyeCheckCropSource* crops, QWidget* parent)
    : QWidget(parent), paneEnvironment_(std::move(panes)) {
    if (!crops) {
        ownCrops_ = std::make_unique<EyeCheckCropSource>(
            [this](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
                if (!session_) return std::nullopt;
                for (std::size_t i = 0; i < session_->photoCount(); ++i) {
                    const ImportMediaItem item = session_->paneItem(i);
                    if (item.id == id) return EyeCheckCropSource::Row{item, session_->analysis(item)};
                }
                return std::nullopt;
            });
        crops = ownCrops_.get();
    }
    crops_ = crops;

    // Black window with light text. The header and the badges read their colours from this
    // palette.
    setObjectName(QStringLiteral("dovi.import.compare.surface"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::black);
    look.setColor(QPalette::WindowText, QColor(236, 236, 236));
    look.setColor(QPalette::ButtonText, QColor(236, 236, 236));
    look.setColor(QPalette::Text, QColor(236, 236, 236));
    setPalette(look);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("dovi.import.compare.header"));
    header_->setAutoFillBackground(true);
    QPalette headerLook = header_->palette();
    // A flat translucent fill stands in for the blurred material.
    headerLook.setColor(QPalette::Window, QColor(38, 38, 42, 235));
    header_->setPalette(headerLook);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto* titleBox = new QHBoxLayout;
    titleBox->setSpacing(6);
    titleIcon_ = symbolLabel(header_, 16);
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("dovi.import.compare.title"));
    title_->setFont(style::font(style::TextStyle::headline));
    titleBox->addWidget(titleIcon_);
    titleBox->addWidget(title_);
    row->addLayout(titleBox);
    activeTitle_ = new QLabel(header_);
    activeTitle_->setObjectName(QStringLiteral("dovi.import.compare.active"));
    activeTitle_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    QPalette activeLook = activeTitle_->palette();
    activeLook.setColor(QPalette::WindowText, style::secondary(look));
    activeTitle_->setPalette(activeLook);
    row->addWidget(activeTitle_);
    row->addStretch(1);

    // The three Pick buttons are made even when the session has two photos; `refresh` hides the
    // extra one.
    const char* letters[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < pickButtons_.size(); ++i) {
        const QString letter = QString::fromLatin1(letters[i]);
        pickButtons_[i] = headerButton(header_, QStringLiteral("Pick ") + letter, QStringLiteral("checkmark.circle"),
                                       QStringLiteral("Mark photo %1 as picked").arg(letter),
                                       QStringLiteral("dovi.import.compare.pick-") + letter.toLower());
        // `i` is captured by value so each button picks its own slot.
        connect(pickButtons_[i], &QToolButton::clicked, this, [this, i] {
            if (session_) session_->pick(static_cast<std::int64_t>(i));
        });
        row->addWidget(pickButtons_[i]);
    }
    auto* fit = headerButton(header_, QStringLiteral("Fit"), QStringLiteral("arrow.up.left.and.down.right.magnifyingglass"),
                             {}, QStringLiteral("dovi.import.compare.fit"));
    connect(fit, &QToolButton::clicked, this, [this] {
        if (session_) session_->fitAllPanes();
    });
    auto* focus = headerButton(header_, QStringLiteral("Focus"), QStringLiteral("scope"),
                               QStringLiteral("Cycle all compare panes through subject, then head or eye detail."),
                               QStringLiteral("dovi.import.compare.focus"));
    connect(focus, &QToolButton::clicked, this, [this] {
        if (session_) session_->focusComparePanes();
    });
    auto* hundred = headerButton(header_, QStringLiteral("100%"), QStringLiteral("plus.magnifyingglass"), {},
                                 QStringLiteral("dovi.import.compare.100"));
    connect(hundred, &QToolButton::clicked, this, [this] {
        if (session_) session_->showAllAtHundred();
    });
    auto* close = headerButton(header_, QStringLiteral("Close"), QStringLiteral("xmark"), {},
                               QStringLiteral("dovi.import.compare.close"));
    connect(close, &QToolButton::clicked, this, [this] {
        // The session may be dropped by the close.
        if (session_) session_->close();
    });
    for (QToolButton* button : {fit, focus, hundred, close}) row->addWidget(button);
    outer->addWidget(header_);

    paneRow_ = new QWidget(this);
    paneLayout_ = new QHBoxLayout(paneRow_);
    paneLayout_->setContentsMargins(0, 0, 0, 0);
    paneLayout_->setSpacing(1);
    outer->addWidget(paneRow_, 1);

    // Keys reach `handleKey` through this monitor before any window shortcut can act on them.
    keyMonitor_ = new LocalKeyEventMonitor(this, true, false, [this](QKeyEvent& event) { return handleKey(event); });
    // The keys the view acts on are kept from window shortcuts.
    keyMonitor_->setClaimsKey([this](QKeyEvent& event) {
        return session_ && isVisible() && session_->consumesKey(doviKey(event), modifierFlags(doviKeyModifiers(event)));
    });
    // Many `changed` signals in a row collapse into fewer `refresh` calls through this coalescer.
    refresher_ = new RefreshCoalescer(this, [this] { refresh(); });
}

// After this, the crop source drops any request for the photos this view reported.
ImportCompareView::~ImportCompareView() {
    crops_->removeView(cropViewKey);
}

CachedPhotoViewport* ImportCompareView::pane(std::size_t index) const {
    return index < panes_.size() ? panes_[index].viewport : nullptr;
}

QWidget* ImportCompareView::badge(std::size_t index) const {
    return index < panes_.size() ? panes_[index].badge : nullptr;
}

// Setting the same session again does nothing, so the panes are not torn down. Otherwise the old
// session's connections are cut before the pointer changes, so a late signal from the old session
// cannot trigger a refresh.
void ImportCompareView::setSession(CompareSession* session) {
    if (session_ == session) return;
    for (const auto& connection : sessionConnections_) disconnect(connection);
    sessionConnections_.clear();
    session_ = session;
    if (session_) {
        // The session's `changed` signal goes through the coalescer instead of calling `refresh`
        // directly.
        sessionConnections_ = {connect(session_, &CompareSession::changed, refresher_, &RefreshCoalescer::request)};
    }
    // After a swap the panes are rebuilt and refreshed at once, not coalesced, so they match the
    // new session right away.
    rebuildPanes();
    refresh();
}

// Deleting a viewport also deletes its badge, because the badge is the viewport's child. The pane
// count is fixed at the session's photo count at this moment, and `refreshPane` relies on it.
void ImportCompareView::rebuildPanes() {
    for (Pane& pane : panes_) delete pane.viewport;
    panes_.clear();
    // Withdraws the old rows until the next `refresh` reports the new panes.
    crops_->removeView(cropViewKey);
    if (!session_) return;
    for (std::size_t i = 0; i < session_->photoCount(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        Pane pane;
        pane.viewport = new CachedPhotoViewport(paneEnvironment_, paneRow_);
        pane.viewport->setObjectName(QStringLiteral("dovi.import.compare.pane-") +
                                     qs(CompareSession::slotTitle(index)).toLower());
        pane.badge = new Badge(*crops_, pane.viewport);
        pane.badge->move(badgeInset, badgeInset);
        // Each pane's lambdas capture its own index, so all the signals from this pane address the
        // same slot in the session.
        pane.badge->onPress = [this, index] {
            if (session_) session_->setActiveIndex(index);
        };
        CachedPhotoViewport* viewport = pane.viewport;
        connect(viewport, &CachedPhotoViewport::transformChanged, this, [this, index](const PhotoViewportTransform& t) {
            if (session_) session_->setTransform(index, t);
        });
        connect(viewport, &CachedPhotoViewport::commandConsumed, this, [this, index](const Uuid& id) {
            if (session_) session_->commandConsumed(index, id);
        });
        connect(viewport, &CachedPhotoViewport::snapshotChanged, this,
                [this, index](const std::optional<PhotoViewportSnapshot>& snapshot) {
                    if (session_) session_->setViewportSnapshot(snapshot, index);
                });
        connect(viewport, &CachedPhotoViewport::activated, this, [this, index] {
            if (session_) session_->setActiveIndex(index);
        });
        // `i` is captured as a `size_t` because `notePaneImage` takes the pane's position in
        // `panes_`.
        connect(&viewport->images(), &CachedPaneImages::changed, this, [this, i] { notePaneImage(i); });
        paneLayout_->addWidget(viewport, 1);
        panes_.push_back(pane);
    }
}

// Only reports when a full image has loaded. For example, a 6000×4000 full image is sent as
// {6000.0, 4000.0} along with the pane item's id.
void ImportCompareView::notePaneImage(std::size_t index) {
    // The index is checked because the signal can arrive while the pane list differs from the one
    // it was connected for.
    if (!session_ || index >= panes_.size()) return;
    const CachedPaneImages& images = panes_[index].viewport->images();
    if (const auto full = images.currentFullImage()) {
        session_->setPaneImageSize(static_cast<std::int64_t>(index), images.item().id,
                                   {static_cast<double>(full->width()), static_cast<double>(full->height())});
    }
}

// Without a session the widgets keep whatever they last showed.
void ImportCompareView::refresh() {
    if (!session_) return;
    const CompareSession& session = *session_;
    setSymbol(titleIcon_, qs(session.headerSymbol()), palette().color(QPalette::WindowText));
    title_->setText(qs(session.headerTitle()));
    activeTitle_->setText(qs(session.activeTitle()));
    // With two photos only Pick A and Pick B stay visible.
    for (std::size_t i = 0; i < pickButtons_.size(); ++i) pickButtons_[i]->setVisible(i < session.photoCount());

    // The focus reports ask for crops only of photos the view reports.
    std::vector<std::filesystem::path> ids;
    for (std::size_t i = 0; i < panes_.size(); ++i) ids.push_back(session.paneItem(i).id);
    // This must come before `refreshPane`: each badge's `setInputs` can send a crop request, and a
    // request for an unreported photo is dropped.
    crops_->setVisibleRows(cropViewKey, ids);
    for (std::size_t i = 0; i < panes_.size(); ++i) refreshPane(i);
}

// Requires a session and an index below `panes_.size()`; only `refresh` calls it, after checking
// both.
void ImportCompareView::refreshPane(std::size_t index) {
    const CompareSession& session = *session_;
    const auto i = static_cast<std::int64_t>(index);
    const ImportMediaItem item = session.paneItem(index);
    CachedPhotoViewport* viewport = panes_[index].viewport;
    viewport->setItem(item);
    viewport->setActive(session.activeIndex() == i);
    viewport->setTransform(session.transform(i));
    viewport->setCommand(session.command(i));
    panes_[index].badge->setContent(session.badge(index), item, session.analysis(item), session.compactEvidence(),
                                    session.badgeMaximumWidth());
    // Raised so the badge stays above whatever else the viewport holds.
    panes_[index].badge->raise();
}

// Returns false when there is no session or the view is hidden, so the key passes on to the rest
// of the window.
bool ImportCompareView::handleKey(QKeyEvent& event) {
    if (!session_ || !isVisible()) return false;
    // The session may be dropped by a close; nothing of it is used afterwards.
    return session_->handleCompareKey(doviKey(event), modifierFlags(doviKeyModifiers(event)));
}

// Keys the monitor let through and that reach this focused surface go to the session's fallback;
// keys it does not handle go to the base class.
void ImportCompareView::keyPressEvent(QKeyEvent* event) {
    if (session_ && session_->handleFocusedKey(doviKey(*event))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kelvora
