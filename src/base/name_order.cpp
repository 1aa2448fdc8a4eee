/*
 * Implements the ICU-backed name order. A NameOrder holds only a locale id; on each call it
 * fetches the calling thread's cached collator for that id, opening it on first use with numeric
 * collation and secondary strength. compare collates the UTF-8 bytes directly, while sortKey
 * converts the name to UTF-16 and asks ICU for a byte key. When no collator can be opened, both
 * fall back to the raw bytes, and compare also falls back when ICU reports an error. The free
 * functions go through one static NameOrder built from the environment's locale.
 */
#include "base/name_order.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace kelvora {

namespace {

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Returns null when ICU rejects the locale or either attribute. Status is checked once after both
// setAttribute calls because an ICU call does nothing when the status it is given already holds a
// failure.
CollatorPtr openCollator(const std::string& localeID) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr c(ucol_open(localeID.c_str(), &status));
    if (U_FAILURE(status) || !c) return nullptr;
    ucol_setAttribute(c.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(c.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    if (U_FAILURE(status)) return nullptr;
    return c;
}

// One collator per locale and thread; null when ICU refused the locale.
UCollator* threadCollator(const std::string& localeID) {
    // A failed open is cached too, as a null pointer, so a refused locale is not retried on every
    // call in this thread.
    thread_local std::map<std::string, CollatorPtr> collators;
    auto it = collators.find(localeID);
    if (it == collators.end()) it = collators.emplace(localeID, openCollator(localeID)).first;
    return it->second.get();
}

std::weak_ordering byteOrder(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

std::u16string toUTF16(std::string_view text) {
    // Each UTF-8 byte yields at most one UTF-16 unit (a 4-byte character becomes two units), so
    // size + 1 always leaves room for the terminating NUL. The string is then cut to the length
    // ICU reports.
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

// The locale is read once: the process locale does not change while it runs.
const NameOrder& processOrder() {
    static const NameOrder order(processCollationLocale());
    return order;
}

namespace {

}  // namespace

std::string processCollationLocale() {
    const char* value = nullptr;
    // The first variable that is set and non-empty wins. For example, with LC_ALL unset and
    // LC_COLLATE=de_DE.UTF-8 the result is "de_DE" whatever LANG holds.
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return "";
    std::string id(value);
    // "en_US.UTF-8@euro" -> "en_US"; the codeset and modifier do not change the order.
    if (auto cut = id.find_first_of(".@"); cut != std::string::npos) id.resize(cut);
    // An id cut down to nothing, such as "@euro", also means the root order.
    if (id == "C" || id == "POSIX" || id.empty()) return "";
    return id;
}

NameOrder::NameOrder(std::string localeID) : localeID_(std::move(localeID)) {}

std::weak_ordering NameOrder::compare(std::string_view a, std::string_view b) const {
    UCollator* c = threadCollator(localeID_);
    if (!c) return byteOrder(a, b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                          static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return byteOrder(a, b);
    return r == UCOL_LESS ? std::weak_ordering::less
           : r == UCOL_GREATER ? std::weak_ordering::greater
                               : std::weak_ordering::equivalent;
}

std::string NameOrder::sortKey(std::string_view name) const {
    UCollator* c = threadCollator(localeID_);
    if (!c) return std::string(name);
    std::u16string text = toUTF16(name);
    const auto* chars = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // A 64-byte first try covers short names. When ICU reports that it needs more, the buffer is
    // resized to exactly that length and the key is computed again.
    std::string key(64, '\0');
    int32_t needed = ucol_getSortKey(c, chars, length, reinterpret_cast<uint8_t*>(key.data()),
                                     static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.assign(static_cast<std::size_t>(needed), '\0');
        needed = ucol_getSortKey(c, chars, length, reinterpret_cast<uint8_t*>(key.data()),
                                 static_cast<int32_t>(key.size()));
    }
    // The key ends in a NUL byte, which adds nothing to the order.
    key.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
    return key;
}

// Both free functions share the static order from processOrder, so the environment is read only on
// the first call.
std::weak_ordering nameCompare(std::string_view a, std::string_view b) { return processOrder().compare(a, b); }

std::string nameSortKey(std::string_view name) { return processOrder().sortKey(name); }

}  // namespace kelvora
