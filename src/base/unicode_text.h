#pragma once
// Unicode forms of UTF-8 text for comparisons that must not depend on how a
// name was typed or stored: canonical composition (NFC) and full lower-case
// mapping under the root rules (no user locale). Text that is not valid UTF-8
// is returned unchanged, so a byte-string path still compares with itself.
// Thread-safe; no shared state.

#include <string>
#include <string_view>

namespace kelvora::unicode_text {

// The NFC form of `text`.
std::string canonicalComposition(std::string_view text);

// The lower-case form of `text` under the locale-independent rules
// ("en_US_POSIX" behaves as the root locale).
std::string lowercased(std::string_view text);

}  // namespace kelvora::unicode_text
