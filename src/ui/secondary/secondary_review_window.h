#pragma once
// SecondaryReviewWindow: the detached review window, a top-level widget of
// at least 900 x 620. Top to bottom: the header (the "Detached" title, the
// four-way mode picker bound to the context's mode, the source title, where
// the window is placed, a close button), a divider, and the surface of the
// context's mode: burst inspector, loupe, compare or focus sheet. A surface
// without photos shows its empty state. The window's own key monitor offers
// key presses to the burst inspector while that is the surface.
//
// The first click into the inactive window acts on the control under the
// pointer (the window system delivers it); each press also activates the
// window, so keys follow.
//
// Moving, resizing and closing are reported through `frameChanged` and
// `closing` (its controller's business). Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "engine/core/import_secondary_review_mode.h"
#include "workspace/cached_pane_images.h"
#include "workspace/secondary/secondary_card_sources.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QStackedWidget;

namespace kelvora {

class EyeCheckCropSource;
class ImportSecondaryComparePane;
class ImportSecondaryEmptyState;
class LocalKeyEventMonitor;
class PaintedImageRequests;
class RefreshCoalescer;
class SecondaryFocusSheet;
class SecondaryLoupeSurface;
class ElidedLabel;
class PlainLabel;
class SecondaryReviewWindowModel;
class SelvaneSettingsStore;

// Where the detached window's surfaces take their images from; an empty
// member takes the process's own.
struct SecondaryReviewWindowSources {
    CachedPaneImages::Environment panes;
    // The panel's and cards' crops (none: the window's own source over the process's loaders).
    EyeCheckCropSource* crops = nullptr;
    // The cards' thumbnails (none: the focus sheet's own requests).
    PaintedImageRequests* thumbnails = nullptr;
    Executor* cardSourcePool = nullptr;
    SecondaryCardSources::Lookup cardSourceLookup;
};

class SecondaryReviewWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 620;
    static constexpr int modePickerWidth = 196;

    // Builds the burst inspector's content while that surface has photos.
    using ContentBuilder = std::function<QWidget*(SecondaryReviewWindow& window, QWidget* parent)>;

    using Sources = SecondaryReviewWindowSources;

    SecondaryReviewWindow(SecondaryReviewWindowModel& model, SelvaneSettingsStore& store,
                          ContentBuilder burstInspectorContent, std::function<void()> onClose,
                          Sources sources = {}, QWidget* parent = nullptr);
    ~SecondaryReviewWindow() override;

    SecondaryReviewWindowModel& model() const { return model_; }
    EyeCheckCropSource& crops() const { return *crops_; }
    SecondaryCardSources& cardSources() const { return *cardSources_; }
    const Sources& sources() const { return sources_; }

    // The surfaces (the loupe's and the focus sheet's exist from the start;
    // the compare panes follow the compare photos).
    SecondaryLoupeSurface& loupe() const { return *loupe_; }
    SecondaryFocusSheet& focusSheet() const { return *sheet_; }
    const std::vector<ImportSecondaryComparePane*>& comparePanes() const { return panes_; }
    // Runs the surfaces' coalesced refresh now.
    void refreshSurfaceContents();

signals:
    void frameChanged();
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QWidget* header);
    void refresh();
    void refreshHeader();
    void refreshSurface();
    void chooseMode(ImportSecondaryReviewMode mode);
    void rebuildComparePanes(std::size_t count);

    SecondaryReviewWindowModel& model_;
    SelvaneSettingsStore& store_;
    ContentBuilder burstInspectorContent_;
    std::function<void()> onClose_;

    QButtonGroup* modeGroup_ = nullptr;
    std::array<QAbstractButton*, 4> modeButtons_{};
    ElidedLabel* sourceTitle_ = nullptr;
    QLabel* placementIcon_ = nullptr;
    PlainLabel* placementTitle_ = nullptr;
    QWidget* placement_ = nullptr;
    QStackedWidget* surfaces_ = nullptr;
    // One page per mode: the empty state, or the content over it.
    std::array<QStackedWidget*, 4> pages_{};
    std::array<ImportSecondaryEmptyState*, 4> emptyStates_{};
    QWidget* burstContent_ = nullptr;
    LocalKeyEventMonitor* keys_ = nullptr;
    bool burstContentShown_ = false;

    Sources sources_;
    std::unique_ptr<EyeCheckCropSource> ownCrops_;
    EyeCheckCropSource* crops_ = nullptr;
    std::unique_ptr<SecondaryCardSources> cardSources_;
    SecondaryLoupeSurface* loupe_ = nullptr;
    QWidget* compare_ = nullptr;
    std::vector<ImportSecondaryComparePane*> panes_;
    SecondaryFocusSheet* sheet_ = nullptr;
    RefreshCoalescer* contents_ = nullptr;
};

// A surface's empty state: a symbol, a title and a detail line, centred.
class ImportSecondaryEmptyState final : public QWidget {
    Q_OBJECT

public:
    ImportSecondaryEmptyState(const QString& symbol, const QString& title, const QString& detail,
                              QWidget* parent = nullptr);
};

}  // namespace kelvora
