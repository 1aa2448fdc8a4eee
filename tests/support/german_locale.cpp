/*
 * Saves the current LC_ALL name, switches to de_DE.UTF-8 and restores the saved name on
 * destruction.
 */
#include "support/german_locale.h"

#include <clocale>
#include <cstring>

namespace kelvora::test {

ScopedGermanLocale::ScopedGermanLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied, since later setlocale calls may overwrite the returned string.
    previous_ = current ? current : "C";
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
              std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

ScopedGermanLocale::~ScopedGermanLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace kelvora::test
