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

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/signed_payload_verifier.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

class ActiveModelPackLocator final {
public:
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
    void invalidate();

    // The description of the last failed resolution, or none.
    std::optional<std::string> resolutionFailureDescription() const;

private:
    mutable std::mutex lock_;
    bool didResolveActivePack_ = false;
    std::optional<ActiveModelPack> cachedActivePack_;
    std::optional<std::string> cachedAuthorityToken_;
    std::optional<std::string> resolutionFailureDescription_;
    AuthorityTokenProvider authorityTokenProvider_;
    Resolver resolver_;
};

namespace ImportAIModelLocator {

// The application's locator: the model-root candidates of the resource
// resolver (no dataset root, built-in resources included), the default file
// manager, `requireSignedReceipt` and the built-in key. Created on first use,
// never released.
ActiveModelPackLocator& shared();

}  // namespace ImportAIModelLocator
}  // namespace kelvora
