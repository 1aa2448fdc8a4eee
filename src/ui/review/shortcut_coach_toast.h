#pragma once
// ShortcutCoachToastView ("dovi.import.shortcut-coach-toast"): the shortcut
// coach's toast over a host area (Photo Review's main photo). It shows the
// workspace's `shortcutCoachToast` as "Tip: press", a key cap, "next time"
// and the detail in one row when that fits, otherwise the first two above
// "next time <detail>". Its width is at most the host's width less 44,
// kept within 220...620, its inset 16 across and 10 down; it sits centred
// 18 above the host's bottom edge, takes no mouse input and fades in and
// out (0.22 s; 0.18 s when the key of its action hid it), at 94 % opacity.
//
// The host is any widget; the toast becomes its child and follows its size.
// Main thread only; the guidance slice and the host must outlive the toast.

#include <memory>

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace kelvora {

class ScheduledAnimation;
class GuidanceSlice;

class ShortcutCoachToastView final : public QWidget {
public:
    static constexpr double toastOpacity = 0.94;

    ShortcutCoachToastView(GuidanceSlice& guidance, QWidget* host);
    ~ShortcutCoachToastView() override;

    // Follows the workspace's toast (idempotent).
    void refresh();
    // Off: shows and hides at once (tests, screenshots).
    void setAnimated(bool animated) { animated_ = animated; }

    // Whether a toast is on screen (also while it fades out: false).
    bool isShowingToast() const { return showing_; }
    // 0 for the one-row layout, 1 for the column.
    int arrangement() const { return columnChosen_ ? 1 : 0; }
    // The key cap and the detail of the layout shown.
    QLabel* keyCap() const { return columnChosen_ ? columnKeyCap_ : rowKeyCap_; }
    QLabel* detail() const { return columnChosen_ ? columnDetail_ : rowDetail_; }
    // The opacity the fade is at (the toast's own 94 % included).
    double currentOpacity() const;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    GuidanceSlice& guidance_;
    QWidget* host_;
    // The two layouts, one shown at a time.
    QWidget* rowForm_;
    QLabel* rowKeyCap_;
    QLabel* rowDetail_;
    QWidget* columnForm_;
    QLabel* columnKeyCap_;
    QLabel* columnDetail_;
    bool columnChosen_ = false;
    QGraphicsOpacityEffect* fade_;
    std::unique_ptr<ScheduledAnimation> animation_;
    bool animated_ = true;
    bool showing_ = false;
};

}  // namespace kelvora
