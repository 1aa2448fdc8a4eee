/*
 * Normalises and lower-cases UTF-8 text. ICU supplies NFC composition and full lower-casing, the C
 * library's wide-character mapping gives a simple per-code-point lower-casing, and ICU general
 * categories turn text into an identifier component. The ICU paths return invalid UTF-8 unchanged,
 * as checked by isValidUtf8. simpleLowercased and importAccessibilityIDComponent decode instead,
 * copying or replacing undecodable bytes one at a time.
 */
#include "base/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "base/utf8.h"

namespace kelvora::unicode_text {

namespace {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(text, i, c);
        // decode returns 0 for a malformed sequence, so a single bad byte makes the whole text
        // invalid.
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string canonicalComposition(std::string_view text) {
    // Invalid input and any ICU failure give back a copy of the input as it was.
    if (!isValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(normalized);
}

std::string lowercased(std::string_view text) {
    if (!isValidUtf8(text)) return std::string(text);
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives a language-neutral mapping; full lower-casing can change the length of
    // the text.
    source.toLower(icu::Locale::getRoot());
    return toUtf8(source);
}

std::string simpleLowercased(std::string_view text) {
    // The locale is created once. If newlocale fails it stays null, and non-ASCII code points are
    // then copied unchanged.
    static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(text, i, c);
        if (n == 0) {
            // An undecodable byte is copied as it is, and the loop moves on by one byte.
            out += text[i++];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else if (utf8Locale) {
            utf8::encode(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8Locale)), out);
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace kelvora::unicode_text

namespace kelvora {

std::string importAccessibilityIDComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(text, i, c);
        if (n == 0) {  // a stray byte stands for one code point
            out += '-';
            ++i;
            continue;
        }
        i += n;
        if (c < 0x80) {
            // ASCII letters are lower-cased and digits are kept; every other ASCII character
            // becomes '-'.
            if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
            else out += '-';
            continue;
        }
        const auto scalar = static_cast<UChar32>(c);
        // A non-ASCII code point is kept only if it is a letter, mark or number. Example: "Café
        // Noir!" becomes "café-noir-", which is trimmed below to "café-noir".
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) {
            out += '-';
            continue;
        }
        icu::UnicodeString lower(scalar);
        lower.toLower(icu::Locale::getRoot());
        lower.toUTF8String(out);
    }
    const auto first = out.find_first_not_of('-');
    // An empty text, or one made only of dashes, gives "item".
    if (first == std::string::npos) return "item";
    const auto last = out.find_last_not_of('-');
    // Only leading and trailing dashes are removed; inner runs remain, so "a  b" gives "a--b".
    return out.substr(first, last - first + 1);
}

}  // namespace kelvora
