/*
 * Builds the workspace's shared core, joins the scanner view, the settings store and the user
 * defaults to one change flush, and makes memo keys from the flush's revisions. The constructor
 * creates the flush before anything that reports to it, then the signatures, the scanner listener
 * and the settings connection; the destructor removes the listener and the connection.
 */
#include "workspace/workspace_core.h"

#include <cassert>
#include <utility>

#include "base/scheduler.h"
#include "engine/runs/held_model_pack.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/source_signatures.h"

namespace kelvora {
namespace {

// The held version text: read on the main thread, so it never waits for the
// pack's files; the locator's check on a worker keeps it current.
std::string activePackModelVersion() { return HeldModelPack::locator().heldActiveModelPack()->modelVersion; }

}  // namespace

// Members are initialised in declaration order: options_ is moved in before flush_ reads its round
// limit, and flush_ exists before userDefaults_ gets a callback that calls it.
WorkspaceCore::WorkspaceCore(SelvaneSettingsStore& store, ScannerView& scanner,
                             ImportViewerSidebarContext* viewerSidebarContext, WorkspaceOptions options)
    : store_(store),
      scanner_(scanner),
      viewerSidebarContext_(viewerSidebarContext),
      options_(std::move(options)),
      flush_(std::make_unique<WorkspaceChangeFlush>(scanner, options_.maximumFlushRounds)),
      userDefaults_(store.defaults(), [this] { flush_->noteUserDefaultsChanged(); }) {
    if (!options_.currentModelVersion) options_.currentModelVersion = &activePackModelVersion;
    signatures_ = std::make_unique<SourceSignatures>(*this, scanner_);
    signatures_->setExecutor(options_.scanGroupingExecutor);
    scanner_.setChangeListener([this](const ScannerChange& change) { noteScannerChange(change); });
    // A direct connection, so the flush hears of a settings change inside the emitting call;
    // flush_ is the context object, which ties the connection to the flush's lifetime.
    settingsConnection_ = QObject::connect(&store_, &SelvaneSettingsStore::settingsChanged, flush_.get(),
                                           [this] { flush_->noteSettingsChanged(); }, Qt::DirectConnection);
}

WorkspaceCore::~WorkspaceCore() {
    // The scanner listener and the settings lambda both capture this, so both are removed before
    // any member is destroyed.
    scanner_.setChangeListener({});
    QObject::disconnect(settingsConnection_);
}

Scheduler& WorkspaceCore::scheduler() const { return options_.scheduler ? *options_.scheduler : systemScheduler(); }

Date WorkspaceCore::now() const { return (options_.clock ? *options_.clock : systemClock()).now(); }

std::string WorkspaceCore::currentModelVersion() const {
    return options_.currentModelVersion ? options_.currentModelVersion() : std::string();
}

void WorkspaceCore::noteScannerChange(const ScannerChange& change) {
    signatures_->noteScannerChange(change);
    if (scannerObserver_) scannerObserver_(change);
    flush_->noteScannerChange(change);
}

WorkspaceMemoKey WorkspaceCore::memoKey(std::initializer_list<WorkspaceMemoInput> inputs) const {
    WorkspaceMemoKey key;
    // Key and Best Shots focus inputs fill the next revision slot in order; a model version input
    // sets the string and takes no slot, so {key, modelVersion, bestShotsFocus} gives count 2.
    for (const auto& input : inputs) {
        std::uint64_t value = 0;
        switch (input.kind) {
        case WorkspaceMemoInput::Kind::key: value = flush_->revision(WorkspaceChangeKey::fromIndex(input.index)); break;
        case WorkspaceMemoInput::Kind::bestShotsFocus: value = caches_.bestShotsFocusState.revision(); break;
        case WorkspaceMemoInput::Kind::modelVersion:
            key.modelVersion = currentModelVersion();
            continue;
        }
        // Past maximumInputs the assert fires in debug builds; otherwise the extra value is
        // dropped.
        assert(key.count < WorkspaceMemoKey::maximumInputs);
        if (key.count < WorkspaceMemoKey::maximumInputs) key.revisions[key.count++] = value;
    }
    return key;
}

}  // namespace kelvora
