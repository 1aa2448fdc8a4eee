#pragma once
// ImportQuickstartCard ("dovi.import.quickstart-overlay", holding the card
// "dovi.import.quickstart-card"): the floating card of the quickstart
// practice, which the workspace's root layer shows in its quickstart slot
// while the practice runs. 390 wide, inset 16, rounded 12 with a blue
// outline; top to bottom: "Practice only" with a close button, the current
// step's title and instruction, three counters ("Bursts", "Practice
// keepers", "Practice rejects") and the buttons "Skip", "Show shortcuts"
// (last step only) and the primary "Next" / "Start real review", disabled
// until the step's action was performed. It fades in when shown and out
// when it goes (OpacityFade; clicks pass through it while it fades out).
//
// Reads the guidance slice's practice state, refreshed once per turn after
// the flushes that touch it; the buttons call the slice's practice. Main
// thread only; the slice must outlive the card.

#include <memory>

#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvora {

class OpacityFade;
class RefreshCoalescer;
class GuidanceSlice;

class ImportQuickstartCard final : public QWidget {
public:
    static constexpr int cardWidth = 390;

    explicit ImportQuickstartCard(GuidanceSlice& guidance, QWidget* parent = nullptr);
    ~ImportQuickstartCard() override;

    // Idempotent: texts, counters, buttons.
    void refresh();
    // Off: the card appears and goes at once (screenshots, tests).
    void setAnimated(bool animated);
    void setVisible(bool visible) override;
    OpacityFade& fade() { return *fade_; }

    QWidget* card() const { return card_; }
    QLabel* stepTitle() const { return title_; }
    QLabel* stepInstruction() const { return instruction_; }
    QLabel* statValue(int index) const { return statValues_[index]; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* showShortcutsButton() const { return showShortcuts_; }
    QPushButton* primaryButton() const { return primary_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    GuidanceSlice& guidance_;
    QWidget* card_;
    QLabel* title_;
    QLabel* instruction_;
    QLabel* statValues_[3] = {};
    QPushButton* close_;
    QPushButton* skip_;
    QPushButton* showShortcuts_;
    QPushButton* primary_;
    RefreshCoalescer* coalescer_;
    std::unique_ptr<OpacityFade> fade_;
};

}  // namespace kelvora
