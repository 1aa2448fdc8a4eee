#pragma once
// PhotoExifSidebar ("dovi.import.exif-sidebar"): the EXIF section of a photo
// inspector, built from three inputs: the file name, the summary (or none)
// and whether a read is under way. A column (spacing 8): the file name
// ("dovi.import.exif-filename", caption, semibold, one line, elided in the
// middle), a divider, then exactly one of
// - while loading: the small spinner ("dovi.import.exif-loading") at the
//   leading edge, even when an older summary is given;
// - a summary with rows: one block per row ("dovi.import.exif-row-<label in
//   kebab case>"), its label (caption2, semibold, secondary) over its value
//   (caption, at most two lines, the rest elided; the whole value is the
//   tooltip then);
// - otherwise "No EXIF" ("dovi.import.exif-empty", caption, secondary).
// Every text is plain. Inset by 10 points on a thin translucent surface of
// the window colour, clipped to a rounded rectangle (radius 8), as wide as
// its owner makes it. It keeps nothing but what it shows. Main thread only.

#include <optional>

#include <QString>
#include <QWidget>

#include "engine/core/photo_exif_summary.h"

class QVBoxLayout;

namespace kelvora {

class ActivitySpinner;
class ElidedLabel;
class PlainLabel;

class PhotoExifSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 8;
    static constexpr int maximumValueLines = 2;

    explicit PhotoExifSidebar(QWidget* parent = nullptr);
    ~PhotoExifSidebar() override;

    void setFilename(const QString& filename);
    void setSummary(const std::optional<PhotoExifSummary>& summary);
    void setLoading(bool isLoading);
    // All three at once.
    void set(const QString& filename, const std::optional<PhotoExifSummary>& summary, bool isLoading);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    void showState();

    std::optional<PhotoExifSummary> summary_;
    bool loading_ = false;
    ElidedLabel* filename_;
    ActivitySpinner* spinner_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    PlainLabel* empty_;
};

}  // namespace kelvora
