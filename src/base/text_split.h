#pragma once
// Plain text splitting. Views point into the caller's text.

#include <string_view>
#include <vector>

namespace kelvora {

// Splits at every `separator`, keeping empty pieces, without a limit on their
// number: "a::b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

}  // namespace kelvora
