#pragma once
// The thumbnail size control, full or compact: a framed group with the
// "Size" label (or the bare symbol), a slider over 15...34 standing for
// 150...340 in steps of 10, and the value text. Moving the slider stores the
// size at once; a stored size off the range is shown limited and rewritten
// only when the slider moves. Main thread only.

#include <QWidget>

class QLabel;
class QSlider;

namespace kelvora {

class SelvaneSettingsStore;

class ThumbnailSizeControl final : public QWidget {
public:
    enum class Form { full, compact };
    ThumbnailSizeControl(SelvaneSettingsStore& store, Form form, QWidget* parent = nullptr);
    QSlider* slider() const { return slider_; }
    QLabel* valueText() const { return value_; }
    void refresh();

private:
    SelvaneSettingsStore& store_;
    QSlider* slider_;
    QLabel* value_;
    bool refreshing_ = false;
};

}  // namespace kelvora
