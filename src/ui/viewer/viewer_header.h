#pragma once
// ViewerHeaderBar ("dovi.import.viewer.header"): the bar across the top of
// the full-screen viewer, 10 points in on every side, on a stand-in for the
// ultra-thin material. One row: the burst title (semibold, when there is
// one) and a secondary "|", the photo's file name (one line, cut in the
// middle), a flexible space, the reminder of the keys (caption, secondary)
// and the "Close" button ("dovi.import.viewer.close"). All texts are plain.
// Main thread only.

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace kelvora {

class ElidedLabel;

class ViewerHeaderBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 10;

    explicit ViewerHeaderBar(QWidget* parent = nullptr);

    // Shows these texts; a part that did not change is left alone.
    void setContent(const std::optional<std::string>& burstTitle, const std::string& filename,
                    const std::string& shortcuts);

    QLabel* burstTitleLabel() const { return burstTitle_; }
    QLabel* separatorLabel() const { return separator_; }
    ElidedLabel* filenameLabel() const { return filename_; }
    QLabel* shortcutsLabel() const { return shortcuts_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void closeClicked();

private:
    QLabel* burstTitle_;
    QLabel* separator_;
    ElidedLabel* filename_;
    QLabel* shortcuts_;
    QPushButton* close_;
};

}  // namespace kelvora
