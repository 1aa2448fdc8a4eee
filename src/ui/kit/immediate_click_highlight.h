#pragma once
// ImmediateClickHighlight: the selected look of painted cards (items of a
// QListView) that must follow a click before anything else of the
// click runs, and follow the immediate selection visual state without the
// cards being rebuilt.
//
// It sits on the view's viewport as an event filter and tells the view's
// delegate what to paint (`paint`): a rounded highlight inset 1.5 px with
// radius 8, a 3 px accent border at 0.92 and an accent fill at
// `selectionFillAlpha`, shown when drawing is on and the card's identifier is
// selected in its scope or is flashing from a click.
//
// A left press (no Meta) on a card: the card flashes and is repainted at once
// (`repaint`, synchronous); then, with publishing on and no Shift, Ctrl, Alt
// or Meta, the card's identifier alone is published in its scope; then
// `onMouseDown` runs; on a double click `onDoubleClick` is queued to the next
// main-thread turn. The flash ends 0.9 s later (window Scheduler) and stays
// visible only while the card is selected. Right, middle and Meta clicks and
// presses beside any card are not taken (they reach the view and its
// context menu). A change of the visual state repaints only the cards whose
// selected look changed.
//
// The identifier of a card is its `identifierRole` data, read at paint time,
// so a row that now shows another identifier picks up that identifier's
// state at once. The selection record itself is reached through
// `SelectionState` and its changes arrive through `selectionStateChanged`
// (ui/review/immediate_click_highlight_binding.h ties both to the
// workspace's immediate selection visual state). Main thread only; the view
// must outlive the object (it is parented to the view).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QColor>
#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>


class QListView;
class QMouseEvent;
class QPainter;

namespace kelvora {

class Scheduler;

class ImmediateClickHighlight final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds flashDuration{900};
    static constexpr double inset = 1.5;
    static constexpr double cornerRadius = 8;
    static constexpr double borderWidth = 3;
    static constexpr double borderAlpha = 0.92;

    struct Options {
        // The raw value of the scope whose set the cards follow.
        QString scope = QStringLiteral("burst");
        bool drawsImmediateSelection = false;
        bool publishesImmediateSelection = true;
        double selectionFillAlpha = 0.14;
        // The item data role that holds a card's identifier (a string).
        int identifierRole = Qt::UserRole;
    };
    // The selection record of the cards' scope.
    struct SelectionState {
        std::function<bool(const QString& identifier)> isSelected;
        std::function<QSet<QString>()> selectedIDs;
        // Makes `identifier` alone the selected one.
        std::function<void(const QString& identifier)> publish;
    };
    using MouseDown = std::function<void(const QModelIndex& index, const QMouseEvent& event)>;
    using DoubleClick = std::function<void(const QModelIndex& index)>;

    // `scheduler` null: the window's.
    ImmediateClickHighlight(QListView& view, Options options, SelectionState state, Scheduler* scheduler = nullptr);
    ~ImmediateClickHighlight() override;

    void setOnMouseDown(MouseDown callback) { onMouseDown_ = std::move(callback); }
    void setOnDoubleClick(DoubleClick callback) { onDoubleClick_ = std::move(callback); }
    const Options& options() const { return options_; }
    // Repaints the cards when drawing is switched.
    void setDrawsImmediateSelection(bool draws);
    void setSelectionFillAlpha(double alpha);

    // Whether the card at `index` shows the highlight now.
    bool showsHighlight(const QModelIndex& index) const;
    // Paints the highlight over the card's `itemRect` when it shows (for the delegate).
    void paint(QPainter& painter, const QRect& itemRect, const QModelIndex& index) const;
    // The highlight itself, in `accent`.
    static void paintHighlight(QPainter& painter, const QRect& itemRect, const QColor& accent, double fillAlpha);
    // Identifiers flashing from a click (for tests).
    bool isFlashing(const QString& identifier) const { return flashing_.contains(identifier); }

    // A scope's set changed (other scopes are ignored): repaints the cards
    // whose look changed and ends the flash of cards now selected.
    void selectionStateChanged(const QString& scope, const QSet<QString>& selectedIDs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handlePress(QMouseEvent& event, bool isDoubleClick);
    QString identifier(const QModelIndex& index) const;
    bool isSelected(const QString& identifier) const;
    void repaintIdentifiers(const QSet<QString>& identifiers);
    void endFlash(const QString& identifier, std::uint64_t generation);

    QPointer<QListView> view_;
    Options options_;
    SelectionState state_;
    Scheduler& scheduler_;
    MouseDown onMouseDown_;
    DoubleClick onDoubleClick_;
    // The scope's set as last seen, to repaint only what changed.
    QSet<QString> seenSelected_;
    // Flashing identifiers with the generation of their latest click.
    QHash<QString, std::uint64_t> flashing_;
    std::uint64_t flashGeneration_ = 0;
    std::shared_ptr<ImmediateClickHighlight*> alive_;
};

}  // namespace kelvora
