#pragma once
// ImportFirstUseHeader ("dovi.import.first-use-header"): the thin strip at
// the top of the workspace content that tells a new photographer the source
// is never modified and offers three mini buttons: "Try Quickstart",
// "Tour" and "Hide". One row (notice, a flexible space of at least 8, the
// buttons) when that fits the width, otherwise the notice above the
// buttons. Padded 14 across and 7 down, on the window background.
//
// The notice row ("dovi.import.source-readonly-strip") is the tour's
// `safetyStrip` spotlight target. Whether the strip shows is the content
// area's business (guidance/first_use_guide.h). Main thread only.

#include <functional>

#include <QWidget>

class QPushButton;

namespace kelvora {

class FirstFitContainer;

class ImportFirstUseHeader final : public QWidget {
public:
    struct Actions {
        std::function<void()> startQuickstart;
        // The tour kind that suits the current screen, not automatic.
        std::function<void()> startImportTour;
        std::function<void()> hide;
    };
    enum class Button { quickstart, tour, hide };

    explicit ImportFirstUseHeader(Actions actions, QWidget* parent = nullptr);

    QWidget* sourceNotice() const { return notice_; }
    QWidget* guideActions() const { return actionsRow_; }
    FirstFitContainer* arrangements() const { return arrangements_; }
    QPushButton* button(Button button) const;

private:
    Actions actions_;
    FirstFitContainer* arrangements_;
    QWidget* notice_;
    QWidget* actionsRow_;
    QPushButton* buttons_[3] = {};
};

}  // namespace kelvora
