#pragma once
// The full-screen viewer's texts and small display states, as pure
// functions of what they read: the header's shortcut line and title parts,
// the photo-rank title, the keeper and rating badge, the empty-state text
// of the photo pane and whether the "Preparing preview" status shows.
// Any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvora {

struct ImportAIAnalysis;
struct ImportMediaItem;

namespace viewer_texts {

// The one-line reminder of the viewer's keys. `storedPickKey` is the
// settings' pick key as stored: a valid key after trimming and lower-casing
// is used, anything else is used as stored; either way upper-cased.
std::string shortcuts(bool usesMomentNavigation, bool canShowInternalDiagnostics, const std::string& storedPickKey);

// The header's title: the burst title (none when absent or empty; then no
// "|" either) and the file name of the photo.
struct HeaderTitle {
    std::optional<std::string> burstTitle;
    std::string filename;
    bool operator==(const HeaderTitle&) const = default;
};
HeaderTitle headerTitle(const std::optional<std::string>& burstTitle, const std::filesystem::path& url);

// "Burst rank 2/12"; none unless both numbers are known and the burst has
// two photos or more.
std::optional<std::string> photoRankTitle(const ImportAIAnalysis& analysis);

// The keeper and rating badge. The reject mark is never shown; a photo
// neither picked nor rated keeps the badge's place at opacity 0.
struct StateBadge {
    bool showsKeeper = false;
    // Whether the star rows show at all (rating 1 or more), and which of the
    // five stars are filled (yellow "star.fill") rather than empty ("star").
    bool showsStars = false;
    std::array<bool, 5> filledStars{};
    double opacity = 0;
    bool operator==(const StateBadge&) const = default;
};
StateBadge stateBadge(bool isPicked, std::int64_t rating);

// What the photo pane's empty state reads from the viewer.
struct EmptyStateInputs {
    bool zoomed = false;
    bool hasRetainedZoomImage = false;
    bool previewLoaderLoading = false;
    bool fullLoaderLoading = false;
    bool isLoadingFullPreview = false;
    bool previewLoaderFailed = false;
    bool fullLoaderFailed = false;
    bool hasPreviewURL = false;
};
inline constexpr const char* loadingPreviewText = "Loading preview...";
inline constexpr const char* generatingRawPreviewText = "Generating RAW preview...";
inline constexpr const char* couldNotLoadPreviewText = "Could not load preview";
std::optional<std::string> emptyStateText(const EmptyStateInputs& in);

// "Preparing preview" shows only zoomed, while the full preview loads and
// neither its image nor a retained one is there.
bool shouldShowFullPreviewStatus(bool zoomed, bool isLoadingFullPreview, bool hasCurrentFullPreviewImage,
                                 bool hasRetainedZoomImage);

}  // namespace viewer_texts
}  // namespace kelvora
