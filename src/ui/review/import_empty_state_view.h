#pragma once
// ImportEmptyStateView: the one layout of every empty or waiting message of
// the workspace: a 34 pt symbol, the title (third-level title, semibold),
// the description (callout, secondary, centred, at most 420 wide) and the
// action row (8 apart), centred in the whole area with 24 of padding. It
// carries "dovi.import.empty-state" and its title as accessible name.
// Buttons carry their identifier as objectName (none when they have none)
// and report their action through `onAction`. Title and description are
// plain text. Main thread only.

#include <QWidget>

#include <functional>

#include "workspace/guidance/empty_states.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;

namespace kelvora {

class ImportEmptyStateView : public QWidget {
    Q_OBJECT

public:
    explicit ImportEmptyStateView(QWidget* parent = nullptr);

    // Rebuilds only when the description differs from the one shown.
    void setDescription(const ImportEmptyStateDescription& description);
    const ImportEmptyStateDescription& description() const { return description_; }
    // Called with the action of a pressed button.
    std::function<void(ImportEmptyStateAction)> onAction;
    // Makes the widget shown for the live AI progress status (the
    // application gives the toolbar's label); without it a fixed caption.
    std::function<QWidget*(QWidget* parent)> makeAIProgressStatus;

private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* text_;
    QWidget* actions_;
    QHBoxLayout* actionRow_;
    ImportEmptyStateDescription description_;
    bool built_ = false;
};

}  // namespace kelvora
