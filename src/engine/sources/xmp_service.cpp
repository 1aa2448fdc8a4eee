#include "engine/sources/xmp_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "base/placed_temporary.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "base/uuid.h"
#include "engine/runtime/utf8_scan.h"

namespace kelvora {

namespace {

constexpr std::size_t kMaxSideFileBytes = 4 << 20;  // side files are a few KiB; more is not a side file
// An existing side file is merged up to this size: a long edit history makes
// valid side files of several MiB, which must be updated, never replaced.
constexpr std::size_t kMaxMergeBytes = std::size_t{64} << 20;
constexpr std::string_view kMetaNamespace = "adobe:ns:meta/";
constexpr std::string_view kRDFNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXMPNamespace = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kDescriptionTag = "<rdf:Description";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One match of a pattern: [begin, end) in the text and its capture group.
struct Match {
    std::size_t begin = 0, end = 0, captureBegin = 0, captureEnd = 0;
};

// A matcher tries the pattern at a position where its literal head starts.
using Matcher = std::function<std::optional<Match>(std::string_view text, std::size_t at)>;

// literal ["'] (-?\d+) ["']
Matcher attributeNumber(std::string_view literal) {
    return [literal](std::string_view t, std::size_t at) -> std::optional<Match> {
        std::size_t i = at + literal.size();
        if (i >= t.size() || !isQuote(t[i])) return std::nullopt;
        Match m{at, 0, ++i, 0};
        if (i < t.size() && t[i] == '-') ++i;
        const std::size_t digits = i;
        while (i < t.size() && isDigit(t[i])) ++i;
        if (i == digits || i >= t.size() || !isQuote(t[i])) return std::nullopt;
        m.captureEnd = i;
        m.end = i + 1;
        return m;
    };
}

// open \s* (-?\d+) \s* close
Matcher elementNumber(std::string_view open, std::string_view close) {
    return [open, close](std::string_view t, std::size_t at) -> std::optional<Match> {
        std::size_t i = at + open.size();
        while (i < t.size() && isSpace(t[i])) ++i;
        Match m{at, 0, i, 0};
        if (i < t.size() && t[i] == '-') ++i;
        const std::size_t digits = i;
        while (i < t.size() && isDigit(t[i])) ++i;
        if (i == digits) return std::nullopt;
        m.captureEnd = i;
        while (i < t.size() && isSpace(t[i])) ++i;
        if (t.substr(i).substr(0, close.size()) != close) return std::nullopt;
        m.end = i + close.size();
        return m;
    };
}

// literal ["'] ([^"'<]+) ["']  (or [^"'<]* when `allowEmpty`). The value ends at
// the next quote of either kind, so every search stops there. No attribute
// value holds a "<": an opening quote whose value would run past one is no
// attribute (it would otherwise take in the text up to a quote of a later
// tag, such as the Description a failed placement adds after the text).
Matcher attributeValue(std::string_view literal, bool allowEmpty) {
    return [literal, allowEmpty](std::string_view t, std::size_t at) -> std::optional<Match> {
        std::size_t i = at + literal.size();
        if (i >= t.size() || !isQuote(t[i])) return std::nullopt;
        const std::size_t begin = i + 1;
        const std::size_t close = t.find_first_of("\"'<", begin);
        if (close == std::string_view::npos || t[close] == '<' || (!allowEmpty && close == begin)) return std::nullopt;
        return Match{at, close + 1, begin, close};
    };
}

// open \s* ([^<]+) \s* close: the value runs to the next "<", which must
// start `close`; the search stops at that "<" however many blanks precede it.
Matcher elementText(std::string_view open, std::string_view close) {
    return [open, close](std::string_view t, std::size_t at) -> std::optional<Match> {
        const std::size_t start = at + open.size();
        const std::size_t lt = t.find('<', start);
        if (lt == std::string_view::npos || t.substr(lt).substr(0, close.size()) != close) return std::nullopt;
        std::size_t k = start;
        while (k < lt && isSpace(t[k])) ++k;
        // All blanks: the group still takes the last one.
        if (k == lt) {
            if (k == start) return std::nullopt;
            --k;
        }
        return Match{at, lt + close.size(), k, lt};
    };
}

std::optional<Match> firstMatch(std::string_view text, std::string_view literal, const Matcher& matcher) {
    for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1))
        if (auto m = matcher(text, at)) return m;
    return std::nullopt;
}

std::optional<std::string_view> firstCapture(std::string_view text, std::string_view literal, const Matcher& matcher) {
    auto m = firstMatch(text, literal, matcher);
    if (!m) return std::nullopt;
    return text.substr(m->captureBegin, m->captureEnd - m->captureBegin);
}

// Replaces every non-overlapping match, left to right, with `replacement`.
std::string replaceAll(std::string_view text, std::string_view literal, const Matcher& matcher,
                       std::string_view replacement, std::vector<std::size_t>* replacedAt = nullptr) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = text.find(literal);
    while (at != std::string_view::npos) {
        if (auto m = matcher(text, at)) {
            out.append(text.substr(copied, at - copied));
            if (replacedAt) replacedAt->push_back(out.size());
            out.append(replacement);
            copied = m->end;
            at = text.find(literal, m->end);
        } else {
            at = text.find(literal, at + 1);
        }
    }
    out.append(text.substr(copied));
    return out;
}

// The position of the ">" that ends the start tag beginning at `tagStart`;
// quoted attribute values are skipped, so a ">" inside a value never counts.
std::size_t tagEnd(std::string_view text, std::size_t tagStart) {
    char quote = 0;
    for (std::size_t i = tagStart; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (isQuote(c)) {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Appends ` attribute` at the end of the start tag at `tagStart` (before "/>"
// or ">"); the text is unchanged when the tag has no end.
std::string insertAttributeInTag(std::string_view text, std::size_t tagStart, std::string_view attribute) {
    const std::size_t gt = tagEnd(text, tagStart);
    if (gt == std::string_view::npos) return std::string(text);
    const std::size_t insertAt = (gt > tagStart && text[gt - 1] == '/') ? gt - 1 : gt;
    std::string out(text.substr(0, insertAt));
    out += ' ';
    out += attribute;
    out.append(text.substr(insertAt));
    return out;
}

std::string insertAttribute(std::string_view attribute, std::string_view text) {
    const std::size_t tag = text.find(kDescriptionTag);
    if (tag == std::string_view::npos) return std::string(text);
    return insertAttributeInTag(text, tag, attribute);
}

std::string_view startTag(std::string_view text, std::size_t tagStart) {
    if (tagStart == std::string_view::npos) return {};
    const std::size_t gt = tagEnd(text, tagStart);
    return text.substr(tagStart, gt == std::string_view::npos ? std::string_view::npos : gt - tagStart + 1);
}

// The prefix is in scope of the start tag at `tagStart`: declared on that tag,
// on the first rdf:RDF or on the first x:xmpmeta start tag.
bool prefixDeclaredFor(std::string_view text, std::size_t tagStart, std::string_view prefix) {
    const std::string declaration = fmt::format("xmlns:{}=", prefix);
    for (std::size_t at : {tagStart, text.find("<rdf:RDF"), text.find("<x:xmpmeta")})
        if (startTag(text, at).find(declaration) != std::string_view::npos) return true;
    return false;
}

std::string declaration(std::string_view prefix, std::string_view uri) {
    return fmt::format("xmlns:{}=\"{}\"", prefix, uri);
}

// Declares the prefix on the first rdf:Description unless it is in scope there.
std::string ensureDeclaredOnFirstDescription(std::string text, std::string_view prefix, std::string_view uri) {
    const std::size_t tag = text.find(kDescriptionTag);
    if (tag == std::string::npos || prefixDeclaredFor(text, tag, prefix)) return text;
    return insertAttribute(declaration(prefix, uri), text);
}

std::string pickValue(bool picked) { return picked ? "true" : "false"; }

const Matcher& ratingAttributeUpdate() {
    static const Matcher m = attributeNumber("xmp:Rating=");
    return m;
}
const Matcher& ratingElementUpdate() {
    static const Matcher m = elementNumber("<xmp:Rating>", "</xmp:Rating>");
    return m;
}
const Matcher& pickAttributeUpdate() {
    static const Matcher m = attributeValue("kelvora:Pick=", true);
    return m;
}
const Matcher& legacyPickAttributeUpdate() {
    static const Matcher m = attributeValue("dovi:Pick=", true);
    return m;
}
const Matcher& metadataDateUpdate() {
    static const Matcher m = attributeValue("xmp:MetadataDate=", true);
    return m;
}

std::string updatePicked(bool picked, std::string text) {
    const std::string attribute = fmt::format("kelvora:Pick=\"{}\"", pickValue(picked));
    if (text.find("kelvora:Pick=") != std::string::npos)
        return replaceAll(text, "kelvora:Pick=", pickAttributeUpdate(), attribute);
    if (text.find("dovi:Pick=") != std::string::npos) {
        std::vector<std::size_t> replaced;
        std::string out = replaceAll(text, "dovi:Pick=", legacyPickAttributeUpdate(), attribute, &replaced);
        // Declare the private prefix on each tag that now carries it, last
        // first so the earlier positions stay valid.
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            const std::size_t tag = out.rfind('<', *it);
            if (tag == std::string::npos || prefixDeclaredFor(out, tag, "kelvora")) continue;
            out = insertAttributeInTag(out, tag, declaration("kelvora", kKelvoraXMPNamespace));
        }
        return out;
    }
    if (text.find(kDescriptionTag) == std::string::npos) return text;
    text = ensureDeclaredOnFirstDescription(std::move(text), "kelvora", kKelvoraXMPNamespace);
    return insertAttribute(attribute, text);
}

std::string updateMetadataDate(std::string text, std::string_view date) {
    const std::string attribute = fmt::format("xmp:MetadataDate=\"{}\"", date);
    if (text.find("xmp:MetadataDate=") != std::string::npos)
        return replaceAll(text, "xmp:MetadataDate=", metadataDateUpdate(), attribute);
    if (text.find(kDescriptionTag) == std::string::npos) return text;
    text = ensureDeclaredOnFirstDescription(std::move(text), "xmp", kXMPNamespace);
    return insertAttribute(attribute, text);
}

std::string newPacket(std::string_view rating, std::string_view pick, std::string_view date) {
    return fmt::format(
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"{}\" x:xmptk=\"Kelvora\">\n"
        "  <rdf:RDF xmlns:rdf=\"{}\">\n"
        "    <rdf:Description xmlns:xmp=\"{}\" xmlns:kelvora=\"{}\" xmp:Rating=\"{}\" kelvora:Pick=\"{}\" "
        "xmp:MetadataDate=\"{}\"/>\n"
        "  </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>",
        kMetaNamespace, kRDFNamespace, kXMPNamespace, kKelvoraXMPNamespace, rating, pick, date);
}

// A Description of its own carrying the three properties, for a side file
// where they cannot be placed on an existing one.
std::string freshDescription(std::string_view rating, std::string_view pick, std::string_view date) {
    return fmt::format("<rdf:Description rdf:about=\"\" xmlns:xmp=\"{}\" xmlns:kelvora=\"{}\" xmp:Rating=\"{}\" "
                       "kelvora:Pick=\"{}\" xmp:MetadataDate=\"{}\"/>",
                       kXMPNamespace, kKelvoraXMPNamespace, rating, pick, date);
}

// Whether the start tag at `tagStart` has an end and is not empty ("/>").
std::optional<std::size_t> openStartTagEnd(std::string_view text, std::size_t tagStart) {
    if (tagStart == std::string_view::npos) return std::nullopt;
    const std::size_t gt = tagEnd(text, tagStart);
    if (gt == std::string_view::npos || text[gt - 1] == '/') return std::nullopt;
    return gt;
}

// `text` with a fresh Description: first inside the first rdf:RDF, else in a
// new rdf:RDF first inside the first x:xmpmeta, else in a new packet after
// the text. Every byte of `text` stays.
std::string withFreshDescription(std::string_view text, std::string_view rating, std::string_view pick,
                                 std::string_view date) {
    const std::string description = freshDescription(rating, pick, date);
    const auto insertAfter = [&](std::size_t gt, std::string_view inserted) {
        std::string out(text.substr(0, gt + 1));
        out += inserted;
        out.append(text.substr(gt + 1));
        return out;
    };
    if (auto gt = openStartTagEnd(text, text.find("<rdf:RDF"))) return insertAfter(*gt, description);
    if (auto gt = openStartTagEnd(text, text.find("<x:xmpmeta")))
        return insertAfter(*gt, fmt::format("<rdf:RDF xmlns:rdf=\"{}\">{}</rdf:RDF>", kRDFNamespace, description));
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + newPacket(rating, pick, date);
}

// Whether a side file's text is XMP at all: a packet, its parts, or one of
// the properties this system reads.
bool looksLikeXMP(std::string_view text) {
    for (std::string_view marker : {"<?xpacket", "<x:xmpmeta", "<rdf:RDF", "<rdf:Description", "xmp:Rating",
                                    "kelvora:Pick", "dovi:Pick"})
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isSpace(c); });
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0;
        const std::size_t n = utf8::decode(text, i, scalar);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::int64_t expectedRating(std::int64_t rating) { return std::clamp<std::int64_t>(rating, 0, 5); }

// Whether the reader's rules find exactly the marks that were written.
bool holdsMarks(const XMPRatingMetadata& read, std::int64_t rating, bool rejected, bool picked) {
    return read.hasRating && read.isRejected == rejected && read.isPicked == picked &&
           (rejected || read.rating == expectedRating(rating));
}

std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::string data;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > limit) return std::nullopt;
    }
    return data;
}

XMPServiceError fileSystemError(std::string_view what, const std::filesystem::path& path, int error) {
    return {XMPServiceError::Case::fileSystem,
            fmt::format("Could not {} \"{}\": {}.", what, path.string(), std::strerror(error)), {}};
}

XMPServiceError cannotUpdate(const std::string& name, std::string reason) {
    return {XMPServiceError::Case::cannotUpdate, std::move(reason), name};
}

// The bytes of an existing side file to merge into, read up to the merge cap
// (larger than the reader's: a long edit history is still a side file), or
// the reason it cannot be merged.
std::expected<std::string, std::string> readForMerge(int dirFd, const std::string& name) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected("a symbolic link");
        return std::unexpected(std::string(std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    const std::string tooLarge = fmt::format("larger than {} MiB", kMaxMergeBytes >> 20);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxMergeBytes) return std::unexpected(tooLarge);
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > kMaxMergeBytes) return std::unexpected(tooLarge);
    }
    if (!isValidUTF8(data)) return std::unexpected("not UTF-8");
    return data;
}

// Reads back what was written, up to the merge cap, with the reader's rules.
std::expected<void, XMPServiceError> validateWrittenMetadata(int dirFd, const std::string& name, std::int64_t rating,
                                                             bool rejected, bool picked) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_size < 1)
        return std::unexpected(XMPServiceError{XMPServiceError::Case::noReadableFile, {}, {}});
    const auto bytes = readForMerge(dirFd, name);
    if (!bytes) return std::unexpected(XMPServiceError{XMPServiceError::Case::noReadableFile, {}, {}});
    if (!holdsMarks(XMPService::metadataFromText(*bytes), rating, rejected, picked))
        return std::unexpected(XMPServiceError{XMPServiceError::Case::validationFailed, {}, {}});
    return {};
}

// Moves the temporary file to `name`: over an existing side file, otherwise
// without replacing anything that appears meanwhile.
int placeFile(int dirfd, const std::string& temporary, const std::string& name, bool targetExists) {
    if (targetExists) return ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
    if (::renameat2(dirfd, temporary.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link, then drop the temporary name.
    if (::linkat(dirfd, temporary.c_str(), dirfd, name.c_str(), 0) == 0) {
        ::unlinkat(dirfd, temporary.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
    // Nor hard links (FAT): a plain rename.
    return ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string XMPServiceError::description() const {
    switch (kind) {
        case Case::noReadableFile: return "XMP write produced no readable file.";
        case Case::cannotUpdate: return fileName + " could not be updated (" + detail + "); left unchanged.";
        case Case::validationFailed: return "XMP validation failed after write.";
        case Case::fileSystem: break;
    }
    return detail.empty() ? "The XMP side file could not be written." : detail;
}

namespace XMPService {

namespace {

// The update placed on the properties and Descriptions the text already has.
std::string placedInPlace(std::string_view original, const std::string& ratingValue, const std::string& pick,
                          bool picked, std::string_view date) {
    std::string text(original);
    if (text.find("xmp:Rating=") != std::string::npos) {
        text = replaceAll(text, "xmp:Rating=", ratingAttributeUpdate(), fmt::format("xmp:Rating=\"{}\"", ratingValue));
        return updateMetadataDate(updatePicked(picked, std::move(text)), date);
    }
    if (text.find("<xmp:Rating>") != std::string::npos) {
        text = replaceAll(text, "<xmp:Rating>", ratingElementUpdate(),
                          fmt::format("<xmp:Rating>{}</xmp:Rating>", ratingValue));
        return updateMetadataDate(updatePicked(picked, std::move(text)), date);
    }
    if (text.find(kDescriptionTag) != std::string::npos) {
        text = ensureDeclaredOnFirstDescription(std::move(text), "xmp", kXMPNamespace);
        text = ensureDeclaredOnFirstDescription(std::move(text), "kelvora", kKelvoraXMPNamespace);
        text = insertAttribute(fmt::format("xmp:Rating=\"{}\"", ratingValue), text);
        // A pick already present is updated in place, never given a twin.
        if (text.find("kelvora:Pick=") != std::string::npos || text.find("dovi:Pick=") != std::string::npos)
            text = updatePicked(picked, std::move(text));
        else
            text = insertAttribute(fmt::format("kelvora:Pick=\"{}\"", pick), text);
        return updateMetadataDate(std::move(text), date);
    }
    return newPacket(ratingValue, pick, date);
}

}  // namespace

std::string metadataBody(std::int64_t rating, bool rejected, bool picked, std::string_view original,
                         std::string_view date) {
    const std::string ratingValue = rejected ? "-1" : fmt::format("{}", expectedRating(rating));
    const std::string pick = pickValue(picked);
    std::string text = placedInPlace(original, ratingValue, pick, picked, date);
    if (holdsMarks(metadataFromText(text), rating, rejected, picked)) return text;
    // A property could not be placed (a rating outside any Description, a
    // start tag that never ends, an unquoted pick): the marks go into a
    // Description of their own, beside everything that was there.
    std::string placed = withFreshDescription(text, ratingValue, pick, date);
    if (holdsMarks(metadataFromText(placed), rating, rejected, picked)) return placed;
    // The edits in place made a property read wrongly themselves (an
    // attribute added to a start tag whose quotes do not pair closes a value
    // left open before it): the Description goes beside the original instead.
    placed = withFreshDescription(original, ratingValue, pick, date);
    if (holdsMarks(metadataFromText(placed), rating, rejected, picked)) return placed;
    // The original itself holds a property that reads first and cannot be
    // updated: a packet of the marks goes before it, where it reads first,
    // and every byte of the original follows.
    return newPacket(ratingValue, pick, date) + "\n" + std::string(original);
}

XMPRatingMetadata metadataFromText(std::string_view text) {
    static const Matcher ratingAttribute = attributeNumber("xmp:Rating=");
    static const Matcher ratingElement = elementNumber("<xmp:Rating>", "</xmp:Rating>");
    static const Matcher pickAttribute = attributeValue("kelvora:Pick=", false);
    static const Matcher pickElement = elementText("<kelvora:Pick>", "</kelvora:Pick>");
    static const Matcher legacyPickAttribute = attributeValue("dovi:Pick=", false);
    static const Matcher legacyPickElement = elementText("<dovi:Pick>", "</dovi:Pick>");

    XMPRatingMetadata result;
    auto ratingText = firstCapture(text, "xmp:Rating=", ratingAttribute);
    if (!ratingText) ratingText = firstCapture(text, "<xmp:Rating>", ratingElement);
    if (ratingText) {
        result.hasRating = true;
        std::int64_t number = 0;
        auto [ptr, ec] = std::from_chars(ratingText->data(), ratingText->data() + ratingText->size(), number);
        if (ec != std::errc{} || ptr != ratingText->data() + ratingText->size()) number = 0;
        result.isRejected = number < 0;
        result.rating = number < 0 ? 0 : std::min<std::int64_t>(number, 5);
    }

    std::optional<std::string_view> pickText = firstCapture(text, "kelvora:Pick=", pickAttribute);
    if (!pickText) pickText = firstCapture(text, "<kelvora:Pick>", pickElement);
    if (!pickText) pickText = firstCapture(text, "dovi:Pick=", legacyPickAttribute);
    if (!pickText) pickText = firstCapture(text, "<dovi:Pick>", legacyPickElement);
    if (pickText) {
        std::string_view v = *pickText;
        while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
        while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
        std::string lowered(v);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (std::string_view accepted : {"1", "true", "yes", "on", "pick", "picked"})
            if (lowered == accepted) result.isPicked = true;
    }
    return result;
}

std::optional<std::string> readSideFileBytes(const std::filesystem::path& url) {
    UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSideFileBytes)
        return std::nullopt;
    return readAll(fd.get(), kMaxSideFileBytes);
}

XMPRatingMetadata readMetadataFile(const std::filesystem::path& xmpURL) {
    auto bytes = readSideFileBytes(xmpURL);
    if (!bytes || !isValidUTF8(*bytes)) return {};
    return metadataFromText(*bytes);
}

std::expected<XMPWriteResult, XMPServiceError> writeMetadataAtomically(std::int64_t rating, bool rejected,
                                                                       bool picked,
                                                                       const std::filesystem::path& xmpURL,
                                                                       Date now) {
    auto prepared = prepareXMPWrite(rating, rejected, picked, xmpURL, now);
    if (!prepared) return std::unexpected(prepared.error());
    if (::fsync(prepared->temporaryDescriptor()) != 0)
        return std::unexpected(fileSystemError("write the temporary file", xmpURL, errno));
    const std::filesystem::path folder = xmpURL.parent_path().empty() ? "." : xmpURL.parent_path();
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto placed = placeXMPWrite(std::move(*prepared));
    if (dir) ::fsync(dir.get());
    return placed;
}

}  // namespace XMPService

struct PreparedXMPWrite::State {
    std::filesystem::path url;
    std::string name;
    UniqueFd dir;
    NamedTemporary temporary;
    bool targetExists = false;
    std::int64_t rating = 0;
    bool rejected = false;
    bool picked = false;

    ~State() {
        if (temporary.fd && dir) ::unlinkat(dir.get(), temporary.name.c_str(), 0);
    }
};

PreparedXMPWrite::PreparedXMPWrite() = default;
PreparedXMPWrite::PreparedXMPWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedXMPWrite::PreparedXMPWrite(PreparedXMPWrite&&) noexcept = default;
PreparedXMPWrite& PreparedXMPWrite::operator=(PreparedXMPWrite&&) noexcept = default;
PreparedXMPWrite::~PreparedXMPWrite() = default;

int PreparedXMPWrite::temporaryDescriptor() const { return state_ ? state_->temporary.fd.get() : -1; }

std::expected<PreparedXMPWrite, XMPServiceError> prepareXMPWrite(std::int64_t rating, bool rejected, bool picked,
                                                                 const std::filesystem::path& xmpURL, Date now) {
    const std::filesystem::path folder = xmpURL.parent_path().empty() ? "." : xmpURL.parent_path();
    const std::string name = xmpURL.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(fileSystemError("write the XMP side file", xmpURL, EINVAL));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(XMPServiceError{
                XMPServiceError::Case::fileSystem,
                fmt::format("Could not create the folder \"{}\": {}.", folder.string(), ec.message()), {}});
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fileSystemError("open the folder", folder, errno));
    return prepareXMPWrite(rating, rejected, picked, dir.get(), name, xmpURL, now);
}

std::expected<PreparedXMPWrite, XMPServiceError> prepareXMPWrite(std::int64_t rating, bool rejected, bool picked,
                                                                 int folderFd, const std::string& name,
                                                                 const std::filesystem::path& xmpURL, Date now) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(fileSystemError("write the XMP side file", xmpURL, EINVAL));
    auto state = std::make_unique<PreparedXMPWrite::State>();
    state->url = xmpURL;
    state->name = name;
    state->rating = rating;
    state->rejected = rejected;
    state->picked = picked;
    state->dir = UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!state->dir) return std::unexpected(fileSystemError("open the folder", xmpURL.parent_path(), errno));
    const int dir = state->dir.get();

    // An existing side file is merged into, never replaced: whatever cannot
    // be read as one is left exactly as it is.
    struct stat existing {};
    state->targetExists = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    std::string original;
    if (state->targetExists) {
        auto bytes = readForMerge(dir, name);
        if (!bytes) return std::unexpected(cannotUpdate(name, bytes.error()));
        // Text that holds no XMP at all is some other file under this name.
        if (!isBlank(*bytes) && !looksLikeXMP(*bytes)) return std::unexpected(cannotUpdate(name, "not XMP"));
        original = std::move(*bytes);
    }
    const std::string body = XMPService::metadataBody(rating, rejected, picked, original, now.iso8601());

    auto temporary = createNamedTemporary(dir, name, 0666);
    if (!temporary) return std::unexpected(fileSystemError("create the temporary file", xmpURL, temporary.error()));
    state->temporary = std::move(*temporary);
    // A replaced side file keeps its permission bits.
    if (state->targetExists) ::fchmod(state->temporary.fd.get(), existing.st_mode & 0777);
    if (!writeAll(state->temporary.fd.get(), body))
        return std::unexpected(fileSystemError("write the temporary file", xmpURL, errno));
    if (auto valid = validateWrittenMetadata(dir, state->temporary.name, rating, rejected, picked); !valid)
        return std::unexpected(valid.error());
    return PreparedXMPWrite(std::move(state));
}

std::expected<XMPWriteResult, XMPServiceError> placeXMPWrite(PreparedXMPWrite&& prepared) {
    auto state = std::move(prepared.state_);
    if (!state) return std::unexpected(XMPServiceError{XMPServiceError::Case::noReadableFile, {}, {}});
    const int dir = state->dir.get();
    // The temporary stays open, and so locked, until it has its final name.
    if (int error = placeFile(dir, state->temporary.name, state->name, state->targetExists); error != 0)
        return std::unexpected(fileSystemError("place the XMP side file", state->url, error));
    state->temporary.fd.reset();
    if (auto valid = validateWrittenMetadata(dir, state->name, state->rating, state->rejected, state->picked); !valid)
        return std::unexpected(valid.error());
    struct stat placed {};
    const std::int64_t size = ::fstatat(dir, state->name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 ? placed.st_size : 0;
    return XMPWriteResult{state->url, size};
}

}  // namespace kelvora
