/*
 * The locator caches one resolved pack per authority token. currentActiveModelPack reads the
 * token, reuses the cache when a past success had the same token, and otherwise runs the resolver,
 * caching a success and clearing everything on a failure. Once keepHeldResult has given an
 * executor and a namer, every request also updates a shared held result, which heldActiveModelPack
 * hands out at once and refreshes through checkInBackground. lock_ guards the cache and the namer;
 * heldLock_ guards only the held pointer, so held readers never wait for a resolution.
 */
#include "engine/modelpacks/active_model_pack_locator.h"

#include "base/main_thread.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/resource_resolver.h"

namespace kelvora {

// Both operations call modelRoots on every use, so a changed root list counts from the next
// request; with no roots there is no token and resolution fails as missingReleaseAuthority.
ActiveModelPackLocator::ActiveModelPackLocator(ModelRoots modelRoots, const RuntimeFileManager& fileManager,
                                               ZuzazadeZidevDownloadedPackTrustPolicy downloadedPackTrustPolicy,
                                               SignedPayloadVerification signedPayloadVerifier) {
    // The closures capture the manager by pointer, not by copy, so it must outlive the locator.
    const RuntimeFileManager* manager = &fileManager;
    const auto registryOnFirstRoot = [modelRoots, manager, downloadedPackTrustPolicy,
                                      signedPayloadVerifier]() -> std::optional<ZuzazadeZidevModelRegistry> {
        const auto roots = modelRoots();
        if (roots.empty()) return std::nullopt;
        return ZuzazadeZidevModelRegistry{roots.front(), manager, downloadedPackTrustPolicy, signedPayloadVerifier};
    };
    authorityTokenProvider_ = [registryOnFirstRoot]() -> std::optional<std::string> {
        const auto registry = registryOnFirstRoot();
        if (!registry) return std::nullopt;
        auto token = registry->authorityToken();
        if (!token) return std::nullopt;
        return std::move(*token);
    };
    resolver_ = [registryOnFirstRoot]() -> std::expected<ActiveModelPack, ZuzazadeZidevModelRegistryError> {
        const auto registry = registryOnFirstRoot();
        if (!registry)
            return std::unexpected(ZuzazadeZidevModelRegistryError{
                ZuzazadeZidevModelRegistryError::Case::missingReleaseAuthority, {}});
        return registry->resolveActiveModelPack();
    };
}

ActiveModelPackLocator::ActiveModelPackLocator(AuthorityTokenProvider authorityTokenProvider, Resolver resolver)
    : authorityTokenProvider_(std::move(authorityTokenProvider)), resolver_(std::move(resolver)) {}

std::optional<ActiveModelPack> ActiveModelPackLocator::currentActiveModelPack() {
    std::lock_guard guard(lock_);
    auto token = authorityTokenProvider_();
    // An absent token equals an absent cached token, so a pack resolved while no token existed is
    // reused until one appears. A failure clears didResolveActivePack_, so failures are retried on
    // every request.
    if (didResolveActivePack_ && token == cachedAuthorityToken_) {
        // A cache hit still creates the held result when none exists yet, as after keepHeldResult
        // on an already resolved locator.
        if (versionNamer_ && !held()) holdLocked(cachedActivePack_);
        return cachedActivePack_;
    }
    auto resolved = resolver_();
    if (resolved) {
        cachedActivePack_ = std::move(*resolved);
        resolutionFailureDescription_.reset();
        // The token was taken before the resolution: if the authority changed
        // in between, the next request sees a different token and resolves again.
        cachedAuthorityToken_ = std::move(token);
        didResolveActivePack_ = true;
        if (versionNamer_) holdLocked(cachedActivePack_);
        return cachedActivePack_;
    }
    // With kept results the held result also becomes an absent pack, so held readers see the
    // failure.
    cachedActivePack_.reset();
    resolutionFailureDescription_ = resolved.error().description();
    BuildInfo::appendLog("Active model pack resolution failed: " + *resolutionFailureDescription_);
    didResolveActivePack_ = false;
    cachedAuthorityToken_.reset();
    if (versionNamer_) holdLocked(std::nullopt);
    return std::nullopt;
}

void ActiveModelPackLocator::invalidate() {
    {
        std::lock_guard guard(lock_);
        cachedActivePack_.reset();
        cachedAuthorityToken_.reset();
        resolutionFailureDescription_.reset();
        didResolveActivePack_ = false;
    }
    // A switch or rollback in this process: a held result follows at once
    // rather than after the next held read.
    if (held()) checkInBackground();
}

void ActiveModelPackLocator::keepHeldResult(Executor& executor, VersionNamer versionNamer) {
    std::lock_guard guard(lock_);
    // A namer already set means results are kept; a later executor and namer are dropped.
    if (versionNamer_) return;
    // A null namer becomes one giving an empty text, so holdLocked can always call it.
    versionNamer_ = versionNamer ? std::move(versionNamer) : VersionNamer([](const ActiveModelPack*) {
        return std::string();
    });
    checkExecutor_ = &executor;
}

void ActiveModelPackLocator::holdLocked(const std::optional<ActiveModelPack>& pack) {
    const auto current = held();
    // An equal pack keeps the current held object and its name; readers keep the same pointer.
    if (current && current->pack == pack) return;
    // Named here, on the requesting thread: the name may read the artifacts'
    // metadata files, which held readers must not wait for.
    auto next = std::make_shared<HeldActiveModelPack>();
    next->pack = pack;
    next->modelVersion = versionNamer_(pack ? &*pack : nullptr);
    // Only the pointer swap takes heldLock_, so held() never waits for the naming.
    std::lock_guard guard(heldLock_);
    held_ = std::move(next);
}

// Objects already handed out are never changed; holdLocked only replaces the pointer.
std::shared_ptr<const HeldActiveModelPack> ActiveModelPackLocator::held() const {
    std::lock_guard guard(heldLock_);
    return held_;
}

std::shared_ptr<const HeldActiveModelPack> ActiveModelPackLocator::heldActiveModelPack() {
    if (auto current = held()) {
        checkInBackground();
        return current;
    }
    // Nothing finished yet (or no kept results): the one request made here.
    auto pack = currentActiveModelPack();
    // Without kept results nothing is held, so each call wraps the request's pack with an empty
    // version text.
    if (auto current = held()) return current;
    auto made = std::make_shared<HeldActiveModelPack>();
    made->pack = std::move(pack);
    return made;
}

std::optional<ActiveModelPack> ActiveModelPackLocator::activeModelPackForThisThread() {
    // Other threads may block, so they get a fresh request rather than the held pack.
    if (!isMainThread()) return currentActiveModelPack();
    return heldActiveModelPack()->pack;
}

void ActiveModelPackLocator::checkInBackground() {
    Executor* const executor = checkExecutor_.load();
    // exchange returns the previous flag: while a check is queued and not started, further reads
    // post nothing, so a burst of reads makes one check.
    if (!executor || checkQueued_.exchange(true)) return;
    // The task captures this, so the locator must outlive the tasks queued on the executor.
    executor->post([this] {
        // Cleared before the request: a held read during it queues the next
        // check, so every read is followed by a check that starts after it.
        checkQueued_ = false;
        (void)currentActiveModelPack();
    });
}

// Taken under lock_, so it waits for a running resolution and reports its outcome.
std::optional<std::string> ActiveModelPackLocator::resolutionFailureDescription() const {
    std::lock_guard guard(lock_);
    return resolutionFailureDescription_;
}

namespace ImportAIModelLocator {

ActiveModelPackLocator& shared() {
    // The pointer is never deleted, so the shared locator outlives any check still queued for it.
    static ActiveModelPackLocator* const locator = new ActiveModelPackLocator(
        [] { return ResourceResolver::zuzazadeZidevModelRootCandidates(std::nullopt, true); },
        RuntimeFileManager::defaultManager(), ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt);
    return *locator;
}

}  // namespace ImportAIModelLocator
}  // namespace kelvora
