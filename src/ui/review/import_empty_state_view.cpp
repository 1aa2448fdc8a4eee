/*
 * Shows one empty state built from an ImportEmptyStateDescription: a centred symbol, a title, a
 * wrapped description and a row of actions. The content area calls setDescription on every
 * refresh. After the first call an equal description is skipped; otherwise the texts are replaced
 * and the action row is rebuilt. Button clicks are forwarded through onAction, and an AI progress
 * item uses makeAIProgressStatus when it is set.
 */
#include "ui/review/import_empty_state_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ImportEmptyStateView::ImportEmptyStateView(QWidget* parent) : QWidget(parent) {
    setObjectName(ImportEmptyStates::identifier);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(14);
    // The stretches above and below keep the whole block vertically centred.
    outer->addStretch(1);

    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    outer->addWidget(symbol_, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new PlainLabel({}, this);
    auto titleFont = style::font(style::TextStyle::title3);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    text_ = new PlainLabel({}, this);
    text_->setFont(style::font(style::TextStyle::callout));
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    // The description uses the secondary colour, and the queued-for-AI labels reuse this palette.
    QPalette secondary = text_->palette();
    secondary.setColor(QPalette::WindowText, style::secondary(palette()));
    text_->setPalette(secondary);
    texts->addWidget(title_, 0, Qt::AlignHCenter);
    texts->addWidget(text_, 0, Qt::AlignHCenter);
    outer->addLayout(texts);

    actions_ = new QWidget(this);
    actionRow_ = new QHBoxLayout(actions_);
    actionRow_->setContentsMargins(0, 0, 0, 0);
    actionRow_->setSpacing(8);
    outer->addWidget(actions_, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

void ImportEmptyStateView::setDescription(const ImportEmptyStateDescription& description) {
    // built_ forces the first call to apply, even when the description equals the stored default
    // one.
    if (built_ && description == description_) return;
    built_ = true;
    description_ = description;
    symbol_->setPixmap(iconPixmap(qs(description.symbol), 34, devicePixelRatioF(), style::secondary(palette())));
    title_->setText(qs(description.title));
    text_->setText(qs(description.description));
    // As wide as the text up to 420, so a short line stays on one line and
    // a long one wraps at 420.
    const int natural = text_->fontMetrics().horizontalAdvance(text_->text()) + 4;
    text_->setFixedWidth(std::min(420, natural));
    setAccessibleName(qs(description.title));

    while (auto* item = actionRow_->takeAt(0)) {
        // deleteLater defers destruction to the event loop, so a widget that is still emitting,
        // such as a clicked button, outlives its own signal.
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const auto& action : description.actions) {
        using Kind = ImportEmptyStateItem::Kind;
        switch (action.kind) {
        case Kind::button: {
            auto* button = new QPushButton(icon(qs(action.symbol)), actionText(qs(action.title)), actions_);
            button->setObjectName(qs(action.identifier));
            button->setEnabled(action.enabled);
            // A prominent button becomes the default button and carries a "prominent" property
            // that styling can read.
            button->setDefault(action.prominent);
            button->setProperty("prominent", action.prominent);
            const auto kind = action.action;
            // The lambda captures the action value rather than the item, so it stays valid after
            // the description is replaced.
            connect(button, &QPushButton::clicked, this, [this, kind] {
                if (onAction) onAction(kind);
            });
            actionRow_->addWidget(button);
            break;
        }
        case Kind::progressBar: {
            auto* bar = new QProgressBar(actions_);
            bar->setObjectName(qs(action.identifier));
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedWidth(260);
            actionRow_->addWidget(bar);
            break;
        }
        case Kind::aiProgress: {
            // A widget returned by makeAIProgressStatus is used as is. A null result, or no
            // factory at all, falls back to a caption label.
            QWidget* status = makeAIProgressStatus ? makeAIProgressStatus(actions_) : nullptr;
            if (!status) {
                auto* label = new PlainLabel(tr("AI analysis running"), actions_);
                label->setFont(style::font(style::TextStyle::caption));
                status = label;
            }
            actionRow_->addWidget(status);
            break;
        }
        case Kind::queuedForAI: {
            auto* row = new QWidget(actions_);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            auto* symbol = new QLabel(row);
            // A 12-pixel symbol beside a demibold caption label, both in the secondary colour.
            symbol->setPixmap(iconPixmap(qs(action.symbol), 12, devicePixelRatioF(), style::secondary(palette())));
            auto* label = new PlainLabel(qs(action.title), row);
            auto font = style::font(style::TextStyle::caption);
            font.setWeight(QFont::DemiBold);
            label->setFont(font);
            label->setPalette(text_->palette());
            layout->addWidget(symbol);
            layout->addWidget(label);
            actionRow_->addWidget(row);
            break;
        }
        }
    }
}

}  // namespace kelvora
