/*
 * Finds the shooting sessions in a chosen source folder and decides what follows: with none it
 * reports that, with one it scans the folder directly, and with more it holds the result so the
 * user can tick sessions and review them. Discovery and thumbnail work go through replaceable
 * hooks, and the default hooks hand their answers back on the main thread. Each discovery is
 * tagged with a generation number and its source path, and its outcome is applied only while both
 * still match the flow and the root path setting. Clearing the selection raises the generation.
 * Weak copies of `alive_` let late callbacks see that the flow is gone. SessionDiscoveryTexts
 * builds the labels the selection screen shows.
 */
#include "workspace/sessions/session_discovery_flow.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/date_format.h"
#include "base/main_thread.h"
#include "base/utf8.h"
#include "base/work_pools.h"
#include "engine/imaging/photo_decoder.h"
#include "scanner/import_scanner.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/scanner_view.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/sessions_writes.h"
#include "workspace/workspace_core.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

using F = SessionsField;

// Shown text only: bytes that are not UTF-8 become U+FFFD. Never used as a path.
std::string displayText(std::string_view bytes) {
    // Valid input comes back unchanged. Otherwise each byte that starts no decodable sequence
    // becomes one replacement character, and decoding goes on from the next byte, so "ab" followed
    // by a stray 0xFF byte becomes "ab" plus one U+FFFD.
    if (utf8::isValid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(bytes, i, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The path as the settings keep it, without trailing separators (but "/" stays "/").
std::string comparablePath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For example, "/media/card//" becomes "/media/card", "/" stays "/", and an empty path stays
    // empty.
    return path;
}

// Discovery runs on the interactive pool, and a failure is turned into its description text. The
// outcome is then posted to the main thread, so `done` runs there. The source path and gap are
// copied into the task, so they outlive the caller.
void defaultDiscover(const std::filesystem::path& sourceURL, double gap, SessionDiscoveryHooks::DiscoveryDone done) {
    interactivePool().post([sourceURL, gap, done = std::move(done)]() mutable {
        auto found = ImportSessionDiscovery::discover(sourceURL, gap);
        SessionDiscoveryHooks::Outcome outcome =
            found ? SessionDiscoveryHooks::Outcome(std::move(*found))
                  : SessionDiscoveryHooks::Outcome(std::unexpected(found.error().description()));
        postToMainThread([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    });
}

// The scanner is asked at user-initiated priority, and its answer is posted to the main thread,
// including an empty one.
void defaultThumbnail(const ImportMediaItem& item, SessionDiscoveryHooks::PreviewDone done) {
    ImportScanner::thumbnailPreviewURL(
        item, ImportTaskPriority::userInitiated,
        [done = std::move(done)](std::optional<std::filesystem::path> url) mutable {
            postToMainThread([done = std::move(done), url = std::move(url)]() mutable { done(std::move(url)); });
        });
}

}  // namespace

// `alive_` is the only strong owner of the pointer to this flow. Callbacks keep weak copies, so
// once the flow is destroyed their lock fails and they change nothing.
SessionDiscoveryFlow::SessionDiscoveryFlow(SessionsSlice& sessions)
    : sessions_(sessions), alive_(std::make_shared<SessionDiscoveryFlow*>(this)) {
    hooks_.discover = defaultDiscover;
    hooks_.thumbnailPreviewURL = defaultThumbnail;
    // The default ignores the reason text and clears the queued burst AI analysis, its signature
    // and the resume task.
    hooks_.cancelAutomaticAIAnalysisForContextChange = [this](const std::string&) {
        sessions_.host().bursts.setQueuedBurstAIAnalysis(std::nullopt);
        sessions_.host().bursts.setAutomaticAIAnalysisSignature(std::nullopt);
        sessions_.host().bursts.setAutomaticAIResumeTask(std::nullopt);
    };
    // When a selection result is held for the current root folder (compared without trailing
    // separators), it reviews every session instead of rescanning. Otherwise it clears the AI
    // queue and signature, the viewed photos, the completion state and the selection, which raises
    // the generation, and then scans the root path.
    hooks_.scanCurrentSource = [this] {
        const auto& state = sessions_.state();
        const std::string rootPath = sessions_.host().core.store().settings().rootPath;
        if (state.importSessionSelectionResult &&
            comparablePath(state.importSessionSelectionResult->sourceURL.native()) == comparablePath(rootPath)) {
            reviewAllImportSessions();
            return;
        }
        sessions_.host().bursts.setQueuedBurstAIAnalysis(std::nullopt);
        sessions_.host().bursts.setAutomaticAIAnalysisSignature(std::nullopt);
        sessions_.host().culling.position().forgetViewedPhotos();
        sessions_.host().culling.setShowsReviewCompletion(false);
        clearImportSessionSelection(false);
        sessions_.host().core.scanner().scan(rootPath);
    };
    // By default the tour hook does nothing.
    hooks_.startImportTour = [](ImportOnboardingTourKind, bool) {};
    // The source chooser of the toolbar: a chosen folder starts a new discovery.
    hooks_.chooseSource = [this] { sessions_.chooseSource(); };
}

// Only non-empty hooks replace the current ones, so a caller can swap one hook and keep the rest.
void SessionDiscoveryFlow::setHooks(SessionDiscoveryHooks hooks) {
    if (hooks.discover) hooks_.discover = std::move(hooks.discover);
    if (hooks.thumbnailPreviewURL) hooks_.thumbnailPreviewURL = std::move(hooks.thumbnailPreviewURL);
    if (hooks.cancelAutomaticAIAnalysisForContextChange) {
        hooks_.cancelAutomaticAIAnalysisForContextChange = std::move(hooks.cancelAutomaticAIAnalysisForContextChange);
    }
    if (hooks.scanCurrentSource) hooks_.scanCurrentSource = std::move(hooks.scanCurrentSource);
    if (hooks.startImportTour) hooks_.startImportTour = std::move(hooks.startImportTour);
    if (hooks.chooseSource) hooks_.chooseSource = std::move(hooks.chooseSource);
}

void SessionDiscoveryFlow::setStatus(std::string text) { sessions_.host().core.scanner().setStatus(std::move(text)); }

// A discovery is current while no later discovery or clear has raised `generation_` and the root
// path setting still names the same folder. For example, "/a/" and "/a" compare equal.
bool SessionDiscoveryFlow::isCurrent(std::uint64_t generation, const std::filesystem::path& sourceURL) const {
    return generation == generation_ &&
           comparablePath(sourceURL.native()) == comparablePath(sessions_.host().core.store().settings().rootPath);
}

void SessionDiscoveryFlow::discoverSessionsThenReviewOrSelect(const std::filesystem::path& sourceURL) {
    // The AI work is cancelled first. The selection is then cleared with `true`, so the
    // discovering flag just set stays and the generation is not raised there; the raise a few
    // lines below does that.
    hooks_.cancelAutomaticAIAnalysisForContextChange("AI analysis switched to the new source.");
    writesTo(sessions_).set<F::isDiscoveringImportSessions>(true);
    writesTo(sessions_).set<F::importSessionDiscoveryError>(std::nullopt);
    clearImportSessionSelection(true);
    sessions_.host().core.scanner().setItems({});
    sessions_.host().culling.position().setCurrentPhoto(std::nullopt);
    sessions_.host().culling.position().forgetViewedPhotos();
    sessions_.host().culling.setShowsReviewCompletion(false);
    setStatus("Finding sessions...");

    // The new number tags this request alone, so any outcome still pending from an earlier request
    // fails `isCurrent` and is dropped.
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<SessionDiscoveryFlow*> alive = alive_;
    hooks_.discover(sourceURL, gapThreshold,
                    [alive, generation, sourceURL](SessionDiscoveryHooks::Outcome outcome) {
                        const auto flow = alive.lock();
                        if (!flow) return;
                        (*flow)->applyOutcome(generation, sourceURL, std::move(outcome));
                    });
}

void SessionDiscoveryFlow::applyOutcome(std::uint64_t generation, const std::filesystem::path& sourceURL,
                                        SessionDiscoveryHooks::Outcome outcome) {
    // A newer choice (or a cleared one) owns the workspace now: change nothing.
    if (!isCurrent(generation, sourceURL)) return;
    writesTo(sessions_).set<F::isDiscoveringImportSessions>(false);
    // The same message goes to the error field and the status line, and the error text is made
    // printable first.
    if (!outcome) {
        std::string message = "Could not find sessions: " + displayText(outcome.error());
        writesTo(sessions_).set<F::importSessionDiscoveryError>(message);
        setStatus(std::move(message));
        return;
    }
    handleImportSessionDiscovery(std::move(*outcome));
}

void SessionDiscoveryFlow::handleImportSessionDiscovery(ImportSessionDiscoveryResult result) {
    const std::string name = SessionDiscoveryTexts::sourceName(result.sourceURL);
    // With no sessions there is nothing to pick, so only the status changes, naming the source.
    if (result.sessions.empty()) {
        writesTo(sessions_).set<F::importSessionSelectionResult>(nullptr);
        writesTo(sessions_).set<F::selectedImportSessionIDs>({});
        setStatus("No supported photos found in " + name + ".");
        return;
    }
    // With a single session the selection screen is skipped and the whole source folder is scanned
    // without a file list.
    if (result.sessions.size() == 1) {
        writesTo(sessions_).set<F::importSessionSelectionResult>(nullptr);
        writesTo(sessions_).set<F::selectedImportSessionIDs>({});
        sessions_.host().bursts.setQueuedBurstAIAnalysis(std::nullopt);
        sessions_.host().bursts.setAutomaticAIAnalysisSignature(std::nullopt);
        sessions_.host().core.scanner().scan(result.sourceURL.native());
        return;
    }
    // With several sessions, all of them start ticked. The count is read before `result` is moved
    // into the shared result.
    ImportTextSet all;
    for (const auto& session : result.sessions) all.insert(session.id);
    const std::size_t count = result.sessions.size();
    writesTo(sessions_).set<F::importSessionSelectionResult>(
        std::make_shared<ImportSessionDiscoveryResult>(std::move(result)));
    writesTo(sessions_).set<F::selectedImportSessionIDs>(std::move(all));
    setStatus(fmt::format("Found {} sessions in {}.", count, name));
    // The session-selection tip tour starts unless coach marks are turned off in the user
    // defaults.
    if (!sessions_.host().core.userDefaults().importCoachMarksDisabled()) {
        hooks_.startImportTour(ImportOnboardingTourKind::sessionSelectionTip, true);
    }
}

// Sessions come back in discovery order. Ticked IDs that name no held session are ignored.
std::vector<ImportShootSession> SessionDiscoveryFlow::selectedImportSessions() const {
    std::vector<ImportShootSession> chosen;
    const auto& state = sessions_.state();
    if (!state.importSessionSelectionResult) return chosen;
    for (const auto& session : state.importSessionSelectionResult->sessions) {
        if (state.selectedImportSessionIDs.contains(session.id)) chosen.push_back(session);
    }
    return chosen;
}

// Adds up the items of the ticked sessions only; with no held result the total is 0.
std::int64_t SessionDiscoveryFlow::selectedImportSessionPhotoCount() const {
    const auto& state = sessions_.state();
    if (!state.importSessionSelectionResult) return 0;
    std::int64_t count = 0;
    for (const auto& session : state.importSessionSelectionResult->sessions) {
        if (state.selectedImportSessionIDs.contains(session.id)) count += static_cast<std::int64_t>(session.items.size());
    }
    return count;
}

std::int64_t SessionDiscoveryFlow::selectedImportSessionCount() const {
    const auto& state = sessions_.state();
    if (!state.importSessionSelectionResult) return 0;
    std::int64_t count = 0;
    for (const auto& session : state.importSessionSelectionResult->sessions) {
        if (state.selectedImportSessionIDs.contains(session.id)) ++count;
    }
    return count;
}

void SessionDiscoveryFlow::reviewSelectedImportSessions() {
    const auto& state = sessions_.state();
    if (!state.importSessionSelectionResult) return;
    // Kept alive past the clearing below.
    const ImportSessionSelectionResultRef result = state.importSessionSelectionResult;
    const auto chosen = selectedImportSessions();
    if (chosen.empty()) {
        setStatus("Select at least one session to review.");
        return;
    }
    // File URLs are gathered session by session in discovery order. The title is built before the
    // clear, while the total session count is still known: 2 of 5 gives "2 selected sessions", and
    // 5 of 5 gives "all sessions".
    std::vector<std::filesystem::path> fileURLs;
    for (const auto& session : chosen) {
        for (const auto& item : session.items) fileURLs.push_back(item.url);
    }
    const std::string title = SessionDiscoveryTexts::selectionTitle(chosen.size(), result->sessions.size());
    // This clear raises the generation, so a discovery still running cannot replace the review
    // started below. The scan then gets the held source, the explicit file list and the title.
    clearImportSessionSelection(false);
    hooks_.cancelAutomaticAIAnalysisForContextChange("AI analysis switched to the selected sessions.");
    writesTo(sessions_).set<F::didRestoreImportSession>(false);
    writesTo(sessions_).set<F::didReviewBurstInSession>(false);
    sessions_.host().legacy.clearCopySummary();
    sessions_.host().bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
    sessions_.host().culling.position().forgetViewedPhotos();
    sessions_.host().culling.setShowsReviewCompletion(false);
    sessions_.host().core.scanner().scan(result->sourceURL.native(), fileURLs, title);
}

void SessionDiscoveryFlow::reviewAllImportSessions() {
    const auto& state = sessions_.state();
    // With no held result this falls back to the scan hook. The default scan hook calls back here
    // only when a result is held, so with the default hooks the two cannot loop.
    if (!state.importSessionSelectionResult) {
        hooks_.scanCurrentSource();
        return;
    }
    selectAllImportSessions();
    reviewSelectedImportSessions();
}

// `keepDiscoveryState` is true only when a new discovery is starting, and that caller raises the
// generation itself. The requested-preview IDs are cleared too, so a later selection screen can
// ask for the same thumbnails again.
void SessionDiscoveryFlow::clearImportSessionSelection(bool keepDiscoveryState) {
    writesTo(sessions_).set<F::importSessionSelectionResult>(nullptr);
    writesTo(sessions_).set<F::selectedImportSessionIDs>({});
    writesTo(sessions_).set<F::sessionSelectionRequestedPreviewIDs>({});
    writesTo(sessions_).set<F::importSessionDiscoveryError>(std::nullopt);
    previewArrivals_.clear();
    if (!keepDiscoveryState) {
        writesTo(sessions_).set<F::isDiscoveringImportSessions>(false);
        // A discovery still running no longer belongs to anything on screen.
        ++generation_;
    }
}

void SessionDiscoveryFlow::toggleImportSession(const std::string& sessionID) {
    writesTo(sessions_).update<F::selectedImportSessionIDs>([&](ImportTextSet& ids) {
        // `erase` returns 0 when the ID was absent, and then it is inserted, so each call flips
        // the session's tick.
        if (!ids.erase(sessionID)) ids.insert(sessionID);
    });
}

void SessionDiscoveryFlow::selectAllImportSessions() {
    const auto& state = sessions_.state();
    if (!state.importSessionSelectionResult) return;
    ImportTextSet all;
    for (const auto& session : state.importSessionSelectionResult->sessions) all.insert(session.id);
    writesTo(sessions_).set<F::selectedImportSessionIDs>(std::move(all));
}

void SessionDiscoveryFlow::clearSelectedImportSessions() { writesTo(sessions_).set<F::selectedImportSessionIDs>({}); }

void SessionDiscoveryFlow::cancelImportSessionSelection() {
    clearImportSessionSelection(false);
    setStatus("Session selection cancelled. Source files were not changed.");
    sessions_.host().culling.position().setKeyboardFocus(true);
}

// A thumbnail is requested only for a RAW item with no preview yet that was not already requested.
// Its ID is recorded before the request, so repeated calls while it is pending do nothing.
void SessionDiscoveryFlow::requestSessionSelectionPreview(const ImportMediaItem& item) {
    if (item.previewURL) return;
    if (!photo_decoder::isRawExtension(item.url)) return;
    if (sessions_.state().sessionSelectionRequestedPreviewIDs.contains(item.id)) return;
    writesTo(sessions_).update<F::sessionSelectionRequestedPreviewIDs>(
        [&](ImportPhotoIDSet& ids) { ids.insert(item.id); });
    std::weak_ptr<SessionDiscoveryFlow*> alive = alive_;
    const std::filesystem::path itemID = item.id;
    hooks_.thumbnailPreviewURL(item, [alive, itemID](std::optional<std::filesystem::path> url) {
        const auto flow = alive.lock();
        // A gone flow or an empty URL ends here, and the ID stays in the requested set, so that
        // photo is not asked for again on this screen.
        if (!flow || !url) return;
        auto& self = **flow;
        const auto& pending = self.sessions_.state().importSessionSelectionResult;
        // If the selection was cleared or reviewed meanwhile, there is no held result and the
        // arrival is dropped.
        if (!pending) return;
        // Updates the held result in place (a copy and two comparisons per
        // arrival would cost a whole result per thumbnail); every session
        // holding the photo shows it.
        writesTo(self.sessions_).mutate<F::importSessionSelectionResult>(
            [&](ImportSessionSelectionResultRef& result) {
                for (auto& session : result->sessions) {
                    for (auto& held : session.items) {
                        if (held.id == itemID) held.previewURL = url;
                    }
                }
            });
        // The revision counts applied arrivals, and `previewArrivals_` keeps them in order until
        // the next selection clear.
        ++self.previewRevision_;
        self.lastPreviewItemID_ = itemID;
        self.previewArrivals_.push_back(itemID);
    });
}

// ------------------------------------------------------------ texts

namespace SessionDiscoveryTexts {

std::string sourceName(const std::filesystem::path& sourceURL) {
    std::string path = sourceURL.native();
    // "/media/card/" names "card": a trailing separator is no component.
    std::string trimmed = comparablePath(path);
    // Take "/media/card/": it is trimmed to "/media/card", which gives "card". For "/" the last
    // component is empty, so the full path is shown instead.
    const auto slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return displayText(last.empty() ? path : last);
}

bool isRawPhoto(const ImportMediaItem& item) { return photo_decoder::isRawExtension(item.url); }

std::string sessionDurationTitle(double seconds) {
    // The negated test also sends NaN and negative durations to "0m".
    if (!(seconds > 0)) return "0m";
    // Minutes are truncated toward zero. For example, 59 s gives "0m", 3720 s gives 62 minutes and
    // so "1h 2m", and 7200 s gives "2h".
    const auto minutes = static_cast<std::int64_t>(seconds / 60);
    if (minutes < 1) return "0m";
    if (minutes <= 59) return fmt::format("{}m", minutes);
    const auto hours = minutes / 60;
    const auto rest = minutes % 60;
    return rest == 0 ? fmt::format("{}h", hours) : fmt::format("{}h {}m", hours, rest);
}

std::string selectionTitle(std::size_t chosen, std::size_t total) {
    if (chosen == total) return "all sessions";
    // For example, 1 gives "1 selected session" and 3 gives "3 selected sessions".
    return fmt::format("{} selected session{}", chosen, chosen == 1 ? "" : "s");
}

std::string sessionTitle(const ImportShootSession& session) {
    if (!session.startDate) return "Unknown date";
    return formatMediumDate(*session.startDate);
}

std::string selectionFooterTitle(std::int64_t ticked, std::int64_t total, std::int64_t photos) {
    // For example, (2, 5, 140) gives "Selected 2 of 5 sessions · 140 photos".
    return fmt::format("Selected {} of {} sessions · {} photos", ticked, total, photos);
}

std::string sessionRowHelp(const ImportShootSession& session) {
    return fmt::format("Open {} photos from this shooting session. Source files stay in place.", session.items.size());
}

std::string selectionSubtitle(const ImportSessionDiscoveryResult& result) {
    // Both counts are read from the discovery result as given and are not recounted here.
    return fmt::format("{} photos · {} RAW · source-safe review from original location", result.totalPhotoCount,
                       result.rawPhotoCount);
}

std::string sessionDetailTitle(const ImportShootSession& session) {
    // For example, 600 s, one photo, no RAW and no dates gives "10m · 1 photo · Unknown capture
    // time".
    std::string text = SessionDiscoveryTexts::sessionDurationTitle(session.duration());
    const std::size_t photos = session.items.size();
    text += photos == 1 ? std::string(" · 1 photo") : fmt::format(" · {} photos", photos);
    if (session.rawPhotoCount > 0) text += fmt::format(" · {} RAW", session.rawPhotoCount);
    // A time range is shown only when both the start and end dates are known; if either is
    // missing, the text falls back to "Unknown capture time".
    if (session.startDate && session.endDate) {
        text += " · " + formatShortTime(*session.startDate) + "-" + formatShortTime(*session.endDate);
    } else {
        text += " · Unknown capture time";
    }
    return text;
}

}  // namespace SessionDiscoveryTexts

}  // namespace kelvora
