/*
 * Tests how ImportPreviewWorkRegistry schedules preview work, using a gated work function that
 * holds each preview running until the test releases it by name. GatedWork records start order,
 * peak concurrency and worker thread ids under one mutex and condition variable. The work lambdas
 * on registry threads and the test thread both wait on that condition variable. Results gathers
 * each requester's completion so tests can wait for a count. The cases check the limit of eight
 * interactive tasks, the separate prefetch limit of two, the order in which waiters resume,
 * promotion of queued prefetch, and one task per photo and key.
 */
#include "engine/sources/import_preview_work.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_preview_work_test {
namespace {

namespace fs = std::filesystem;
using P = ImportTaskPriority;

// Work that records which photos started (in order) and holds each one until
// the test opens its gate.
class GatedWork {
public:
    ImportPreviewWorkRegistry::Work work() {
        return [this](const ImportPreviewWorkKey& key, const fs::path& cache) -> std::optional<fs::path> {
            // The tests open gates by this name: "/card/p3" with key "k" gives "p3@k", and with no
            // key it gives just "same".
            const std::string name = key.url.filename().string() + (key.sourceCacheKey ? "@" + *key.sourceCacheKey : "");
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            ++running_;
            maxRunning_ = std::max(maxRunning_, running_);
            threads_.insert(std::this_thread::get_id());
            // Notifying before blocking lets waitStarted callers see this start; the same
            // condition variable carries both start and open signals.
            changed_.notify_all();
            // Blocking here keeps the registry's slot held and running_ raised until the test
            // opens this name or all names.
            changed_.wait(lock, [&] { return open_.contains(name) || openAll_; });
            --running_;
            return cache / (name + ".jpg");
        };
    }
    void open(const std::string& name) {
        std::lock_guard lock(mutex_);
        open_.insert(name);
        changed_.notify_all();
    }
    void openAll() {
        std::lock_guard lock(mutex_);
        openAll_ = true;
        changed_.notify_all();
    }
    // Waits until `count` photos have started; returns them in start order.
    std::vector<std::string> waitStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_.size() >= count; });
        // Returns a copy of every start so far, which may be more than count.
        return started_;
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    std::size_t threadCount() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::set<std::string> open_;
    std::set<std::thread::id> threads_;
    // Once set, this releases every current and later call, so remaining requests finish and their
    // completions arrive.
    bool openAll_ = false;
    int running_ = 0;
    int maxRunning_ = 0;
};

// Collects completions by request name.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    // A multimap, because one request name can complete several times when repeated requests share
    // a task.
    std::multimap<std::string, std::optional<fs::path>> byRequest;

    ImportPreviewWorkRegistry::Completion completion(const std::string& request) {
        // The lambda holds `this`, so the Results object must outlive every completion the
        // registry delivers.
        return [this, request](std::optional<fs::path> url) {
            std::lock_guard lock(mutex);
            byRequest.emplace(request, std::move(url));
            changed.notify_all();
        };
    }
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return byRequest.size() >= count; });
    }
};

// The key defaults to "k", so gate names take the form "<name>@k".
void request(ImportPreviewWorkRegistry& registry, Results& results, const std::string& name, P priority,
             std::optional<std::string> key = "k") {
    registry.preview(fs::path("/card") / name, "/cache", key, priority, results.completion(name));
}

TEST(ImportPreviewWorkTest, EightInteractiveRunAndTheNinthWaitsForTheFirstToFinish) {
    GatedWork gated;
    Results results;
    {
        // The registry is scoped so it is gone before the counters and results are read below.
        ImportPreviewWorkRegistry registry(gated.work());
        for (int i = 0; i < 9; ++i) request(registry, results, "p" + std::to_string(i), P::userInitiated);
        gated.waitStarted(8);
        EXPECT_EQ(registry.limiter().activeTotal(), 8);
        EXPECT_EQ(registry.limiter().waitingCount(), 1u);
        // Releasing any one of the eight running tasks frees a slot, and the queued ninth request
        // p8 is the next to start.
        gated.open("p3@k");
        auto started = gated.waitStarted(9);
        EXPECT_EQ(started.back(), "p8@k");
        gated.openAll();
        results.waitFor(9);
    }
    EXPECT_EQ(gated.maxRunning(), 8);
    // The work never ran on more distinct threads than laneThreads.
    EXPECT_LE(gated.threadCount(), ImportPreviewWorkRegistry::laneThreads);
    EXPECT_EQ(results.byRequest.find("p8")->second, fs::path("/cache/p8@k.jpg"));
}

// Background and utility both count as prefetch here: two start and the third waits while
// interactive slots remain free.
TEST(ImportPreviewWorkTest, PrefetchIsLimitedToTwoAndInteractiveWorkPassesIt) {
    GatedWork gated;
    Results results;
    ImportPreviewWorkRegistry registry(gated.work());
    request(registry, results, "a", P::background);
    request(registry, results, "b", P::utility);
    request(registry, results, "c", P::background);
    gated.waitStarted(2);
    EXPECT_EQ(registry.limiter().activePrefetch(), 2);
    EXPECT_EQ(registry.limiter().waitingCount(), 1u) << "the third waits although six slots are free";

    // High priority counts as interactive and is not held back by the busy prefetch slots.
    request(registry, results, "d", P::high);
    EXPECT_EQ(gated.waitStarted(3).back(), "d@k") << "interactive work starts at once";

    // The queued prefetch request for "c" comes on screen: promoted, it
    // starts at once although both prefetch slots are busy.
    request(registry, results, "c", P::userInitiated);
    EXPECT_EQ(gated.waitStarted(4).back(), "c@k");
    EXPECT_EQ(registry.limiter().activePrefetch(), 2);
    // Four are active in total: a, b, d and c, while the prefetch count stays at a and b.
    EXPECT_EQ(registry.limiter().activeTotal(), 4);
    gated.open("c@k");
    results.waitFor(2);
    EXPECT_EQ(results.byRequest.count("c"), 2u) << "both requesters of c get the one result";
    // c held only a total slot after promotion, so its finish leaves the prefetch count at 2.
    EXPECT_EQ(registry.limiter().activePrefetch(), 2) << "the promoted release lowers only the total";
    gated.openAll();
    results.waitFor(5);
}

// Releasing the busy tasks one at a time shows the grant order: interactive waiters go in queue
// order, and the promoted one keeps its earlier place ahead of int2.
TEST(ImportPreviewWorkTest, InteractiveWaitersResumeFirstAndAPromotedWaiterKeepsItsPlace) {
    GatedWork gated;
    Results results;
    ImportPreviewWorkRegistry registry(gated.work());
    for (int i = 0; i < 8; ++i) request(registry, results, "busy" + std::to_string(i), P::userInitiated);
    gated.waitStarted(8);
    // Queued, in this order: two prefetch, one interactive, one prefetch
    // that will be promoted, one more interactive.
    request(registry, results, "pre1", P::background);
    request(registry, results, "pre2", P::background);
    request(registry, results, "int1", P::medium);
    request(registry, results, "promoted", P::background);
    request(registry, results, "int2", P::userInitiated);
    request(registry, results, "promoted", P::userInitiated);
    // Five waiters, not six: the second "promoted" request joins the queued task.
    EXPECT_EQ(registry.limiter().waitingCount(), 5u);

    for (int i = 0; i < 3; ++i) {
        gated.open("busy" + std::to_string(i) + "@k");
        // Each start is awaited before the next release, so each release is seen to grant exactly
        // one waiter.
        gated.waitStarted(9 + i);
    }
    auto started = gated.started();
    EXPECT_EQ(std::vector<std::string>(started.begin() + 8, started.end()),
              (std::vector<std::string>{"int1@k", "promoted@k", "int2@k"}));
    gated.openAll();
    // Completions total 14: 13 tasks, and the promoted task has two requesters.
    results.waitFor(14);
    started = gated.started();
    // The prefetch waiters come last (both may be granted by one release).
    EXPECT_EQ(std::set<std::string>(started.begin() + 11, started.end()),
              (std::set<std::string>{"pre1@k", "pre2@k"}));
}

// Four requests make three tasks: the two k1 requests share one despite different priorities,
// while k2 and no key each get their own.
TEST(ImportPreviewWorkTest, OneTaskPerPhotoAndKey) {
    GatedWork gated;
    Results results;
    ImportPreviewWorkRegistry registry(gated.work());
    request(registry, results, "same", P::userInitiated, "k1");
    request(registry, results, "same", P::background, "k1");
    request(registry, results, "same", P::userInitiated, "k2");
    request(registry, results, "same", P::userInitiated, std::nullopt);
    gated.waitStarted(3);
    EXPECT_EQ(registry.activeTaskCount(), 3u);
    gated.openAll();
    results.waitFor(4);
    auto started = gated.started();
    std::ranges::sort(started);
    // The request without a key runs under the bare name "same".
    EXPECT_EQ(started, (std::vector<std::string>{"same", "same@k1", "same@k2"}));
    auto [first, last] = results.byRequest.equal_range("same");
    std::multiset<std::string> urls;
    for (auto it = first; it != last; ++it) urls.insert(it->second->string());
    // Both k1 requesters receive the single task's path.
    EXPECT_EQ(urls.count("/cache/same@k1.jpg"), 2u);
    // Finished tasks leave the registry, so the count drops to zero.
    EXPECT_EQ(registry.activeTaskCount(), 0u);

    // A later request starts a new task.
    request(registry, results, "same", P::userInitiated, "k1");
    results.waitFor(5);
    EXPECT_EQ(gated.started().size(), 4u);
}

}  // namespace
}  // namespace import_preview_work_test
}  // namespace kelvora
