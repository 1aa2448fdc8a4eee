#pragma once
// The two screens of the shoot-session flow and the session list.
//
// SessionDiscoveryScreen: "Finding Sessions", a busy indicator and one line,
// no controls ("dovi.import.session-discovery").
//
// SessionSelectionScreen ("dovi.import.session-selection"): a header (title
// block and the All Sessions / Clear / Choose Another Source actions, wide
// or narrow through a FirstFitContainer), the session list, and a footer
// (the tick count and Cancel / Review All Sessions / Review Selected
// Sessions). The list is a QListView over SessionListModel with a painted
// delegate (tick, title and detail, six thumbnail cells) and the advanced
// row last: no widget per session, so a card split into thousands of
// sessions stays cheap. Thumbnails of RAW photos without a preview are asked
// for as their rows enter the viewport; an arrival repaints only the rows
// holding that photo. Texts taken from the disk are plain text.
//
// Both read the sessions slice's state and call its flow. Main thread only.

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/kit/widget_dump.h"

class QLabel;
class QPushButton;

namespace kelvora {

class FirstFitContainer;
class PaintedImageRequests;
class SessionsSlice;
struct ImportSessionDiscoveryResult;
struct ImportShootSession;

class SessionDiscoveryScreen : public QWidget {
public:
    explicit SessionDiscoveryScreen(QWidget* parent = nullptr);
};

// The rows of the pending result, read where they are held (no copy); the
// last row is the advanced row.
class SessionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SessionIDRole = Qt::UserRole + 1, IsAdvancedRole, IsTickedRole };
    explicit SessionListModel(SessionsSlice& sessions, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Resets for a new result, repaints ticks, and the rows holding photos
    // whose thumbnail arrived. Cheap when nothing changed.
    void refresh();
    // The session of a row; null for the advanced row or out of range.
    const ImportShootSession* session(int row) const;
    int sessionCount() const;
    std::uint64_t resetCount() const { return resets_; }

private:
    SessionsSlice& sessions_;
    const ImportSessionDiscoveryResult* shown_ = nullptr;
    std::uint64_t resultRevision_ = 0;
    std::uint64_t ticksRevision_ = 0;
    std::uint64_t previewRevision_ = 0;
    std::uint64_t resets_ = 0;
    int rows_ = 0;
};

class SessionRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int thumbnailPixelSize = 260;
    SessionRowDelegate(SessionListModel& model, PaintedImageRequests& images, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SessionListModel& model_;
    PaintedImageRequests& images_;
};

// The list view: asks for the thumbnails of the rows in view, and exposes
// its rows to the widget dump.
class SessionListView : public QListView, public ProbeItemSource {
public:
    SessionListView(SessionsSlice& sessions, SessionListModel& model, QWidget* parent = nullptr);
    QStringList identifiers() const override;
    QRect itemRect(const QString& identifier) const override;
    // Requests the missing RAW thumbnails of the rows now in view.
    void requestVisiblePreviews();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SessionsSlice& sessions_;
    SessionListModel& model_;
};

class SessionSelectionScreen : public QWidget {
    Q_OBJECT

public:
    SessionSelectionScreen(SessionsSlice& sessions, QWidget* parent = nullptr);
    // Idempotent: reads the state and updates texts, enabled states and the list.
    void refresh();

    SessionListView* list() const { return list_; }
    SessionListModel* model() const { return model_; }
    PaintedImageRequests* images() const { return images_; }

private:
    SessionsSlice& sessions_;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* allSessions_;
    QPushButton* clear_;
    QPushButton* chooseAnother_;
    QLabel* footerText_;
    QPushButton* cancel_;
    QPushButton* reviewAll_;
    QPushButton* reviewSelected_;
    SessionListModel* model_;
    SessionListView* list_;
    PaintedImageRequests* images_;
};

}  // namespace kelvora
