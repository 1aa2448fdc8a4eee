// A writer killed while it replaces a store's file leaves its whole-store
// temporary copy behind; opening the store's folder removes the ones older
// than this process, and nothing else.

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <span>

#include <gtest/gtest.h>

#include "../analysis/analysis_database_test_support.h"
#include "base/uuid.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/import_culling_state_store.h"

namespace kelvora {
namespace stale_temporaries_test {
namespace {

namespace fs = std::filesystem;

void setModificationTime(const fs::path& path, double unixTime) {
    struct timespec times[2];
    const double seconds = std::floor(unixTime);
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((unixTime - seconds) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class StaleTemporariesTest : public test::AnalysisDatabaseTest {};

TEST_F(StaleTemporariesTest, OpeningEachStoreRemovesOnlyItsOwnTemporariesOlderThanTheProcess) {
    const double start = KelvoraRuntimeStorage::processStartDate().unixTime();
    const double beforeStart = start - 3600;
    struct Case {
        const char* name;
        fs::path file;
        std::function<void()> open;
    } cases[] = {
        {"culling-state store", temp.path() / "state" / "culling-state.json",
         [&] {
             ImportCullingStateStore store(temp.path() / "state" / "culling-state.json", nullptr);
             (void)store.load("k", "/photos/a.NEF");
         }},
        {"review-state store", temp.path() / "review" / "burst-review-state.json",
         [&] {
             ImportBurstReviewStateStore store(temp.path() / "review" / "burst-review-state.json");
             (void)store.records(std::span<const std::vector<ImportMediaItem>>{}, "root");
         }},
        {"analysis snapshot store", databasePath(),
         [&] { ASSERT_TRUE(openOrFail(ImportAIFeedbackEnvironment::test)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.file.parent_path();
        fs::create_directories(folder);
        const std::string leaf = c.file.filename().string();
        const auto temporary = [&](const std::string& forLeaf) {
            return folder / ("." + forLeaf + "." + Uuid::random().lowercased() + ".tmp");
        };
        const fs::path stale = temporary(leaf);
        const fs::path staleSecond = temporary(leaf);
        const fs::path fresh = temporary(leaf);            // may belong to a writer of this process
        // Written in this process's first moments: the coarse clock of file
        // times can stamp it a tick before the process's precise start.
        const fs::path stampedEarly = temporary(leaf);
        const fs::path otherLeaf = temporary("other.json");  // another file's temporary
        const fs::path staleFolder = temporary(leaf);        // not a file
        for (const auto& path : {stale, staleSecond, fresh, stampedEarly, otherLeaf})
            test::writeFile(path, std::string(4096, 'x'));
        fs::create_directory(staleFolder);
        for (const auto& path : {stale, staleSecond, otherLeaf, staleFolder}) setModificationTime(path, beforeStart);
        setModificationTime(stampedEarly, start - 0.5);

        c.open();

        EXPECT_FALSE(fs::exists(stale));
        EXPECT_FALSE(fs::exists(staleSecond));
        EXPECT_TRUE(fs::exists(fresh));
        EXPECT_TRUE(fs::exists(stampedEarly));
        EXPECT_TRUE(fs::exists(otherLeaf));
        EXPECT_TRUE(fs::is_directory(staleFolder));
    }
}

}  // namespace
}  // namespace stale_temporaries_test
}  // namespace kelvora
