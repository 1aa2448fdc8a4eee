#pragma once
// SessionDiscoveryFlow: from a chosen card or folder to a scan. Discovery
// lists the source read-only in the background and splits it into shoot
// sessions (4,500 s gaps); no session gives a status line, one session scans
// the whole source at once, several open the session selection screen with
// every session ticked, and only the ticked sessions' files are scanned.
//
// It owns the flow's transitions and texts and writes the flow's fields of
// the sessions slice (importSessionSelectionResult, selectedImportSessionIDs,
// sessionSelectionRequestedPreviewIDs, isDiscoveringImportSessions,
// importSessionDiscoveryError, plus the resets listed on each operation).
//
// Superseded discoveries: each discovery takes a generation. Its outcome is
// applied only while that generation is still the current one and its
// `sourceURL` path still equals the settings' `rootPath`; otherwise it
// changes nothing at all (not even `isDiscoveringImportSessions`). Clearing
// the choice with `keepDiscoveryState` false also supersedes a discovery in
// flight. The engine's discovery has no stop token, so a superseded one runs
// to its end and is dropped here.
//
// Main thread only. Discovery runs on the interactive pool (or the injected
// `discover`) and returns through the main-thread hook.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/sources/session_discovery.h"
#include "workspace/onboarding_tour.h"
#include "workspace/sessions/sessions_seams.h"

namespace kelvora {

class SessionsSlice;

class SessionDiscoveryFlow {
public:
    static constexpr double gapThreshold = ImportSessionDiscovery::defaultGapThreshold;

    explicit SessionDiscoveryFlow(SessionsSlice& sessions);
    SessionDiscoveryFlow(const SessionDiscoveryFlow&) = delete;
    SessionDiscoveryFlow& operator=(const SessionDiscoveryFlow&) = delete;

    // Replaces the hooks whose member is set in `hooks`; the others keep their defaults.
    void setHooks(SessionDiscoveryHooks hooks);
    const SessionDiscoveryHooks& hooks() const { return hooks_; }

    // ------------------------------------------------------------ operations
    // Starts discovery of `sourceURL` (the settings' root path is already
    // stored by the caller): cancels automatic analysis, empties the
    // scanner's list, shows "Finding sessions..." and runs the discovery.
    void discoverSessionsThenReviewOrSelect(const std::filesystem::path& sourceURL);
    // The outcome of a successful discovery that is still current.
    void handleImportSessionDiscovery(ImportSessionDiscoveryResult result);
    void reviewSelectedImportSessions();
    void reviewAllImportSessions();
    void clearImportSessionSelection(bool keepDiscoveryState);
    void toggleImportSession(const std::string& sessionID);
    // "All Sessions" and "Clear" of the selection screen.
    void selectAllImportSessions();
    void clearSelectedImportSessions();
    // "Cancel" of the selection screen.
    void cancelImportSessionSelection();
    // Asks once per choice for the thumbnail of a RAW photo without a preview.
    void requestSessionSelectionPreview(const ImportMediaItem& item);

    // ------------------------------------------------------------ derived
    std::vector<ImportShootSession> selectedImportSessions() const;
    std::int64_t selectedImportSessionPhotoCount() const;
    // Ticked ids that belong to the pending result.
    std::int64_t selectedImportSessionCount() const;
    // The generation of the newest discovery (0 before the first).
    std::uint64_t generation() const { return generation_; }
    // Thumbnail arrivals applied to the pending result (for the session list,
    // which repaints only the rows holding the photo).
    std::uint64_t previewRevision() const { return previewRevision_; }
    const std::optional<std::filesystem::path>& lastPreviewItemID() const { return lastPreviewItemID_; }
    // The photos whose thumbnail arrived since the last call (each photo is
    // asked for at most once per choice, so the list stays bounded).
    std::vector<std::filesystem::path> takePreviewArrivals() { return std::exchange(previewArrivals_, {}); }

private:
    void applyOutcome(std::uint64_t generation, const std::filesystem::path& sourceURL,
                      SessionDiscoveryHooks::Outcome outcome);
    void setStatus(std::string text);
    bool isCurrent(std::uint64_t generation, const std::filesystem::path& sourceURL) const;

    SessionsSlice& sessions_;
    SessionDiscoveryHooks hooks_;
    std::uint64_t generation_ = 0;
    std::uint64_t previewRevision_ = 0;
    std::optional<std::filesystem::path> lastPreviewItemID_;
    std::vector<std::filesystem::path> previewArrivals_;
    // Lets a late completion find out that the flow is gone.
    std::shared_ptr<SessionDiscoveryFlow*> alive_;
};

// Texts of the flow and its screens; pure.
namespace SessionDiscoveryTexts {
// The last path component of `sourceURL`, or the whole path when that is
// empty (the root of a volume). Bytes that are not UTF-8 are replaced.
std::string sourceName(const std::filesystem::path& sourceURL);
// Whether the photo is a RAW file (its thumbnail cell's placeholder symbol).
bool isRawPhoto(const ImportMediaItem& item);
// "0m", "45m", "2h", "1h 30m" for a duration in seconds.
std::string sessionDurationTitle(double seconds);
// "all sessions", "1 selected session", "3 selected sessions".
std::string selectionTitle(std::size_t chosen, std::size_t total);
// "Unknown date" without a start date, else the medium date ("Mar 14, 2026").
std::string sessionTitle(const ImportShootSession& session);
// "Selected 1 of 2 sessions · 30 photos".
std::string selectionFooterTitle(std::int64_t ticked, std::int64_t total, std::int64_t photos);
// "Open 30 photos from this shooting session. Source files stay in place."
std::string sessionRowHelp(const ImportShootSession& session);
// "150 photos · 0 RAW · source-safe review from original location".
std::string selectionSubtitle(const ImportSessionDiscoveryResult& result);
// The session detail line: duration, "1 photo" or "N photos", "N RAW" when
// above 0, and the start and end times or "Unknown capture time", joined by
// " · ". The selection screen and the toolbar's `sessionDetailTitle`
// (toolbar/toolbar_menus.h) take it from here.
std::string sessionDetailTitle(const ImportShootSession& session);
}  // namespace SessionDiscoveryTexts

}  // namespace kelvora
