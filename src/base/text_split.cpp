/*
 * Splits text at each separator character into views of the caller's text; n separators always
 * give n+1 pieces.
 */
#include "base/text_split.h"

namespace kelvora {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // A trailing separator leaves start at the end of the text, which adds a final empty
        // piece.
        start = at + 1;
    }
}

}  // namespace kelvora
