#pragma once
// Helpers of the scanner tests: an identity registry that answers as told
// and counts what it was asked, an AI-run seam that records every call, a
// fixture with its own storage root and stores, and waiting on the Qt event
// loop for posted results (never by sleeping).

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// Runs the event loop until `done` holds; fails the test after 20 s of
// waiting for events (a hang, not a timing assertion).
inline bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "condition not reached";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

inline std::string hex64(char c) { return std::string(64, c); }

// An identity whose own validity rule holds.
inline ImportPhotoIdentity validIdentity(char digit = 'a') {
    ImportPhotoIdentity identity;
    identity.primaryDigest = hex64(digit);
    identity.verificationDigest = hex64('b');
    identity.fullVisualDigest = hex64('c');
    identity.assetSHA256 = hex64('d');
    identity.stablePhotoID = "qv-photo-v3:" + identity.primaryDigest + ":" + identity.verificationDigest + ":" +
                             identity.fullVisualDigest;
    identity.canonicalWidth = identity.canonicalHeight = identity.verificationWidth = identity.verificationHeight = 8;
    identity.collisionWidth = identity.collisionHeight = identity.sourcePixelWidth = identity.sourcePixelHeight = 8;
    identity.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return identity;
}

class ScriptedRegistry final : public ImportPhotoIdentityRegistry {
public:
    std::atomic<ImportPhotoIdentityStatus> resolutionStatus{ImportPhotoIdentityStatus::unknown};
    std::optional<ImportPhotoIdentity> resolutionIdentity;
    std::atomic<ImportPhotoIdentityStatus> answer{ImportPhotoIdentityStatus::verified};
    std::atomic<bool> issuesProofs{true};
    std::atomic<int> resolutions{0}, proofsIssued{0}, validations{0}, assetChecks{0};
    // Proof validations made on the main thread (which never waits for the disk).
    std::atomic<int> mainThreadValidations{0};
    // When set, resolveResolution waits until it returns true (checked under the gate).
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    std::vector<std::filesystem::path> entered, resolved;

    // Blocks until `count` resolutions have started (the worker is then inside one).
    void waitForEntered(std::size_t count) {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return entered.size() >= count; });
    }

    void closeGate() {
        std::lock_guard lock(gateMutex);
        gateOpen = false;
    }
    void openGate() {
        {
            std::lock_guard lock(gateMutex);
            gateOpen = true;
        }
        gateChanged.notify_all();
    }

    std::vector<std::filesystem::path> resolvedURLs() {
        std::lock_guard lock(gateMutex);
        return resolved;
    }

    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest& request) override {
        {
            std::unique_lock lock(gateMutex);
            entered.push_back(request.url);
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return gateOpen; });
            resolved.push_back(request.url);
        }
        ++resolutions;
        ImportPhotoIdentityResolution resolution;
        resolution.status = resolutionStatus;
        resolution.identity = resolutionIdentity;
        return resolution;
    }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return resolutionIdentity; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return answer; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return answer;
    }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&,
                                             const std::optional<std::string>&) override {
        return answer;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        if (!issuesProofs) return std::nullopt;
        ++proofsIssued;
        ImportPhotoIdentityBindingProof proof;
        proof.nonce = Uuid::random();
        proof.issuerID = Uuid::random();
        return proof;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        ++validations;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++mainThreadValidations;
        return answer;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        ++assetChecks;
        return answer;
    }
};

struct RecordedFeedback {
    std::filesystem::path itemID;
    ImportAIUserDecision decision;
    std::optional<ImportAIDecisionOrigin> origin;
    std::optional<ImportPhotoIdentity> identity;
    std::optional<ImportPhotoIdentityStatus> status;
    bool attempted = false;
};

class RecordingAIRuns final : public ImportScannerAIRuns {
public:
    std::vector<RecordedFeedback> feedback;
    int cancels = 0;
    ImportAIAnalysesByID cachedToReturn;
    // Whether the loading tells its caller of the first analysis found (a
    // loader that never does still gets its analyses published); run on the
    // scan's thread right after telling it.
    bool tellsFirstFound = true;
    std::function<void()> afterFirstFound;
    // Each loading's thread, and whether it was one of the utility pool's (the scans').
    std::vector<std::pair<std::thread::id, bool>> loadingThreads;

    void recordAIFeedback(ImportScanner& scanner, std::size_t position, ImportAIUserDecision decision,
                          std::optional<ImportAIDecisionOrigin> origin, std::optional<ImportPhotoIdentity> identity,
                          std::optional<ImportPhotoIdentityStatus> status, bool attempted) override {
        if (position >= scanner.list().size()) return;
        feedback.push_back({scanner.list()[position].id, decision, origin, identity, status, attempted});
    }
    ImportAIAnalysesByID currentCachedAIAnalyses(const ImportItemList&, ImportAIAnalysisStore&,
                                                 const std::optional<ActiveModelPack>&, ImportPhotoIdentityRegistry&,
                                                 std::stop_token, const std::function<void()>& firstFound) override {
        loadingThreads.emplace_back(std::this_thread::get_id(), utilityPool().isCurrentThreadInPool());
        if (!cachedToReturn.empty() && firstFound && tellsFirstFound) {
            firstFound();
            if (afterFirstFound) afterFirstFound();
        }
        return cachedToReturn;
    }
    void cancelAIAnalysisTask() override { ++cancels; }
};

// A scanner over stores in the test's own storage root.
class ScannerFixture : public ::testing::Test {
protected:
    // Background passes still running (a feedback pass closing its bulk
    // update) finish before the storage root goes away.
    ~ScannerFixture() override {
        utilityPool().waitIdle();
        backgroundPool().waitIdle();
    }

    ScopedTempDir root;
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", root.path().string()};
    std::shared_ptr<ScriptedRegistry> registry = std::make_shared<ScriptedRegistry>();
    std::filesystem::path cullingURL = root.path() / "culling" / "culling-state.json";
    std::shared_ptr<ImportCullingStateStore> store =
        std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    std::shared_ptr<ImportAIAnalysisStore> analysisStore = std::make_shared<ImportAIAnalysisStore>(
        root.path() / "ai" / "import-ai.sqlite", std::vector<ImportAIFeedbackSource>{}, registry);
    std::shared_ptr<RecordingAIRuns> runs = std::make_shared<RecordingAIRuns>();

    std::unique_ptr<ImportScanner> makeScanner(ImportScannerOptions options = {}) {
        if (!options.thumbnailCacheURL) options.thumbnailCacheURL = root.path() / "ImportPreviews";
        auto scanner = std::make_unique<ImportScanner>(registry, store, analysisStore, options);
        scanner->setAIRuns(runs);
        scanner->activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
        return scanner;
    }

    // Items not backed by files: ids /photos/IMG_<i>.JPG, keys "key-<i>".
    static std::vector<ImportMediaItem> syntheticItems(int count, const std::string& extension = "JPG") {
        std::vector<ImportMediaItem> items;
        for (int i = 0; i < count; ++i) {
            ImportMediaItem item;
            item.id = item.url = "/photos/IMG_" + std::to_string(i) + "." + extension;
            item.cacheRevisionKey = "key-" + std::to_string(i);
            item.captureDate = Date{1000.0 + i * 10};
            items.push_back(item);
        }
        return items;
    }

    // The states written to "culling-state.json", by key, after a flush of
    // the store (answered on this, the main, thread).
    nlohmann::json storedFile() const {
        bool flushed = false;
        store->flush([&](DecisionJournalResult result) {
            EXPECT_TRUE(result) << (result ? "" : result.error().description());
            flushed = true;
        });
        if (!waitUntil([&] { return flushed; })) return nlohmann::json::object();
        auto text = readFile(cullingURL);
        return nlohmann::json::parse(text);
    }
};

}  // namespace kelvora::test
