// The preferences file ("defaults.json") as the user-defaults domain reads
// it, and the settings record inside it as the settings store decodes it.
// What the application writes back must read back the same: a settings
// record decoded from any input, encoded and decoded again, is unchanged.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/core/selvane_settings.h"
#include "engine/runtime/user_defaults.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

namespace {

void checkSettings(const SelvaneSettings& settings) {
    const auto encoded = settings.encoded();
    if (!encoded) return;  // a record the writer refuses is never stored
    const auto again = SelvaneSettings::decode(*encoded);
    if (!again) fuzz::fail("an encoded settings record does not decode: " + again.error().description());
    if (!(*again == settings)) fuzz::fail("a settings record changed through encode and decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::text(data, size);
    if (auto settings = SelvaneSettings::decode(bytes)) checkSettings(*settings);

    const auto file = fuzz::scratch() / "Preferences" / std::string(UserDefaults::fileName);
    fuzz::writeFile(file, bytes);
    UserDefaults defaults(file);
    // The settings store's read: the record under its key, when an object.
    if (auto stored = defaults.value("Kelvora.settings.v1"); stored && stored->is_object())
        if (auto settings = SelvaneSettings::fromJson(nlohmann::json(*stored))) checkSettings(*settings);
    // The typed reads of the workspace flags never fail on any stored type.
    for (const char* key : {"Kelvora.settings.v1", "a", "window.geometry"}) {
        (void)defaults.boolValue(key);
        (void)defaults.integerValue(key);
        (void)defaults.doubleValue(key);
        (void)defaults.stringValue(key);
    }
    return 0;
}
