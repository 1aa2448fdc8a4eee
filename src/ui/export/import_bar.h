#pragma once
// ImportBar ("dovi.import.import-bar"): the bar along the bottom of the
// workspace while the Review & Export screen is not shown. It holds the
// workspace's status strip (put into `statusSlot()` by the app), the
// "Review & Export" button (disabled without photos) and, while there is
// one, the last Copy Keepers status, at most two lines. The strip and the
// button share one row when it fits, else the button goes under the strip.
// Shows the values handed to `refresh` (idempotent). Main thread only.

#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QPushButton;

namespace kelvora {

class FirstFitContainer;
class PlainLabel;

class ImportBar : public QWidget {
public:
    explicit ImportBar(QWidget* parent = nullptr);
    void refresh(bool hasPhotos, const std::string& importStatus);

    std::function<void()> onReviewExport;

    QHBoxLayout* statusSlot() const { return slotLayout_; }
    QPushButton* reviewExportButton() const { return reviewExport_; }
    PlainLabel* statusLine() const { return status_; }
    FirstFitContainer* arrangements() const { return fit_; }

private:
    FirstFitContainer* fit_;
    QWidget* slot_;
    QHBoxLayout* slotLayout_;
    QPushButton* reviewExport_;
    PlainLabel* status_;
};

}  // namespace kelvora
