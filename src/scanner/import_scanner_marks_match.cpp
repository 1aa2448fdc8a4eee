// Marks that follow the photo: after every scan, photos whose own key finds
// no stored marks are matched in the background against the marks stored
// under stable ids (a renamed, copied or re-permissioned shoot gives every
// photo a new key). Cheapest evidence first: the file name of a marked
// photo, then its size, then the whole-file SHA-256 the store keeps, then
// the identity association, which checks the binding and re-keys the marks. What is found
// is published in one update; until then `photosNotYetMatchedCount` says how
// many photos may still change.

#include "scanner/import_scanner_marks_match.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_map>

#include "base/main_thread.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/work_pools.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/source_witness.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"

namespace kelvora {

struct ImportScannerMarksMatch::Match {
    std::filesystem::path itemID;
    std::string cacheRevisionKey;
    ImportCullingStateSnapshot marksAtScan;
    ImportCullingState state;
    std::string stablePhotoID;
    std::string assetSHA256;
    std::string earlierCacheKey;
};

namespace {

// Photos hashed between two looks at the stop token and two progress notes.
constexpr std::size_t kBatch = 32;

struct Candidate {
    ImportMediaItem item;
    std::vector<std::size_t> entries;  // photo entries with the same file name and size
};

std::optional<std::int64_t> regularFileSize(const std::filesystem::path& url) {
    struct stat status{};
    if (::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

std::optional<std::string> fileSHA256(const std::filesystem::path& url) {
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    auto hash = sha256OfDescriptor(fd.get());
    if (!hash) return std::nullopt;
    return hash->hex;
}

}  // namespace

void ImportScannerMarksMatch::setNotYetMatchedCount(std::int64_t count) {
    if (notYetMatchedCount_ == count) return;
    notYetMatchedCount_ = count;
    emit scanner_.photosNotYetMatchedCountChanged();
}

void ImportScannerMarksMatch::setMatching(bool value) {
    if (isMatching_ == value) return;
    isMatching_ = value;
    emit scanner_.isMatchingEarlierMarksChanged();
}

void ImportScannerMarksMatch::cancel() {
    if (task_) task_->request_stop();
}

void ImportScannerMarksMatch::schedule(const Uuid& scanID) {
    cancel();
    std::stop_source stop;
    task_ = stop;
    setMatching(true);
    auto store = scanner_.cullingStateStore();
    auto registry = scanner_.identityRegistry();
    QPointer<ImportScanner> self(&scanner_);
    // The scanner owns this match: alive while `self` is.
    ImportScannerMarksMatch* match = this;
    // Shares the photos' entries: no copy of the list on this thread.
    ImportItemList list = scanner_.list();
    backgroundPool().post([=, list = std::move(list)]() mutable {
        const auto token = stop.get_token();
        auto entries = store->photoEntries();
        std::vector<Candidate> candidates;
        if (!entries.empty()) {
            std::unordered_map<std::string, std::vector<std::size_t>> byName;
            for (std::size_t i = 0; i < entries.size(); ++i)
                byName[std::filesystem::path(entries[i].state.sourcePath).filename().string()].push_back(i);
            for (const auto& item : list) {
                if (token.stop_requested()) return;
                auto named = byName.find(item.url.filename().string());
                if (named == byName.end()) continue;
                // Marks a scan took from a side file or protect flag do not
                // count: the picture's own marks win over them.
                if (auto stored = store->load(item.cacheRevisionKey, item.url.string());
                    stored && stored->isAuthoritative.value_or(true))
                    continue;
                // An entry of another size is another picture: no hash for it.
                // Entries stored without a size (older stores) stay in.
                const auto size = regularFileSize(item.url);
                if (!size) continue;
                std::vector<std::size_t> sized;
                for (std::size_t e : named->second)
                    if (const auto& stored = entries[e].state.fileSize; !stored || *stored == *size) sized.push_back(e);
                if (sized.empty()) continue;
                candidates.push_back({item, std::move(sized)});
            }
        }
        // Held no longer than needed: while a worker shares the list, the
        // next change of one photo copies it.
        list = ImportItemList{};
        auto report = [&](std::int64_t left) {
            postToMainThread([self, match, scanID, left] {
                if (!self.isNull() && self->activeScanID() == scanID) match->setNotYetMatchedCount(left);
            });
        };
        report(static_cast<std::int64_t>(candidates.size()));

        std::vector<Match> matches;
        for (std::size_t start = 0; start < candidates.size(); start += kBatch) {
            if (token.stop_requested()) return;
            const std::size_t end = std::min(candidates.size(), start + kBatch);
            for (std::size_t c = start; c < end; ++c) {
                if (token.stop_requested()) return;
                const auto& item = candidates[c].item;
                auto sha = fileSHA256(item.url);
                if (!sha) continue;
                for (std::size_t e : candidates[c].entries) {
                    const auto& entry = entries[e];
                    if (entry.state.assetSHA256 != *sha) continue;
                    ImportPhotoIdentityRequest request;
                    request.url = item.url;
                    request.cacheRevisionKey = item.cacheRevisionKey;
                    auto proof = registry->bindingProof(request, entry.stablePhotoID, *sha);
                    auto state = store->associateStablePhotoID(entry.stablePhotoID, request, item.cacheRevisionKey,
                                                               item.url.string(), *sha, proof,
                                                               item.legacyCacheRevisionKey,
                                                               sourceStatusChangeDate(item.url));
                    if (!state) continue;
                    matches.push_back({item.id, item.cacheRevisionKey,
                                       item.marks(), *state, entry.stablePhotoID, *sha,
                                       entry.state.sourceCacheKey});
                    break;
                }
            }
            report(static_cast<std::int64_t>(candidates.size() - end));
        }
        if (token.stop_requested()) return;
        postToMainThread([self, match, scanID, matches = std::move(matches)]() mutable {
            if (self.isNull() || self->activeScanID() != scanID) return;
            match->publish(std::move(matches));
        });
    });
}

void ImportScannerMarksMatch::publish(std::vector<Match> matches) {
    bool changed = false;
    for (const auto& match : matches) {
        auto position = scanner_.index(match.itemID);
        if (!position) continue;
        const auto& item = scanner_.list()[*position];
        if (item.cacheRevisionKey != match.cacheRevisionKey) continue;
        earlierCacheKeys_[match.cacheRevisionKey] = match.earlierCacheKey;
        // Marks the photographer made since the scan win.
        if (item.marks() != match.marksAtScan) continue;
        // Patched in place: no copy or comparison of the whole list on this thread.
        scanner_.patchItem(*position, [&](ImportMediaItem& found) {
            found.setMarks(match.state.marks());
            found.stablePhotoID = match.stablePhotoID;
            found.identityStatus = ImportPhotoIdentityStatus::verified;
            found.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
            found.assetSHA256 = match.assetSHA256;
        });
        changed = true;
    }
    if (changed) {
        // One update for every photo found: the list, then the summaries drop.
        scanner_.announcePatchedItems();
        scanner_.dropPreparedReviewBurstSummaries();
    }
    setNotYetMatchedCount(0);
    setMatching(false);
}

}  // namespace kelvora
