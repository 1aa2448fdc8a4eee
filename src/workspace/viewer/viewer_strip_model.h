#pragma once
// ViewerStripModel: the rows of the viewer's Moment strip, one per photo of
// the session's `items`, in that order. Each row holds the cell value the
// strip's painted cell draws (ImportBurstFilmstripItem): the scanner's
// current copy of the photo when the scanner still holds its id (else the
// viewer's own copy), whether it is the photo on screen, left out of the
// opened burst's shortlist, the Moment's cover or a member, the strip's
// layout, the scanner's analysis and RAW preview status of the photo.
//
// `refresh` re-reads the session: a new list of ids resets the model; else
// only rows whose cell changed are reported, one by one (a change of the
// current photo touches the old and the new current row). Clicks and preview requests go
// back through the session and its scanner. Also the header's texts.
//
// Main thread only; the session must outlive its use here.

#include <QAbstractListModel>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/review/import_burst_stacker.h"
#include "workspace/review_cell_texts.h"
#include "workspace/viewer/viewer_session.h"

Q_DECLARE_METATYPE(kelvora::ImportBurstFilmstripItem)

namespace kelvora {

class ViewerStripModel final : public QAbstractListModel {
    Q_OBJECT

public:
    // The cell value (ImportBurstFilmstripItem), its preview URL as text, and
    // its probe identifier ("dovi.import.viewer.stack-strip-photo.<component>").
    static constexpr int ItemRole = Qt::UserRole + 60;
    static constexpr int PreviewURLRole = Qt::UserRole + 61;
    static constexpr int IdentifierRole = Qt::UserRole + 62;

    explicit ViewerStripModel(QObject* parent = nullptr);
    ~ViewerStripModel() override;

    // The session listed (none: no rows). Resets the model.
    void setSession(ViewerSession* session);
    ViewerSession* session() const { return session_; }
    // The strip's layout (leftStrip for the vertical strip, bottomStrip for
    // the horizontal one); a change touches every row.
    void setLayout(ImportBurstFilmstripLayout layout);
    ImportBurstFilmstripLayout layout() const { return layout_; }

    // Brings the rows up to date with the session and the scanner.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ImportBurstFilmstripItem& cell(int row) const { return rows_.at(static_cast<std::size_t>(row)).cell; }
    // The row of the photo on screen, if it is listed.
    std::optional<int> currentRow() const;

    // A click on a row: its photo becomes the viewer's current photo
    // (nothing for the current photo or one no longer in `items`).
    void selectRow(int row);
    // The cell's preview action: the scanner is asked for the row's photo
    // at the user-initiated priority.
    void requestPreview(int row);

    // Header texts: "7 photos"; "Best " and the representative's file name
    // without its extension; "Moment 3, 7 photos, " and the file-name range.
    static std::string photoCountText(const ImportBurstStack& moment);
    static std::string bestText(const ImportBurstStack& moment);
    static std::string helpText(const ImportBurstStack& moment);
    // The cell's probe identifier and accessible label ("Stack photo " and its file name).
    static std::string cellIdentifier(const ImportMediaItem& item);
    static std::string cellAccessibleLabel(const ImportMediaItem& item);

private:
    struct Row {
        ImportBurstFilmstripItem cell;
        // The scanner's analysis the cell copied (unchanged pointer: no new copy).
        std::shared_ptr<const ImportAIAnalysis> analysis;
        bool operator==(const Row& other) const;
    };
    Row makeRow(const ImportMediaItem& entry, const Row* previous) const;
    std::vector<Row> buildRows() const;

    QPointer<ViewerSession> session_;
    ImportBurstFilmstripLayout layout_ = ImportBurstFilmstripLayout::leftStrip;
    std::vector<Row> rows_;
};

}  // namespace kelvora
