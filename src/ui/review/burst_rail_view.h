#pragma once
// BurstRailView ("dovi.import.primary-burst-rail"): Photo Review's burst
// rail. One painted card per burst of the review list (its cover through the
// eye-check painter, a caption with the photo count and title, the opened
// card ringed in the accent colour with a chevron badge) and, as the last
// row, the painted finish marker ("dovi.import.primary-finish-marker").
// A card click opens its burst; the marker shows the review completion. The
// rail centres the opened card when it comes on screen and when the opened
// burst changes; an opened burst not in the list moves nothing. Each card
// on screen asks for its missing cover preview once per request key.
//
// Main thread only; the environment's objects must outlive the view.

#include "ui/review/review_rail_view.h"

#include <optional>
#include <string>

namespace kelvora {

class BurstRailModel;

class BurstRailView final : public ReviewRailView {
    Q_OBJECT
public:
    explicit BurstRailView(ReviewRailEnvironment environment, QWidget* parent = nullptr);
    ~BurstRailView() override;

    void refresh() override;
    BurstRailModel& burstModel() const { return *model_; }
    QSize cardSize() const { return cardSize_; }
    QSize markerSize() const { return markerSize_; }

protected:
    void rowClicked(int row) override;
    std::string previewKey(int row) const override;
    void requestPreview(int row) override;

private:
    class Delegate;

    // What the cards paint besides their rows: a change of any repaints them all.
    struct Look {
        int thumbnailPixels = 0;
        ImportEyeCheckMode eyeCheckMode = ImportEyeCheckMode::off;
        QSize cardSize;
        QSize markerSize;
        bool operator==(const Look&) const = default;
    };

    BurstRailModel* model_;
    QSize cardSize_;
    QSize markerSize_;
    std::optional<Look> paintedLook_;
    // The card ringed and the marker's state at the last repaint.
    std::optional<std::string> paintedOpened_;
    bool paintedCompletion_ = false;
    std::optional<std::optional<std::string>> seenOpened_;
};

}  // namespace kelvora
