#include "ui/app/content_view.h"

#include <algorithm>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "base/work_pools.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {
constexpr int cardPadding = 22;
constexpr int columnSpacing = 14;
constexpr int minimumColumnWidth = 250;
constexpr int maximumColumnWidth = 390;
}  // namespace

QSize shortcutHelpCardSize(QSize area) {
    return {std::min(std::max(area.width() - 48, 320), 860), std::min(std::max(area.height() - 48, 320), 620)};
}

int shortcutHelpColumnCount(int cardWidth) {
    const int inner = cardWidth - 2 * cardPadding;
    return std::max(1, (inner + columnSpacing) / (minimumColumnWidth + columnSpacing));
}

ShortcutHelpOverlay::ShortcutHelpOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("kelvora.shortcutHelpOverlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ShortcutHelpOverlay::setSections(std::vector<ShortcutHelpSection> sections) {
    sections_ = std::move(sections);
    update();
}

QRect ShortcutHelpOverlay::cardRect() const {
    const QSize card = shortcutHelpCardSize(size());
    return QRect(QPoint((width() - card.width()) / 2, (height() - card.height()) / 2), card);
}

void ShortcutHelpOverlay::setAppearance(double appearance) {
    appearance_ = std::clamp(appearance, 0.0, 1.0);
    update();
}

void ShortcutHelpOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Entering and leaving, everything fades and the card scales from 0.98
    // about the centre.
    painter.setOpacity(appearance_);
    painter.fillRect(rect(), QColor(0, 0, 0, 71));  // black at 0.28

    const QRect card = cardRect();
    const double scale = 0.98 + 0.02 * appearance_;
    const QPointF centre = QRectF(card).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94);
    painter.fillPath(outline, material);
    painter.setPen(QPen(QColor(255, 255, 255, 41), 1));  // white at 0.16
    painter.drawPath(outline);

    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = style::secondary(palette());
    const QRect inner = card.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
    painter.setClipRect(inner);

    // Header.
    painter.setFont([] {
        QFont f = style::font(style::TextStyle::title3);
        f.setWeight(QFont::DemiBold);
        return f;
    }());
    painter.setPen(primary);
    const int headerHeight = painter.fontMetrics().height();
    painter.drawText(QRect(inner.left(), inner.top(), inner.width(), headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Keyboard Shortcuts"));
    QFont caption = style::font(style::TextStyle::caption);
    caption.setWeight(QFont::DemiBold);
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRect(inner.left(), inner.top(), inner.width(), headerHeight), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Release Tab to close"));

    // Sections, filling rows from the left. A first pass measures, so that
    // a grid taller than the card shows a scroll indicator at its edge.
    const int columns = shortcutHelpColumnCount(card.width());
    const int columnWidth =
        std::min(maximumColumnWidth, (inner.width() - columnSpacing * (columns - 1)) / std::max(columns, 1));
    QFont chipFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    chipFont.setPixelSize(style::pixelSize(style::TextStyle::caption));
    chipFont.setWeight(QFont::DemiBold);
    const QFont actionFont = style::font(style::TextStyle::callout);

    const int gridTop = inner.top() + headerHeight + 16;
    auto layOut = [&](bool draw) {
        int rowTop = gridTop;
        int bottom = gridTop;
        for (std::size_t first = 0; first < sections_.size(); first += static_cast<std::size_t>(columns)) {
            int rowBottom = rowTop;
            for (int c = 0; c < columns && first + static_cast<std::size_t>(c) < sections_.size(); ++c) {
                const ShortcutHelpSection& section = sections_[first + static_cast<std::size_t>(c)];
                const int left = inner.left() + c * (columnWidth + columnSpacing);
                int y = rowTop;
                painter.setFont(caption);
                painter.setPen(secondary);
                const int titleHeight = painter.fontMetrics().height();
                if (draw)
                    painter.drawText(QRect(left, y, columnWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                     QString::fromStdString(section.title).toUpper());
                y += titleHeight + 10;
                for (const ShortcutHelpItem& item : section.items) {
                    painter.setFont(chipFont);
                    const QString key = QString::fromStdString(item.shortcut);
                    const int chipWidth = std::max(58, painter.fontMetrics().horizontalAdvance(key) + 16);
                    const int chipHeight = painter.fontMetrics().height() + 8;
                    if (draw) {
                        QPainterPath chip;
                        chip.addRoundedRect(QRectF(left, y, chipWidth, chipHeight), 6, 6);
                        QColor chipFill = primary;
                        chipFill.setAlphaF(0.08);
                        painter.fillPath(chip, chipFill);
                        painter.setPen(primary);
                        painter.drawText(QRect(left, y, chipWidth, chipHeight), Qt::AlignCenter, key);
                    }
                    painter.setFont(actionFont);
                    const QRect actionBox(left + chipWidth + 10, y, columnWidth - chipWidth - 10, chipHeight * 2);
                    const QString action = QString::fromStdString(item.action);
                    const QRect used =
                        painter.fontMetrics().boundingRect(actionBox, Qt::TextWordWrap | Qt::AlignLeft, action);
                    if (draw)
                        painter.drawText(actionBox.adjusted(0, 4, 0, 0), Qt::TextWordWrap | Qt::AlignLeft, action);
                    y += std::max(chipHeight, used.height() + 4) + 8;
                }
                rowBottom = std::max(rowBottom, y);
            }
            bottom = rowBottom;
            rowTop = rowBottom + 14;
        }
        return bottom + 2;  // the grid's bottom padding
    };
    const int contentBottom = layOut(false);
    layOut(true);

    // The indicator: the visible share of the grid, at its top.
    const int visibleHeight = inner.bottom() - gridTop;
    const int contentHeight = contentBottom - gridTop;
    scrollIndicatorShown_ = contentHeight > visibleHeight && visibleHeight > 0;
    if (scrollIndicatorShown_) {
        painter.setClipping(false);
        const double thumb = std::max(24.0, visibleHeight * double(visibleHeight) / contentHeight);
        QPainterPath indicator;
        indicator.addRoundedRect(QRectF(card.right() - 8, gridTop, 3, thumb), 1.5, 1.5);
        QColor fill = secondary;
        fill.setAlphaF(0.6);
        painter.fillPath(indicator, fill);
    }
}

ContentView::ContentView(SelvaneSettingsStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      workspaceSlot_(new QWidget(this)),
      overlay_(new ShortcutHelpOverlay(this)),
      transition_(uiScheduler()) {
    setObjectName("kelvora.contentView");
    workspaceSlot_->setObjectName("kelvora.workspaceSlot");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspaceSlot_);
    overlay_->hide();
    monitor_ = new LocalKeyEventMonitor(
        this, true, true, [this](QKeyEvent& event) { return handleTab(event, true); },
        [this](QKeyEvent& event) { return handleTab(event, false); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) setShortcutHelpVisible(false);
    });
    // A change of the configured keys shows at once in an open overlay.
    connect(&store_, &SelvaneSettingsStore::settingsChanged, this, [this] {
        if (isShortcutHelpVisible()) overlay_->setSections(ShortcutHelpContent::sections(store_.settings()));
    });
}

void ContentView::setWorkspace(QWidget* workspace) {
    auto* layout = workspaceSlot_->layout() ? workspaceSlot_->layout() : new QVBoxLayout(workspaceSlot_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    overlay_->raise();
}

bool ContentView::isShortcutHelpVisible() const { return shortcutHelpShown_ && overlay_->isVisible(); }

void ContentView::setShortcutHelpVisible(bool visible) {
    if (visible == shortcutHelpShown_) return;
    shortcutHelpShown_ = visible;
    if (visible) {
        overlay_->setSections(ShortcutHelpContent::sections(store_.settings()));
        overlay_->setGeometry(rect());
        overlay_->raise();
        overlay_->show();
        transition_.start(overlay_->appearance(), 1, overlayTransition,
                          [this](double value) { overlay_->setAppearance(value); });
    } else {
        // The overlay stays on screen while it fades out; a new Tab press
        // during the fade takes it back from where it is.
        transition_.start(overlay_->appearance(), 0, overlayTransition,
                          [this](double value) { overlay_->setAppearance(value); },
                          ScheduledAnimation::Easing::easeInOut, [this] {
                              if (!shortcutHelpShown_) overlay_->hide();
                          });
    }
}

bool ContentView::handleTab(QKeyEvent& event, bool show) {
    const auto key = doviKey(event);
    if (!key || *key != DoviKey::tab()) return false;
    // Backtab is Shift+Tab; any modifier lets the event pass.
    if (event.key() == Qt::Key_Backtab || doviKeyModifiers(event) != Qt::NoModifier) return false;
    setShortcutHelpVisible(show);
    return true;
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Both limits are idempotent; the disk policy reads the free space, so
    // neither runs on the main thread.
    utilityPool().post([] {
        ImageMemoryCache::shared().applyAutomaticLimit();
        DiskPreviewCacheManager::shared().configure(DiskPreviewCacheManager::automaticPolicy());
    });
}

}  // namespace kelvora
