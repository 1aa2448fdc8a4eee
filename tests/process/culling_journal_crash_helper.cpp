// Records culling marks into a culling-state store with tiny compaction
// bounds until it is killed: single marks, bulk updates of several marks,
// waits for durability and flushes (which rewrite the snapshot), in a seeded
// random mix. After every step it prints "step\n"; after a wait or flush
// returned it prints "durable <key> <sequence>\n" for every mark recorded
// before it. engine_tests kills it with SIGKILL at random steps and checks
// that every mark reported durable is still there.
//
// Usage: culling_journal_crash_test_helper STATE_FILE PHOTO_FILE FIRST_SEQUENCE SEED

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "engine/sources/import_culling_state_store.h"

namespace {

void emit(const std::string& text) {
    // One write per step: a pipe write this small is never split.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(7);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvora;
    if (argc != 5) return 2;
    const std::filesystem::path stateFile = argv[1];
    const std::string photo = argv[2];
    std::int64_t sequence = std::stoll(argv[3]);
    std::mt19937 random(static_cast<std::uint32_t>(std::stoul(argv[4])));

    ImportCullingStateStore store(stateFile, nullptr, RuntimeFileManager::defaultManager(), std::nullopt, {},
                                  DecisionJournal::Options{.compactAfterRecords = 12, .compactAfterBytes = 16u << 10});
    // A shoot's worth of older marks, so that every snapshot rewrite takes a
    // while and kills land inside rewrites too.
    if (!store.load("background-0", photo)) {
        store.beginBulkUpdates();
        for (int i = 0; i < 3000; ++i) {
            ImportCullingState state;
            state.sourceCacheKey = "background-" + std::to_string(i);
            state.sourcePath = photo;
            state.rating = i % 6;
            state.updatedAt = Date{1.0};
            store.recordMarks(state, true);
        }
        store.endBulkUpdates();
    }
    std::map<std::string, std::int64_t> unreported;
    auto mark = [&](bool deferred) {
        ++sequence;
        ImportCullingState state;
        state.sourceCacheKey = "k" + std::to_string(random() % 40);
        state.sourcePath = photo;
        state.rating = sequence % 6;
        state.isPicked = sequence % 2 == 0;
        state.updatedAt = Date{static_cast<double>(sequence)};
        state.isAuthoritative = true;
        state.identityStatus = ImportPhotoIdentityStatus::unknown;
        store.recordMarks(state, deferred);
        unreported[state.sourceCacheKey] = sequence;
    };
    auto report = [&] {
        std::string lines;
        for (const auto& [key, seq] : unreported) lines += "durable " + key + " " + std::to_string(seq) + "\n";
        unreported.clear();
        return lines;
    };
    for (;;) {
        std::string out;
        const auto action = random() % 10;
        if (action < 5) {
            mark(false);
        } else if (action < 7) {
            store.beginBulkUpdates();
            const auto count = 2 + random() % 7;
            for (unsigned i = 0; i < count; ++i) mark(i % 2 == 0);
            store.endBulkUpdates();
        } else if (action < 9) {
            if (!store.waitUntilDurable()) return 3;
            out += report();
        } else {
            if (!store.flush()) return 4;
            out += report();
        }
        out += "step\n";
        emit(out);
    }
}
