#pragma once
// The active model pack, cached. Resolving a pack fingerprints every artifact
// and takes noticeable time, yet the pack is asked for constantly; the locator
// keeps the last resolved pack and resolves again only when the model root's
// authority token changed, after `invalidate()`, or after a failure (failures
// are never cached, and each one is logged).
//
// Only the first model root of the list is used. Any thread may call; one
// non-recursive lock serialises requests and is held during a resolution, so
// concurrent requests wait for it and share its result. The operations given
// at creation must not call back into the locator.
//
// A thread that must not wait for the files (the main thread) reads the held
// result instead: the outcome of the last request, with the pack's version
// text, which a check on a worker keeps current. Every held read queues such
// a check, so a change of the authority is seen by the reads after it.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

// What the locator's last request found.
struct HeldActiveModelPack {
    std::optional<ActiveModelPack> pack;  // none: no verified pack could be resolved
    std::string modelVersion;             // the version namer's text for the pack (or for none)
};

class ActiveModelPackLocator final {
public:
    using VersionNamer = std::function<std::string(const ActiveModelPack*)>;
    using AuthorityTokenProvider = std::function<std::optional<std::string>()>;
    using Resolver = std::function<std::expected<ActiveModelPack, ZuzazadeZidevModelRegistryError>()>;
    using ModelRoots = std::function<std::vector<std::filesystem::path>()>;

    // Both operations build a fresh registry on the first root that
    // `modelRoots` lists at the time of the call. `fileManager` must outlive
    // the locator.
    ActiveModelPackLocator(ModelRoots modelRoots, const RuntimeFileManager& fileManager,
                           ZuzazadeZidevDownloadedPackTrustPolicy downloadedPackTrustPolicy,
                           SignedPayloadVerification signedPayloadVerifier = SignedPayloadVerifier::defaultVerification());
    // A locator over given operations (tests and tools).
    ActiveModelPackLocator(AuthorityTokenProvider authorityTokenProvider, Resolver resolver);

    ActiveModelPackLocator(const ActiveModelPackLocator&) = delete;
    ActiveModelPackLocator& operator=(const ActiveModelPackLocator&) = delete;

    // The active pack, or none when it cannot be resolved (the reason is then
    // in resolutionFailureDescription() and in the file log). Blocks while a
    // resolution runs. Never fails.
    std::optional<ActiveModelPack> currentActiveModelPack();

    // Forgets the cached pack, token and failure; the next request resolves.
    // A held result stays until that request (queued at once when one is
    // held) replaces it.
    void invalidate();

    // Keeps a held result from now on: each request that resolves (or finds
    // nothing held yet) stores its outcome with `versionNamer`'s text for it,
    // and checks run on `executor`. The namer may read files and must not
    // call back into the locator. The first call counts, later ones change
    // nothing; the executor must outlive the locator's use.
    void keepHeldResult(Executor& executor, VersionNamer versionNamer);

    // The held result, without touching the files, and a check is queued so
    // a changed authority replaces it soon. Only before any request has
    // finished (or without kept results) does it make the request on the
    // calling thread. Never null.
    std::shared_ptr<const HeldActiveModelPack> heldActiveModelPack();

    // The held pack on the main thread, a request on any other thread.
    std::optional<ActiveModelPack> activeModelPackForThisThread();

    // Queues one check (a request on the executor) unless one is queued and
    // not yet started. Nothing without kept results.
    void checkInBackground();

    // The description of the last failed resolution, or none.
    std::optional<std::string> resolutionFailureDescription() const;

private:
    // Under lock_: stores `pack` as the held result when it differs.
    void holdLocked(const std::optional<ActiveModelPack>& pack);
    std::shared_ptr<const HeldActiveModelPack> held() const;

    mutable std::mutex lock_;
    bool didResolveActivePack_ = false;
    std::optional<ActiveModelPack> cachedActivePack_;
    std::optional<std::string> cachedAuthorityToken_;
    std::optional<std::string> resolutionFailureDescription_;
    AuthorityTokenProvider authorityTokenProvider_;
    Resolver resolver_;

    // Set once by keepHeldResult (the namer under lock_).
    std::atomic<Executor*> checkExecutor_{nullptr};
    VersionNamer versionNamer_;
    std::atomic<bool> checkQueued_{false};
    // Written under lock_ too; its own lock is never held across the files.
    mutable std::mutex heldLock_;
    std::shared_ptr<const HeldActiveModelPack> held_;
};

namespace ImportAIModelLocator {

// The application's locator: the model-root candidates of the resource
// resolver (no dataset root, built-in resources included), the default file
// manager, `requireSignedReceipt` and the built-in key. Created on first use,
// never released.
ActiveModelPackLocator& shared();

}  // namespace ImportAIModelLocator
}  // namespace kelvora
