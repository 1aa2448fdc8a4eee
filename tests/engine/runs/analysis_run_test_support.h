#pragma once
// Helpers of the analysis-run tests: a plain host standing in for the
// scanner's state, a main thread fed through a queue the test drains, an
// analyser that blocks until released, and photos and packs to run over.
// Waits block on condition variables with a 20 s guard (a hang, never a
// timing assertion); nothing sleeps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/runs/analysis_run_host.h"
#include "engine/runs/analysis_run_types.h"

namespace kelvora::test {

// Main-thread tasks land here; the test runs them on its own thread.
class MainQueue {
public:
    MainQueue() : hook_([this](Task task) { post(std::move(task)); }) {}

    // Runs queued tasks until `done` holds, waiting for more as needed.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
                    ADD_FAILURE() << "no main-thread task arrived";
                    return false;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }
    // Runs what is queued now (and what those tasks queue).
    void runPending() {
        while (true) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    void post(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    ScopedMainThreadHook hook_;
};

// Blocks on a condition of shared state, with the 20 s guard.
class Signal {
public:
    template <typename F> void update(F change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(20), done)) return true;
        ADD_FAILURE() << "condition not reached";
        return false;
    }
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// An analyser that holds every call until released (or runs through when
// opened), and answers a complete analysis scored by the photo's position.
class GatedAnalyzer {
public:
    ImportAIAnalysis analyze(const ImportMediaItem& item) {
        std::unique_lock lock(signal_.mutex());
        started_.push_back(item.id);
        lock.unlock();
        signal_.update([] {});
        signal_.waitFor([&] {
            if (open_) return true;
            if (releases_ == 0) return false;
            --releases_;
            return true;
        });
        ImportAIAnalysis a = ImportAIAnalysis::processing(item);
        a.status = status;
        a.modelVersion = modelVersion;
        a.scores.technicalScore = 50;
        a.processedAt = Date{800'000'000};
        return a;
    }
    AnalysisRunServices::Analyzer function() {
        return [this](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                      const ImportPhotoDecodedVisualHandoff::TokenRef&) { return analyze(item); };
    }
    void release(int count = 1) { signal_.update([&] { releases_ += count; }); }
    void open() { signal_.update([&] { open_ = true; }); }
    bool waitStarted(std::size_t count) {
        return signal_.waitFor([&] { return started_.size() >= count; });
    }
    std::size_t startedCount() {
        std::lock_guard lock(signal_.mutex());
        return started_.size();
    }
    std::vector<std::filesystem::path> started() {
        std::lock_guard lock(signal_.mutex());
        return started_;
    }

    std::atomic<ImportAIAnalysisStatus> status{ImportAIAnalysisStatus::complete};
    std::string modelVersion = "model-1";  // set before the run starts

private:
    Signal signal_;
    std::vector<std::filesystem::path> started_;
    int releases_ = 0;
    bool open_ = false;
};

// The scanner's state as plain fields, with counters of every write.
class FakeRunHost final : public AnalysisRunHost {
public:
    std::vector<ImportMediaItem> itemList;
    ImportAIAnalysesByID analyses;
    ImportAIProgress progress;
    std::string statusText = "Ready";
    Uuid runID = Uuid::random();
    std::int64_t itemsRevision = 0, analysesRevision = 0, wholeMapWrites = 0, recoveryCancels = 0;
    // Notifications of in-place analysis writes: one per single entry, one per batch.
    std::int64_t analysisNotifications = 0, batchWrites = 0;
    std::int64_t sequence = 0;
    std::string sessionID = "session-1";
    std::vector<ImportAIProgress> progressLog;

    // Reads of the whole list as one vector (a copy of every photo in the scanner).
    mutable std::int64_t wholeListReads = 0;
    const std::vector<ImportMediaItem>& items() const override {
        ++wholeListReads;
        return itemList;
    }
    std::size_t itemCount() const override { return itemList.size(); }
    const ImportMediaItem& itemAt(std::size_t i) const override { return itemList.at(i); }
    std::optional<std::size_t> index(const std::filesystem::path& id) override {
        for (std::size_t i = 0; i < itemList.size(); ++i)
            if (itemList[i].id == id) return i;
        return std::nullopt;
    }
    void replaceItem(std::size_t i, ImportMediaItem item) override {
        itemList[i] = std::move(item);
        ++itemsRevision;
    }
    // Whether the host lends its photos as shared entries (as the scanner
    // does): copies of the list as it stands when asked.
    bool sharesEntries = false;
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> sharedItems() const override {
        if (!sharesEntries) return nullptr;
        auto entries = std::make_shared<std::vector<std::shared_ptr<const ImportMediaItem>>>();
        for (const auto& item : itemList) entries->push_back(std::make_shared<const ImportMediaItem>(item));
        return entries;
    }
    const ImportAIAnalysesByID& aiAnalyses() const override { return analyses; }
    // Whether the host reports its analyses revision (as the scanner does).
    bool reportsAnalysesRevision = false;
    std::optional<std::int64_t> aiAnalysesRevision() const override {
        return reportsAnalysesRevision ? std::optional(analysesRevision) : std::nullopt;
    }
    void setAIAnalyses(ImportAIAnalysesByID map) override {
        analyses = std::move(map);
        ++analysesRevision;
        ++wholeMapWrites;
    }
    void setAIAnalysis(const std::filesystem::path& id, std::shared_ptr<const ImportAIAnalysis> a) override {
        if (a)
            analyses[id] = std::move(a);
        else
            analyses.erase(id);
        ++analysesRevision;
        ++analysisNotifications;
    }
    void setAIAnalysisEntries(AnalysisEntries entries) override {
        for (auto& [id, a] : entries) {
            if (a)
                analyses[id] = std::move(a);
            else
                analyses.erase(id);
            ++analysesRevision;
        }
        ++analysisNotifications;
        ++batchWrites;
    }
    const ImportAIProgress& aiProgress() const override { return progress; }
    void setAIProgress(const ImportAIProgress& p) override {
        progress = p;
        progressLog.push_back(p);
    }
    const std::string& status() const override { return statusText; }
    void setStatus(const std::string& s) override { statusText = s; }
    Uuid activeAIAnalysisID() const override { return runID; }
    Uuid renewActiveAIAnalysisID() override { return runID = Uuid::random(); }
    void cancelStableCullingStateRecovery() override { ++recoveryCancels; }
    ImportAIFeedbackEnvironment feedbackEnvironment() const override { return ImportAIFeedbackEnvironment::test; }
    std::string feedbackSessionID() const override { return sessionID; }
    std::int64_t nextFeedbackEventSequence() override { return ++sequence; }
};

inline std::string stableID(char c) {
    return "qv-photo-v3:" + std::string(64, c) + ":" + std::string(64, 'b') + ":" + std::string(64, 'c');
}

inline ActiveModelPack testPack(const std::string& release = "release-1") {
    ActiveModelPack p;
    p.releaseID = release;
    p.generationID = "generation-1";
    p.birdness.url = "/models/birdness.kmodel";
    p.subject.url = "/models/subject.kmodel";
    return p;
}

// Holds the no-pack records the run pool makes until released; the test's
// own thread (the main thread here) passes straight through.
class PoolGate {
public:
    AnalysisRunServices::UnavailablePack wrap(AnalysisRunServices::UnavailablePack real) {
        return [this, real = std::move(real)](const ImportMediaItem& item, const std::optional<std::string>& cause) {
            if (std::this_thread::get_id() != mainThread_) signal_.waitFor([this] { return open_; });
            return real(item, cause);
        };
    }
    void release() { signal_.update([this] { open_ = true; }); }

private:
    std::thread::id mainThread_ = std::this_thread::get_id();
    test::Signal signal_;
    bool open_ = false;
};

}  // namespace kelvora::test
