// The decision journals and their snapshots as the two stores that keep
// decisions in them read them: the culling marks and the burst review
// states. The input is a snapshot, then "\n=journal=\n", then the journal's
// bytes. Whatever a store found, a decision made after the read is saved by
// a flush and read back by a fresh store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/decision_journal.h"
#include "engine/sources/import_culling_state_store.h"
#include "fuzz/fuzz_support.h"
#include "support/fake_identity_registry.h"

using namespace kelvora;
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<test::FakeIdentityRegistry>& registry() {
    static const auto shared = std::make_shared<test::FakeIdentityRegistry>();
    return shared;
}

// A store folder holding exactly `snapshot` and `journal` under the store's names.
fs::path freshFolder(const char* name, std::string_view snapshot, std::string_view journal, const char* snapshotName,
                     const char* journalName) {
    const fs::path folder = fuzz::scratch() / "runtime" / name;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!snapshot.empty()) fuzz::writeFile(folder / snapshotName, snapshot);
    if (!journal.empty()) fuzz::writeFile(folder / journalName, journal);
    fs::create_directories(folder, ignored);
    fs::permissions(folder, fs::perms::owner_all, ignored);
    return folder;
}

void cullingMarks(std::string_view snapshot, std::string_view journal) {
    const fs::path folder = freshFolder("culling", snapshot, journal, "culling-state.json", "culling-state.journal");
    const fs::path photo = fuzz::scratch() / "photos" / "DSC_0001.NEF";
    if (!fs::exists(photo)) fuzz::writeFile(photo, "photo");
    ImportCullingState mark;
    mark.sourceCacheKey = "fuzz-key";
    mark.sourcePath = photo.string();
    mark.rating = 4;
    mark.isPicked = true;
    mark.updatedAt = Date{1000};
    mark.isAuthoritative = true;
    {
        ImportCullingStateStore store(folder / "culling-state.json", registry());
        (void)store.load("k1", photo.string());  // the whole read
        store.recordMarks(mark, false);
        if (auto flushed = store.flush(); !flushed)
            fuzz::fail("a mark was not saved after the read: " + flushed.error().description());
    }
    ImportCullingStateStore reloaded(folder / "culling-state.json", registry());
    const auto found = reloaded.load(mark.sourceCacheKey, mark.sourcePath);
    if (!found || found->rating != mark.rating || !found->isPicked) fuzz::fail("a saved mark did not read back");
}

void burstReviewStates(std::string_view snapshot, std::string_view journal) {
    const fs::path folder =
        freshFolder("review", snapshot, journal, "burst-review-state.json", "burst-review-state.journal");
    ImportMediaItem item;
    item.cacheRevisionKey = "fuzz-key";
    const std::vector<std::vector<ImportMediaItem>> bursts{{item}};
    {
        ImportBurstReviewStateStore store(folder / "burst-review-state.json");
        (void)store.records(bursts, "/src");  // the whole read
        store.save(ImportBurstReviewState::reviewed, bursts.front(), "/src");
        if (auto flushed = store.flush(); !flushed)
            fuzz::fail("a review state was not saved after the read: " + flushed.error().description());
    }
    ImportBurstReviewStateStore reloaded(folder / "burst-review-state.json");
    const auto records = reloaded.records(bursts, "/src");
    const auto found = records.find(ImportBurstReviewStateStore::key(bursts.front(), "/src"));
    if (found == records.end() || found->second.state != ImportBurstReviewState::reviewed)
        fuzz::fail("a saved review state did not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text(data, size);
    // The frame reader on its own: what it keeps is whole frames from the start.
    const auto parsed = DecisionJournalFormat::parse(input);
    if (parsed.validLength + parsed.droppedBytes != input.size()) fuzz::fail("the frames and the dropped tail do not add up");
    std::string reframed;
    for (const auto& payload : parsed.payloads) reframed += DecisionJournalFormat::frame(payload);
    if (reframed != input.substr(0, parsed.validLength)) fuzz::fail("the frames kept are not the bytes read");

    const auto [snapshot, journal] = fuzz::split(input, "\n=journal=\n");
    cullingMarks(snapshot, journal);
    burstReviewStates(snapshot, journal);
    return 0;
}
