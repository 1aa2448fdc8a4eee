/*
 * Turns a request's progress record into display strings, and keeps that record across the
 * scanner's runs. Each run record goes through observe, which decides whether the run continues
 * the paused request, starts a new one or carries on the current one. The record then goes to
 * update, which adds the run's counts to those from before the run, adds clock time only while a
 * run is active, and derives rate and remaining time from a sliding window of samples.
 * runRequested and paused only set flags, which observe and update use up later. A pause saves a
 * copy of the record, and a later resume restores it.
 */
#include "workspace/analysis_request_progress.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.h"

namespace kelvora {

namespace {

// A space, U+00B7 MIDDLE DOT, a space.
constexpr std::string_view separator = " \xC2\xB7 ";

}  // namespace

std::string ImportAnalysisRequestProgress::countTitle() const { return fmt::format("{}/{}", done, total); }

double ImportAnalysisRequestProgress::fraction() const {
    // A total of zero or less gives 0 instead of dividing by it; the clamp caps done above total
    // at 1.
    if (total <= 0) return 0;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

std::vector<std::string> ImportAnalysisRequestProgress::metricTitles() const {
    std::vector<std::string> metrics;
    metrics.reserve(5);
    if (photosPerSecond) metrics.push_back(fmt::format("{:.1f} photos/s", *photosPerSecond));
    // The time it took, once a first photo has finished.
    if (done > 0) metrics.push_back("elapsed " + ImportAIProgress::formatDuration(elapsedSeconds));
    // An inactive request without an estimate shows no remaining entry at all.
    if (remainingSeconds)
        metrics.push_back("remaining " + ImportAIProgress::formatDuration(*remainingSeconds));
    else if (isActive)
        metrics.emplace_back("remaining estimating\xE2\x80\xA6");
    if (cached > 0) metrics.push_back(fmt::format("cache {}", cached));
    if (failed > 0) metrics.push_back(fmt::format("unreadable {}", failed));
    return metrics;
}

std::string ImportAnalysisRequestProgress::detailTitle() const {
    std::string text = countTitle();
    for (const auto& metric : metricTitles()) text += std::string(separator) + metric;
    // Partial counts come after every metric and are left out of metricTitles.
    if (degraded > 0) text += std::string(separator) + fmt::format("partial {}", degraded);
    return text;
}

void AnalysisRequestProgressTracker::runRequested(bool resumesPausedRequest) {
    runPending_ = true;
    resumePending_ = resumesPausedRequest;
}

// Only an active request marks a pause; update clears the flag once a record shows the run
// stopped.
void AnalysisRequestProgressTracker::paused() { pauseRequested_ = progress_.isActive; }

void AnalysisRequestProgressTracker::startRequest(const ImportAIProgress& run, bool continuesPaused) {
    if (continuesPaused) {
        // The resumed run asks for what the paused one left (or less: photos
        // finished elsewhere meanwhile count as done).
        progress_ = *paused_;
        // Example: paused at 122/851 leaves 729; a resumed run of 700 gives 851 - 700 = 151 > 122,
        // so the 29 photos finished elsewhere count as done.
        doneBefore_ = std::max(progress_.done, progress_.total - run.total);
        cachedBefore_ = progress_.cached;
        failedBefore_ = progress_.failed;
        degradedBefore_ = progress_.degraded;
    } else {
        // A new request also clears the window, so the last request's rate is not reused; a resume
        // keeps the window and the worked time.
        progress_ = {};
        progress_.total = run.total;
        doneBefore_ = cachedBefore_ = failedBefore_ = degradedBefore_ = 0;
        window_.clear();
    }
    paused_.reset();
    pauseRequested_ = false;
    // Forgetting the last active time keeps the gap between pause and resume out of the worked
    // time.
    lastActiveNanoseconds_.reset();
}

bool AnalysisRequestProgressTracker::observe(const ImportAIProgress& run) {
    const ImportAnalysisRequestProgress before = progress_;
    if (runPending_) {
        runPending_ = false;
        // Continues only when a resume was asked, a paused record exists and the run fits what it
        // had left: with 729 left, a run of 729 continues and one of 730 starts anew.
        startRequest(run, resumePending_ && paused_ && run.total <= paused_->total - paused_->done);
    } else if (!run_ || run.total != run_->total || run.processed < run_->processed) {
        startRequest(run, false);
    }
    update(run);
    // The defaulted equality covers every field, so worked time growing alone reports a change.
    return !(progress_ == before);
}

void AnalysisRequestProgressTracker::update(const ImportAIProgress& run) {
    run_ = run;
    // Counts over the request's runs; done never falls.
    progress_.done = std::clamp(doneBefore_ + run.processed, progress_.done, std::max(progress_.total, progress_.done));
    progress_.cached = cachedBefore_ + run.cached;
    progress_.failed = failedBefore_ + run.failed;
    progress_.degraded = degradedBefore_ + run.degraded;
    progress_.isActive = run.isActive;

    // Worked time: only while a run works; a pause adds nothing.
    const std::uint64_t now = clock_.uptimeNanoseconds();
    // Requires the clock to have advanced, so a repeated or earlier reading adds nothing.
    if (lastActiveNanoseconds_ && now > *lastActiveNanoseconds_)
        progress_.elapsedSeconds += static_cast<double>(now - *lastActiveNanoseconds_) / 1e9;
    lastActiveNanoseconds_ = run.isActive ? std::optional<std::uint64_t>(now) : std::nullopt;

    // The window of recent photos, and the rate over its worked time.
    const Sample sample{progress_.elapsedSeconds, progress_.done - progress_.cached};
    // A sample equal to the last one is not pushed again.
    if (window_.empty() || window_.back().analysed != sample.analysed || window_.back().seconds != sample.seconds)
        window_.push_back(sample);
    // Drops samples older than the window, keeping the one that opens it.
    while (window_.size() > 2 && window_[1].seconds <= sample.seconds - windowSeconds) window_.pop_front();
    progress_.photosPerSecond.reset();
    progress_.remainingSeconds.reset();
    if (!window_.empty()) {
        const Sample& first = window_.front();
        const double span = sample.seconds - first.seconds;
        const std::int64_t photos = sample.analysed - first.analysed;
        // Example: 12 photos over 4 s gives 3.0 photos/s; with 300 photos left, the remaining time
        // is 100 s.
        if (photos >= minimumWindowPhotos && span >= minimumWindowSeconds) {
            progress_.photosPerSecond = static_cast<double>(photos) / span;
            if (progress_.done < progress_.total)
                progress_.remainingSeconds =
                    static_cast<double>(progress_.total - progress_.done) / *progress_.photosPerSecond;
        }
    }
    // The record the pause left, kept for the resume.
    if (pauseRequested_ && !run.isActive) {
        pauseRequested_ = false;
        // A finished request saves no record, so a later resume finds nothing to continue and
        // starts a new request.
        if (progress_.done < progress_.total) paused_ = progress_;
    }
}

}  // namespace kelvora
