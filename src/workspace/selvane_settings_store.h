#pragma once
// The live settings record of the windowed application. The store loads the
// record once, when it is created, from the user-defaults key
// "Kelvora.settings.v1" (an absent, unreadable or undecodable value gives
// the defaults; nothing is written then), and every write stores the whole
// record under that key again and emits `settingsChanged` once, also when
// the new record equals the old one. The defaults domain writes its file
// later, off the calling thread (see UserDefaults); there is no reload.
//
// Main thread only. The store does not own the defaults domain, which must
// outlive it.

#include <functional>
#include <string_view>

#include <QObject>

#include "engine/core/selvane_settings.h"

namespace kelvora {

class UserDefaults;

class SelvaneSettingsStore final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view defaultsKey = "Kelvora.settings.v1";

    // The store over the process's standard defaults domain.
    explicit SelvaneSettingsStore(QObject* parent = nullptr);
    explicit SelvaneSettingsStore(UserDefaults& defaults, QObject* parent = nullptr);

    const SelvaneSettings& settings() const { return settings_; }
    // The defaults domain the record lives in (the workspace keeps its
    // "dovi.import.…" values there too).
    UserDefaults& defaults() const { return defaults_; }
    // Replaces the whole record, saves it and notifies once.
    void setSettings(SelvaneSettings settings);
    // Changes the record in place through `mutator`, then saves and notifies
    // once, whatever the mutator changed.
    void update(const std::function<void(SelvaneSettings&)>& mutator);

signals:
    // After every write, with the new record already in place.
    void settingsChanged();

private:
    void save();

    UserDefaults& defaults_;
    SelvaneSettings settings_;
};

}  // namespace kelvora
