/*
 * Gives the brand images the bundle's "branding" folder, only when a bundle resources directory
 * resolves.
 */
#include "ui/app/app_resources.h"

#include "engine/runtime/resource_resolver.h"
#include "ui/kit/app_brand_icon.h"

namespace kelvora {

void installAppResources() {
    if (auto resources = ResourceResolver::bundleResourcesDirectory())
        AppBrandImages::setSharedDirectory(*resources / "branding");
}

}  // namespace kelvora
