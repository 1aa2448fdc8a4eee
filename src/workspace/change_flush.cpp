/*
 * Gathers workspace change keys as they are marked dirty and, in one flush posted to the main
 * thread, fires the handlers registered for them, round after round, until nothing is dirty or the
 * round limit is reached. Scanner keys are compared by revision with what the last flush
 * committed, so a field whose revision came back fires nothing. Each fired key is committed,
 * either to its slice's attached table or as the scanner revision it saw. One `changed` signal
 * then carries every key fired in the flush, together with the item and analysis rows gathered
 * since the last emit.
 */
#include "workspace/change_flush.h"

#include <utility>

#include <fmt/format.h>

#include "base/main_thread.h"
#include "engine/runtime/file_log.h"
#include "workspace/scanner_view.h"

namespace kelvora {
namespace {

// Each slice's field names, as its state registered them.
std::array<std::span<const std::string_view>, workspaceSliceCount>& registeredNames() {
    // The spans do not own the names, so the storage handed to `registerNames` must outlive every
    // `name()` call.
    static std::array<std::span<const std::string_view>, workspaceSliceCount> names;
    return names;
}

// Calls `visit` with the index of each set bit, in order.
template <class Visit> void forEachSetBit(const WorkspaceChangeKeyBits& bits, Visit&& visit) {
    // `_Find_first` and `_Find_next` are libstdc++ bitset extensions that return `size()` when no
    // set bit is left, which ends the loop.
    for (std::size_t i = bits._Find_first(); i < bits.size(); i = bits._Find_next(i)) visit(i);
}

}  // namespace

// ---------------------------------------------------------------- keys

void WorkspaceChangeKey::registerNames(WorkspaceSlice slice, std::span<const std::string_view> names) {
    registeredNames()[static_cast<std::size_t>(slice)] = names;
}

std::string WorkspaceChangeKey::name() const {
    if (index_ < fieldKeyCount) {
        // Field keys pack slice and field into one index: index = slice × capacity + field. For
        // example, 2 × capacity + 3 is field 3 of slice 2.
        const auto& names = registeredNames()[index_ / workspaceSliceFieldCapacity];
        const auto field = index_ % workspaceSliceFieldCapacity;
        // A slice that registered no names, or a field past its list, reads as "?".
        return field < names.size() ? std::string(names[field]) : std::string("?");
    }
    if (isScannerField()) return "scanner." + std::string(scannerFieldName(scannerField()));
    // Only two keys are neither field nor scanner keys, so anything other than settings is
    // userDefaults.
    return index_ == settings().index() ? "settings" : "userDefaults";
}

std::vector<std::string> WorkspaceChanges::names() const {
    std::vector<std::string> out;
    forEachSetBit(keys_, [&](std::size_t i) { out.push_back(WorkspaceChangeKey::fromIndex(i).name()); });
    return out;
}

// ---------------------------------------------------------------- flush

WorkspaceChangeFlush::WorkspaceChangeFlush(const ScannerView& scanner, std::size_t maximumRounds, QObject* parent)
    : QObject(parent),
      scanner_(scanner),
      maximumRounds_(maximumRounds),
      alive_(std::make_shared<WorkspaceChangeFlush*>(this)) {
    // Starts from the scanner's current revisions, so the first flush skips any scanner key whose
    // field has not moved since construction.
    for (std::size_t i = 0; i < scannerFieldCount; ++i) {
        flushedScannerRevisions_[i] = scanner_.revision(static_cast<ScannerField>(i));
    }
}

// A flush already posted finds a null owner and does nothing.
WorkspaceChangeFlush::~WorkspaceChangeFlush() { *alive_ = nullptr; }

void WorkspaceChangeFlush::attach(WorkspaceSlice slice, WorkspaceFlushedFields& table) {
    tables_[static_cast<std::size_t>(slice)] = &table;
}

void WorkspaceChangeFlush::detach(WorkspaceSlice slice) { tables_[static_cast<std::size_t>(slice)] = nullptr; }

std::uint64_t WorkspaceChangeFlush::revision(WorkspaceChangeKey key) const {
    if (key.isScannerField()) return scanner_.revision(key.scannerField());
    return revisions_[key];
}

void WorkspaceChangeFlush::addChangeHandler(WorkspaceChangeKey key, ChangeHandler handler) {
    handlers_.push_back({key, std::move(handler)});
    // Several handlers may watch one key, and each gets its own row. `hasRow_` separates watched
    // keys from those that fire without a handler.
    hasRow_.set(key.index());
}

void WorkspaceChangeFlush::postFlush() {
    // At most one flush is posted at a time. Keys dirtied during a flush are picked up by its
    // running loop.
    if (flushPosted_ || flushing_) return;
    flushPosted_ = true;
    postToMainThread([alive = std::weak_ptr<WorkspaceChangeFlush*>(alive_)] {
        const auto owner = alive.lock();
        if (!owner || !*owner) return;
        (*owner)->flush();
    });
}

void WorkspaceChangeFlush::noteScannerChange(const ScannerChange& change) {
    if (change.fields.contains(ScannerField::items)) {
        // An items change that lists no rows counts as a change to all items.
        if (change.wholeItems || change.itemRows.empty()) {
            pendingRows_.wholeItems = true;
        } else {
            pendingRows_.itemRows.insert(pendingRows_.itemRows.end(), change.itemRows.begin(), change.itemRows.end());
        }
    }
    if (change.fields.contains(ScannerField::aiAnalyses)) {
        if (change.wholeAnalyses) {
            pendingRows_.wholeAnalyses = true;
        } else {
            pendingRows_.analysisRows.insert(pendingRows_.analysisRows.end(), change.analysisRows.begin(),
                                             change.analysisRows.end());
        }
    }
    for (std::size_t i = 0; i < scannerFieldCount; ++i) {
        const auto field = static_cast<ScannerField>(i);
        if (change.fields.contains(field)) markDirty(field);
    }
}

void WorkspaceChangeFlush::noteSettingsChanged() { noteMutation(WorkspaceChangeKey::settings()); }

void WorkspaceChangeFlush::noteUserDefaultsChanged() { noteMutation(WorkspaceChangeKey::userDefaults()); }

// Settings and userDefaults keys have nothing to commit. A field key whose slice is detached
// commits nothing.
void WorkspaceChangeFlush::commitFlushed(std::size_t key) {
    if (key < WorkspaceChangeKey::fieldKeyCount) {
        if (auto* table = tables_[key / workspaceSliceFieldCapacity]) table->commitFlushed(key % workspaceSliceFieldCapacity);
        return;
    }
    const auto changeKey = WorkspaceChangeKey::fromIndex(key);
    if (changeKey.isScannerField()) {
        flushedScannerRevisions_[static_cast<std::size_t>(changeKey.scannerField())] =
            scanner_.revision(changeKey.scannerField());
    }
}

void WorkspaceChangeFlush::flush() {
    if (flushing_) return;  // a handler asked for a flush inside one: the running loop covers it
    flushing_ = true;
    flushPosted_ = false;
    ++flushCount_;
    lastFlushLeftDirty_.clear();
    WorkspaceChanges fired;
    std::size_t round = 0;
    // Handlers may dirty keys again, so each round rescans. `maximumRounds_` bounds how many
    // rounds run.
    for (; round < maximumRounds_ && dirty_.any(); ++round) {
        // Scanner keys whose revision is back where the last flush saw it
        // (the analyses are compared by revision only) fire nothing.
        for (std::size_t i = 0; i < scannerFieldCount; ++i) {
            const std::size_t key = WorkspaceChangeKey::fieldKeyCount + i;
            // For example, if a field went from revision 5 to 6 and back to 5 before the flush, it
            // stays quiet.
            if (dirty_.test(key) && scanner_.revision(static_cast<ScannerField>(i)) == flushedScannerRevisions_[i]) {
                dirty_.reset(key);
            }
        }
        // Keys without a row fire at the start of the round.
        const auto rowless = dirty_ & ~hasRow_;
        forEachSetBit(rowless, [&](std::size_t key) {
            dirty_.reset(key);
            commitFlushed(key);
            fired.keys_.set(key);
        });
        WorkspaceChangeKeyBits firedThisRound;
        // The first row whose key is dirty clears and commits it. That row and every later row on
        // the same key then run in this round.
        for (std::size_t row = 0; row < handlers_.size(); ++row) {
            const std::size_t key = handlers_[row].key.index();
            if (dirty_.test(key)) {
                dirty_.reset(key);
                commitFlushed(key);
                firedThisRound.set(key);
                fired.keys_.set(key);
            }
            if (firedThisRound.test(key) && handlers_[row].handler) handlers_[row].handler();
        }
    }
    // The loop stopped at the round limit with keys still dirty. Their names are kept and logged.
    if (dirty_.any()) {
        WorkspaceChanges left;
        left.keys_ = dirty_;
        lastFlushLeftDirty_ = left.names();
        std::string names;
        for (const auto& name : lastFlushLeftDirty_) names += (names.empty() ? "" : ",") + name;
        BuildInfo::appendLog(fmt::format("Workspace change flush stopped after {} rounds; still dirty: {}", round, names));
    }
    // Keys the guard left dirty stay dirty: they fire with the next flush
    // that another change posts, and never spin the event loop.
    flushing_ = false;
    // With nothing fired, the gathered rows stay pending for the next emit.
    if (fired.empty()) return;
    // The gathered rows move into the signal, and the pending set starts empty.
    fired.wholeItems = std::exchange(pendingRows_.wholeItems, false);
    fired.itemRows = std::exchange(pendingRows_.itemRows, {});
    fired.wholeAnalyses = std::exchange(pendingRows_.wholeAnalyses, false);
    fired.analysisRows = std::exchange(pendingRows_.analysisRows, {});
    emit changed(fired);
}

}  // namespace kelvora
