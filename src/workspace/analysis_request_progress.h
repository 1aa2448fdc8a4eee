#pragma once
// The progress of what the photographer asked to analyse, across the runs
// that serve it, and the one record every display of it reads.
//
// A large run pauses while the photographer navigates and the automatic
// request that resumes it asks only for the photos still pending, so each
// run's own record (`ImportAIProgress`) starts again from zero and times
// itself from its first finished batch. `AnalysisRequestProgressTracker`
// follows those runs: a run that resumes a paused request (same request,
// no more photos than it had left) continues it, any other run starts a
// new one. Its record counts done of the whole request and never falls;
// the rate comes from the photos analysed (not read from the cache) in the
// last `windowSeconds` of time the runs worked, measured on the clock, and
// there is no rate and no remaining time until that window holds
// `minimumWindowPhotos` photos over `minimumWindowSeconds`.
//
// Main thread only; the clock is the caller's (the workspace's scheduler),
// so tests drive it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_progress.h"

namespace kelvora {

class Clock;

struct ImportAnalysisRequestProgress {
    std::int64_t total = 0;     // photos the request asked for
    std::int64_t done = 0;      // finished over all its runs; never falls while the request lasts
    std::int64_t cached = 0;    // of them, stored analyses reused
    std::int64_t failed = 0;    // unreadable photos
    std::int64_t degraded = 0;  // photos analysed only in part
    bool isActive = false;      // a run of the request works now
    double elapsedSeconds = 0;  // time its runs worked, as of the last update
    std::optional<double> photosPerSecond;   // over the recent window; none until it is long enough
    std::optional<double> remainingSeconds;  // (total - done) / rate; none without a rate or when done

    // "122/851".
    std::string countTitle() const;
    // done / total within 0...1; 0 without photos.
    double fraction() const;
    // "3.2 photos/s" (only with a rate), "elapsed 40s" (once a photo has
    // finished), then "remaining 3m",
    // or "remaining estimating…" while active without an estimate; then
    // "cache 5" and "unreadable 2" when above 0.
    std::vector<std::string> metricTitles() const;
    // The count title and the metrics, then "partial N", joined by " · ".
    std::string detailTitle() const;

    friend bool operator==(const ImportAnalysisRequestProgress&, const ImportAnalysisRequestProgress&) = default;
};

class AnalysisRequestProgressTracker {
public:
    static constexpr double windowSeconds = 30;
    static constexpr std::int64_t minimumWindowPhotos = 5;
    static constexpr double minimumWindowSeconds = 3;

    explicit AnalysisRequestProgressTracker(const Clock& clock) : clock_(clock) {}

    // A run is being asked of the scanner: the first change of its record
    // starts it, continuing the paused request when `resumesPausedRequest`
    // and it asks for no more photos than that request had left; otherwise
    // it starts a new request.
    void runRequested(bool resumesPausedRequest);
    // The scanner has answered the request: one it refused started nothing.
    void requestSettled() { runPending_ = false; }
    // The running request is being paused (its run is cancelled next); a
    // later resume continues it.
    void paused();
    // The scanner's run record after each of its changes. The first change
    // after a request starts that request's run; otherwise a record whose
    // total changed or whose count fell belongs to a run started some other
    // way, a new request. True when the request's record changed.
    bool observe(const ImportAIProgress& run);

    const ImportAnalysisRequestProgress& progress() const { return progress_; }

private:
    struct Sample {
        double seconds = 0;         // worked time of the request
        std::int64_t analysed = 0;  // photos finished without the cache
    };
    void startRequest(const ImportAIProgress& run, bool continuesPaused);
    void update(const ImportAIProgress& run);

    const Clock& clock_;
    ImportAnalysisRequestProgress progress_;
    // The request's counts before its current run.
    std::int64_t doneBefore_ = 0, cachedBefore_ = 0, failedBefore_ = 0, degradedBefore_ = 0;
    std::optional<ImportAIProgress> run_;  // the current run's last record
    bool runPending_ = false;
    bool resumePending_ = false;
    bool pauseRequested_ = false;
    std::optional<ImportAnalysisRequestProgress> paused_;
    std::optional<std::uint64_t> lastActiveNanoseconds_;
    std::deque<Sample> window_;
};

}  // namespace kelvora
