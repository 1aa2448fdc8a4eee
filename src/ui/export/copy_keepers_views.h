#pragma once
// The Copy Keepers parts of the Review & Export screen's bottom block:
// - CopyDestinationControls ("dovi.import.copy-destination-controls"): the
//   destination field, Choose, Reveal, the photo editor toggle, Cancel (only
//   while a copy runs) and Copy Keepers ("Copying" while one runs). One row
//   when it fits, else two (the folder controls above the copy controls).
// - CopyProgressView ("dovi.import.copy-progress"): the bar and the progress
//   line with its percentage.
// - CopySummaryView ("dovi.import.copy-summary"): the summary row (symbol,
//   title, chevron; it toggles the details) and the detail block.
// Each shows the values handed to its `refresh` (idempotent) and reports
// the user's actions through its callbacks. Paths and file names are plain
// text, elided in the middle. Main thread only.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workspace/copy/copy_keepers_texts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kelvora {

class ElidedLabel;
class FirstFitContainer;
class PlainLabel;

class CopyDestinationControls : public QWidget {
public:
    struct Values {
        std::string destination;
        bool openInPhotoEditor = true;
        bool isImporting = false;
        // The audit's blocker; none when a copy may start.
        std::optional<std::string> blocker;
    };
    explicit CopyDestinationControls(QWidget* parent = nullptr);
    void refresh(const Values& values);

    std::function<void(const std::string&)> onDestinationEdited;
    std::function<void()> onChoose;
    std::function<void()> onReveal;
    std::function<void(bool)> onPhotoEditorToggled;
    std::function<void()> onCancel;
    std::function<void()> onCopy;

    QLineEdit* destination() const { return destination_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* revealButton() const { return reveal_; }
    QCheckBox* photoEditorToggle() const { return editor_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* copyButton() const { return copy_; }
    FirstFitContainer* arrangements() const { return fit_; }

private:
    FirstFitContainer* fit_;
    QLineEdit* destination_;
    QPushButton* choose_;
    QPushButton* reveal_;
    QCheckBox* editor_;
    QPushButton* cancel_;
    QPushButton* copy_;
};

class CopyProgressView : public QWidget {
public:
    explicit CopyProgressView(QWidget* parent = nullptr);
    void refresh(const std::optional<ImportCopyProgress>& progress);
    QProgressBar* bar() const { return bar_; }
    QString progressText() const;
    QString percentText() const;

private:
    QProgressBar* bar_;
    ElidedLabel* text_;
    PlainLabel* percent_;
};

class CopySummaryView : public QWidget {
public:
    explicit CopySummaryView(QWidget* parent = nullptr);
    void refresh(const ImportCopySummary& summary, bool showDetails);

    // The summary row was pressed / "Hide details" was pressed.
    std::function<void()> onToggleDetails;
    std::function<void()> onHideDetails;

    QPushButton* row() const { return row_; }
    QString titleText() const;
    QString symbolName() const { return QString::fromStdString(symbol_); }
    QWidget* details() const { return details_; }
    // The detail block's lines as shown (full texts).
    QStringList detailTexts() const;

private:
    QPushButton* row_;
    QLabel* symbolLabel_;
    PlainLabel* title_;
    QLabel* chevron_;
    QWidget* details_;
    QVBoxLayout* detailLines_;
    std::vector<CopySummaryDetailLine> shownLines_;
    std::string symbol_;
    std::optional<bool> shownExpanded_;
};

}  // namespace kelvora
