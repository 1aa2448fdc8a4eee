#include "engine/modelpacks/active_model_pack_locator.h"

#include "engine/runtime/file_log.h"
#include "engine/runtime/resource_resolver.h"

namespace kelvora {

ActiveModelPackLocator::ActiveModelPackLocator(ModelRoots modelRoots, const RuntimeFileManager& fileManager,
                                               ZuzazadeZidevDownloadedPackTrustPolicy downloadedPackTrustPolicy,
                                               SignedPayloadVerification signedPayloadVerifier) {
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
    if (didResolveActivePack_ && token == cachedAuthorityToken_) return cachedActivePack_;
    auto resolved = resolver_();
    if (resolved) {
        cachedActivePack_ = std::move(*resolved);
        resolutionFailureDescription_.reset();
        // The token was taken before the resolution: if the authority changed
        // in between, the next request sees a different token and resolves again.
        cachedAuthorityToken_ = std::move(token);
        didResolveActivePack_ = true;
        return cachedActivePack_;
    }
    cachedActivePack_.reset();
    resolutionFailureDescription_ = resolved.error().description();
    BuildInfo::appendLog("Active model pack resolution failed: " + *resolutionFailureDescription_);
    didResolveActivePack_ = false;
    cachedAuthorityToken_.reset();
    return std::nullopt;
}

void ActiveModelPackLocator::invalidate() {
    std::lock_guard guard(lock_);
    cachedActivePack_.reset();
    cachedAuthorityToken_.reset();
    resolutionFailureDescription_.reset();
    didResolveActivePack_ = false;
}

std::optional<std::string> ActiveModelPackLocator::resolutionFailureDescription() const {
    std::lock_guard guard(lock_);
    return resolutionFailureDescription_;
}

namespace ImportAIModelLocator {

ActiveModelPackLocator& shared() {
    static ActiveModelPackLocator* const locator = new ActiveModelPackLocator(
        [] { return ResourceResolver::zuzazadeZidevModelRootCandidates(std::nullopt, true); },
        RuntimeFileManager::defaultManager(), ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt);
    return *locator;
}

}  // namespace ImportAIModelLocator
}  // namespace kelvora
