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

// The simple lower-case mapping of `text`, one code point for one, through
// the C.UTF-8 tables whatever locale the process runs in; bytes that are not
// well-formed UTF-8 stay as they are. Paths are compared in this form: the
// product store folders and the feedback export's output checks must fold a
// path the same way, byte for byte, so neither uses the full mapping above.
std::string simpleLowercased(std::string_view text);

}  // namespace kelvora::unicode_text

namespace kelvora {

// One component of an accessibility identifier made from a name (a file
// name, a title): every code point that is a letter, a mark or a number of
// any script stays, lower-cased (full mapping, root rules); every other code
// point, and every byte that is not well-formed UTF-8, becomes "-". Hyphens
// at both ends are removed, runs inside are kept; "item" when nothing is
// left. "DSC_0042 (copy).NEF" gives "dsc-0042--copy--nef".
std::string importAccessibilityIDComponent(std::string_view text);

}  // namespace kelvora
