#pragma once
// WorkspaceChangeFlush: the one queued flush of a workspace's changes.
//
// Setters of the slices' state tables (state_table.h) compare with ==; on a
// change they store the value and raise the field's revision here; when the
// value differs from the one the last flush saw they mark the field's key
// dirty and post one flush through the main-thread hook (a field set back
// to its flushed value is no longer dirty). Scanner changes, settings
// changes and the workspace's user defaults join the same flush. The flush
// runs the change-handler table in table order, each row whose key is dirty
// clearing the bit before its handler runs, round after round until nothing
// is dirty; after `maximumRounds` rounds it stops and logs what is still
// dirty. It ends with one `changed` signal carrying every key that fired
// (none when nothing did).
//
// Widgets connect to `changed` and look at the keys they depend on.
// Main thread only. The scanner view must outlive the flush.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "workspace/change_keys.h"

namespace kelvora {

class ScannerView;
struct ScannerChange;

// The live revision of every key but the scanner's (which the scanner keeps):
// each rises with every stored change of its value.
struct WorkspaceRevisions {
    std::array<std::uint64_t, WorkspaceChangeKey::capacity> values{};
    std::uint64_t operator[](WorkspaceChangeKey key) const { return values[key.index()]; }
};

// What the flush asks of a slice's state table: copy one field into the
// copy the last flush saw.
class WorkspaceFlushedFields {
public:
    virtual void commitFlushed(std::size_t field) = 0;

protected:
    ~WorkspaceFlushedFields() = default;
};

class WorkspaceChangeFlush final : public QObject {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void()>;

    WorkspaceChangeFlush(const ScannerView& scanner, std::size_t maximumRounds, QObject* parent = nullptr);
    ~WorkspaceChangeFlush() override;
    WorkspaceChangeFlush(const WorkspaceChangeFlush&) = delete;
    WorkspaceChangeFlush& operator=(const WorkspaceChangeFlush&) = delete;

    // A slice's table joins the flush (its state does this when made); the
    // table must stay until it leaves again.
    void attach(WorkspaceSlice slice, WorkspaceFlushedFields& table);
    void detach(WorkspaceSlice slice);

    // ------------------------------------------------------------ writes
    // A stored change of a field: its revision rises; it is dirty unless it
    // is back at the value the last flush saw.
    void noteWrite(WorkspaceChangeKey key, bool backAtFlushedValue) {
        ++revisions_.values[key.index()];
        if (backAtFlushedValue) {
            dirty_.reset(key.index());
        } else {
            markDirty(key);
        }
    }
    // A change made in place: the revision rises and the key is dirty.
    void noteMutation(WorkspaceChangeKey key) {
        ++revisions_.values[key.index()];
        markDirty(key);
    }
    // A change the flush copy was given as well (nothing to fire): only the revision rises.
    void raiseRevision(WorkspaceChangeKey key) { ++revisions_.values[key.index()]; }
    void noteScannerChange(const ScannerChange& change);
    void noteSettingsChanged();
    void noteUserDefaultsChanged();

    // The live revision of a key (the scanner's own for scanner keys).
    std::uint64_t revision(WorkspaceChangeKey key) const;
    // The revisions of every key but the scanner's.
    const WorkspaceRevisions& revisions() const { return revisions_; }

    // ------------------------------------------------------------ table
    // Appends a row to the change-handler table.
    void addChangeHandler(WorkspaceChangeKey key, ChangeHandler handler);
    std::size_t changeHandlerCount() const { return handlers_.size(); }
    bool isDirty(WorkspaceChangeKey key) const { return dirty_.test(key.index()); }
    bool isFlushPosted() const { return flushPosted_; }
    // Runs the flush now (the posted one then finds nothing to do).
    void flush();
    // Flushes run since creation (for tests and benchmarks).
    std::uint64_t flushCount() const { return flushCount_; }
    // The keys the loop guard left dirty in the last flush (empty normally).
    const std::vector<std::string>& lastFlushLeftDirty() const { return lastFlushLeftDirty_; }

signals:
    // Once at the end of each flush in which some key fired.
    void changed(const kelvora::WorkspaceChanges& changes);

private:
    void markDirty(WorkspaceChangeKey key) {
        dirty_.set(key.index());
        postFlush();
    }
    void postFlush();
    void commitFlushed(std::size_t key);

    struct Row {
        WorkspaceChangeKey key;
        ChangeHandler handler;
    };

    const ScannerView& scanner_;
    std::size_t maximumRounds_;
    std::array<WorkspaceFlushedFields*, workspaceSliceCount> tables_{};
    WorkspaceRevisions revisions_;
    std::array<std::uint64_t, scannerFieldCount> flushedScannerRevisions_{};
    std::vector<Row> handlers_;
    WorkspaceChangeKeyBits hasRow_;
    WorkspaceChangeKeyBits dirty_;
    WorkspaceChanges pendingRows_;
    bool flushPosted_ = false;
    bool flushing_ = false;
    std::uint64_t flushCount_ = 0;
    std::vector<std::string> lastFlushLeftDirty_;
    // Lets a posted flush find out that the flush is gone.
    std::shared_ptr<WorkspaceChangeFlush*> alive_;
};

}  // namespace kelvora
