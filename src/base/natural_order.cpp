/*
 * Compares two names by walking both in step. A digit run on each side is compared as a number;
 * any other byte is compared after folding ASCII upper case to lower. Leading zeros are skipped
 * for the value, but the first difference in their count is kept as a tie-breaker. That
 * tie-breaker is used only when everything else is equal, and plain byte order settles whatever
 * remains.
 */
#include "base/natural_order.h"

#include <cstddef>

namespace kelvora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::strong_ordering naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    std::strong_ordering zerosTie = std::strong_ordering::equal;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t zi = i, zj = j;
            while (zi < a.size() && a[zi] == '0') ++zi;
            while (zj < b.size() && b[zj] == '0') ++zj;
            std::size_t ei = zi, ej = zj;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // More significant digits means a larger number.
            if (auto c = (ei - zi) <=> (ej - zj); c != 0) return c;
            // Once the leading zeros are stripped, the runs have the same length here, so
            // comparing them as text equals comparing their values ("19" < "20"). No conversion
            // takes place, so runs of any length cannot overflow.
            if (auto c = a.substr(zi, ei - zi).compare(b.substr(zj, ej - zj)); c != 0)
                return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            // Only the first difference in zero counts is kept. For "a01b1" against "a1b01", the
            // first run gives 1 <=> 0, so the first name is greater.
            if (zerosTie == 0) zerosTie = (zi - i) <=> (zj - j);
            i = ei;
            j = ej;
            continue;
        }
        char ca = fold(a[i]), cb = fold(b[j]);
        if (ca != cb) {
            return static_cast<unsigned char>(ca) <=> static_cast<unsigned char>(cb);
        }
        ++i;
        ++j;
    }
    // When one name runs out first, it sorts before the other; "img" comes before "img2".
    if (auto c = (a.size() - i) <=> (b.size() - j); c != 0) return c;
    if (zerosTie != 0) return zerosTie;
    auto c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace kelvora
