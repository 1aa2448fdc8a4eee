#pragma once
// CompareFocusEvidence ("dovi.import.compare.focus-evidence"): the focus
// report under one compare pane. A row of three score pills (eye focus,
// head focus, detection confidence) from the photo's best review pair, and
// below it the crop box: the cached full-resolution head crop with a badge
// naming its kind and focus score, or a placeholder while it renders or when
// there is none. A tooltip over the whole report says what is shown or why
// nothing is.
//
// The crop comes from the compare view's EyeCheckCropSource (one view key,
// each pane's photo a row the view reports on screen): the report asks for
// it when it comes on screen, when the request key changes and whenever the
// analysis changes. The compare view reports the panes' photos to the source
// (`setVisibleRows`) before it shows or updates the reports: a request for a
// photo no view reports is dropped. Main thread only.

#include <optional>
#include <string>

#include <QWidget>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "workspace/compare_focus_evidence.h"
#include "workspace/eye_check_crop_source.h"

namespace kelvora {

class ActivitySpinner;

class CompareFocusEvidence : public QWidget {
    Q_OBJECT
public:
    explicit CompareFocusEvidence(EyeCheckCropSource& crops, QWidget* parent = nullptr);
    ~CompareFocusEvidence() override;

    // The photo, its analysis (none until analysed) and the layout (compact
    // when the compare view shows more than two photos).
    void setInputs(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis, bool compact);

    // The key of the last crop request (tests, probes).
    const std::string& requestedKey() const { return requestedKey_; }
    compare_focus_evidence::CropBox cropBoxState() const;
    QWidget* cropBox() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Pill;
    class CropBox;

    std::string currentKey() const;
    void request();
    void refresh();

    EyeCheckCropSource& crops_;
    ImportMediaItem item_;
    std::optional<ImportAIAnalysis> analysis_;
    bool compact_ = false;
    bool hasInputs_ = false;
    std::string requestedKey_;

    Pill* pills_[3];
    CropBox* cropBox_;
};

}  // namespace kelvora
