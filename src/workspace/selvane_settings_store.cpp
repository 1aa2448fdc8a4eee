#include "workspace/selvane_settings_store.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "engine/runtime/user_defaults.h"

namespace kelvora {
namespace {

SelvaneSettings loadedSettings(const UserDefaults& defaults) {
    const auto stored = defaults.value(SelvaneSettingsStore::defaultsKey);
    if (!stored || !stored->is_object()) return SelvaneSettings();
    auto decoded = SelvaneSettings::fromJson(nlohmann::json(*stored));
    return decoded ? std::move(*decoded) : SelvaneSettings();
}

}  // namespace

SelvaneSettingsStore::SelvaneSettingsStore(QObject* parent) : SelvaneSettingsStore(UserDefaults::standard(), parent) {}

SelvaneSettingsStore::SelvaneSettingsStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), settings_(loadedSettings(defaults)) {}

void SelvaneSettingsStore::setSettings(SelvaneSettings settings) {
    settings_ = std::move(settings);
    save();
    emit settingsChanged();
}

void SelvaneSettingsStore::update(const std::function<void(SelvaneSettings&)>& mutator) {
    if (mutator) mutator(settings_);
    save();
    emit settingsChanged();
}

void SelvaneSettingsStore::save() {
    // A record the file cannot hold (a non-finite number) is refused by the
    // domain: the stored value stays, the record in memory keeps the change.
    (void)defaults_.set(defaultsKey, settings_.toJson());
}

}  // namespace kelvora
