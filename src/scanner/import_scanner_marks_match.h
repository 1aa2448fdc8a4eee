#pragma once
// The scanner's background match of unmarked photos to the marks stored
// under stable ids. After every scan, photos whose own key finds no stored
// marks are matched against those marks (a renamed, copied or
// re-permissioned shoot gives every photo a new key); what is found is
// published in one update of the scanner's list.
//
// Owned by the scanner, which it reaches by reference; it emits the
// scanner's photosNotYetMatchedCountChanged and isMatchingEarlierMarksChanged.
// Main thread only; the match itself runs on the background pool, and its
// results apply only while their scan is the current one.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.h"

namespace kelvora {

class ImportScanner;

class ImportScannerMarksMatch {
public:
    explicit ImportScannerMarksMatch(ImportScanner& scanner) : scanner_(scanner) {}
    ImportScannerMarksMatch(const ImportScannerMarksMatch&) = delete;
    ImportScannerMarksMatch& operator=(const ImportScannerMarksMatch&) = delete;

    // Starts the match of the scanner's current list for `scanID` (a running
    // match stops at its next check) and sets the matching flag.
    void schedule(const Uuid& scanID);
    // Asks a running match to stop at its next check; it publishes nothing.
    void cancel();

    // Photos that may still be matched; 0 once the match ends.
    std::int64_t notYetMatchedCount() const { return notYetMatchedCount_; }
    // Each emits only on a change.
    void setNotYetMatchedCount(std::int64_t count);
    bool isMatching() const { return isMatching_; }
    void setMatching(bool value);
    // Current cache key -> the key its marks were stored under before.
    const std::unordered_map<std::string, std::string>& earlierCacheKeys() const { return earlierCacheKeys_; }
    void clearEarlierCacheKeys() { earlierCacheKeys_.clear(); }

private:
    // One photo found, with what the scanner's list held when the match read it.
    struct Match;
    void publish(std::vector<Match> matches);

    ImportScanner& scanner_;
    std::optional<std::stop_source> task_;
    std::int64_t notYetMatchedCount_ = 0;
    bool isMatching_ = false;
    std::unordered_map<std::string, std::string> earlierCacheKeys_;
};

}  // namespace kelvora
