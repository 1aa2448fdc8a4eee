#pragma once
// Switches the process's C locale (LC_ALL) to German, whose decimal point is a
// comma, for the scope and restores the previous locale afterwards. Tests of
// locale-independent texts must assert `active()`: without it a machine that
// lacks the locale would pass them whatever the code does. scripts/bootstrap
// generates de_DE.UTF-8. Not thread-safe (setlocale is process-wide).

#include <string>

namespace kelvora::test {

class ScopedGermanLocale {
public:
    ScopedGermanLocale();
    ~ScopedGermanLocale();
    ScopedGermanLocale(const ScopedGermanLocale&) = delete;
    ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;

    // True when setlocale accepted de_DE.UTF-8 and the decimal point is now ",".
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace kelvora::test
