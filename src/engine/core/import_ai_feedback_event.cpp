/*
 * Converts feedback events and their prediction snapshots to and from JSON. toJson writes keys in
 * field order, the required ones unconditionally and the optional ones only when set, and fromJson
 * reads a parsed tree back field by field. decode and decodeInto first try StoredFormReader, a
 * one-pass reader of the exact compact form, which matches keys against fixed key tables in order
 * and records the keys it saw in a bitmask. Any text it does not expect makes it return false, and
 * the bytes then go to the general parser and fromJson. Because the direct route reuses the target
 * object, unseen optional fields are reset afterwards, and a general result replaces the whole
 * target.
 */
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_ai_feedback_event_decoding.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// Builds a std::string from toString's text so an enumeration case can be stored as a JSON string
// value or passed to putOptional as a converter.
template <class E> std::string enumText(E value) { return std::string(toString(value)); }

}  // namespace

// The key order here must match kSnapshotKeys below, or the direct reader rejects the stored bytes
// and every snapshot takes the slower general route.
nlohmann::ordered_json ImportAIPredictionSnapshot::toJson() const {
    using record_coding::putOptional;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    putOptional(o, "suggestion", suggestion, enumText<ImportAISuggestionStatus>);
    putOptional(o, "score", score);
    putOptional(o, "rankInBurst", rankInBurst);
    putOptional(o, "burstID", burstID);
    putOptional(o, "modelVersion", modelVersion);
    putOptional(o, "releaseID", releaseID);
    putOptional(o, "generationID", generationID);
    return o;
}

// A non-object is rejected before any field is read. Each optional field accepts a missing key as
// well as a value of the right kind.
json::JsonResult<ImportAIPredictionSnapshot> ImportAIPredictionSnapshot::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("prediction snapshot"));
    ImportAIPredictionSnapshot r;
    KELVORA_TRY_ASSIGN(r.suggestion, optionalEnum<ImportAISuggestionStatus>(o, "suggestion"));
    KELVORA_TRY_ASSIGN(r.score, json::optional<double>(o, "score"));
    KELVORA_TRY_ASSIGN(r.rankInBurst, json::optional<std::int64_t>(o, "rankInBurst"));
    KELVORA_TRY_ASSIGN(r.burstID, json::optional<std::string>(o, "burstID"));
    KELVORA_TRY_ASSIGN(r.modelVersion, json::optional<std::string>(o, "modelVersion"));
    KELVORA_TRY_ASSIGN(r.releaseID, json::optional<std::string>(o, "releaseID"));
    KELVORA_TRY_ASSIGN(r.generationID, json::optional<std::string>(o, "generationID"));
    return r;
}

// The order of these assignments is the stored key order; kEventKeys and the switch in
// decodeStoredForm follow the same index order, so reordering here alone sends stored events to
// the general route.
nlohmann::ordered_json ImportAIFeedbackEvent::toJson() const {
    using record_coding::putOptional;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["sourceCacheKey"] = sourceCacheKey;
    // The path goes through json::encodePath so a file name that is not UTF-8 can still be stored
    // as JSON text.
    o["sourcePath"] = json::encodePath(sourcePath);
    o["decision"] = enumText(decision);
    o["rating"] = rating;
    o["picked"] = picked;
    o["rejected"] = rejected;
    putOptional(o, "aiSuggestion", aiSuggestion, enumText<ImportAISuggestionStatus>);
    putOptional(o, "aiScore", aiScore);
    putOptional(o, "aiRankInBurst", aiRankInBurst);
    putOptional(o, "aiBurstID", aiBurstID);
    putOptional(o, "aiModelVersion", aiModelVersion);
    // Written as the bare seconds number, which both readers read back through the same field.
    o["createdAt"] = createdAt.secondsSinceReferenceDate;
    putOptional(o, "environment", environment, enumText<ImportAIFeedbackEnvironment>);
    putOptional(o, "sessionID", sessionID);
    putOptional(o, "eventID", eventID);
    putOptional(o, "photoID", photoID);
    putOptional(o, "burstID", burstID);
    putOptional(o, "modelReleaseID", modelReleaseID);
    putOptional(o, "modelGenerationID", modelGenerationID);
    putOptional(o, "scorerVersion", scorerVersion);
    putOptional(o, "rankerVersion", rankerVersion);
    putOptional(o, "predictionBefore", predictionBefore,
                [](const ImportAIPredictionSnapshot& s) { return s.toJson(); });
    putOptional(o, "positionBefore", positionBefore);
    putOptional(o, "decisionOrigin", decisionOrigin, enumText<ImportAIDecisionOrigin>);
    putOptional(o, "eventSequence", eventSequence);
    putOptional(o, "identityStatus", identityStatus,
                [](ImportPhotoIdentityStatus s) { return std::string(toString(s)); });
    putOptional(o, "identityAlgorithmVersion", identityAlgorithmVersion);
    putOptional(o, "assetSHA256", assetSHA256);
    return o;
}

// Serialises through the project writer, whose compact output is the form StoredFormReader reads.
json::JsonResult<std::string> ImportAIFeedbackEvent::encoded() const { return json::write(toJson()); }

json::JsonResult<ImportAIFeedbackEvent> ImportAIFeedbackEvent::fromJson(const nlohmann::json& o) {
    // The seven required keys are read first and must all be present; the optional ones that
    // follow may be absent.
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("feedback event"));
    ImportAIFeedbackEvent r;
    KELVORA_TRY_ASSIGN(r.sourceCacheKey, json::required<std::string>(o, "sourceCacheKey"));
    KELVORA_TRY_ASSIGN(r.sourcePath, json::requiredPath(o, "sourcePath"));
    KELVORA_TRY_ASSIGN(r.decision, requiredEnum<ImportAIUserDecision>(o, "decision"));
    KELVORA_TRY_ASSIGN(r.rating, json::required<std::int64_t>(o, "rating"));
    KELVORA_TRY_ASSIGN(r.picked, json::required<bool>(o, "picked"));
    KELVORA_TRY_ASSIGN(r.rejected, json::required<bool>(o, "rejected"));
    KELVORA_TRY_ASSIGN(r.aiSuggestion, optionalEnum<ImportAISuggestionStatus>(o, "aiSuggestion"));
    KELVORA_TRY_ASSIGN(r.aiScore, json::optional<double>(o, "aiScore"));
    KELVORA_TRY_ASSIGN(r.aiRankInBurst, json::optional<std::int64_t>(o, "aiRankInBurst"));
    KELVORA_TRY_ASSIGN(r.aiBurstID, json::optional<std::string>(o, "aiBurstID"));
    KELVORA_TRY_ASSIGN(r.aiModelVersion, json::optional<std::string>(o, "aiModelVersion"));
    KELVORA_TRY_ASSIGN(r.createdAt, record_coding::requiredDate(o, "createdAt"));
    KELVORA_TRY_ASSIGN(r.environment, optionalEnum<ImportAIFeedbackEnvironment>(o, "environment"));
    KELVORA_TRY_ASSIGN(r.sessionID, json::optional<std::string>(o, "sessionID"));
    KELVORA_TRY_ASSIGN(r.eventID, json::optional<std::string>(o, "eventID"));
    KELVORA_TRY_ASSIGN(r.photoID, json::optional<std::string>(o, "photoID"));
    KELVORA_TRY_ASSIGN(r.burstID, json::optional<std::string>(o, "burstID"));
    KELVORA_TRY_ASSIGN(r.modelReleaseID, json::optional<std::string>(o, "modelReleaseID"));
    KELVORA_TRY_ASSIGN(r.modelGenerationID, json::optional<std::string>(o, "modelGenerationID"));
    KELVORA_TRY_ASSIGN(r.scorerVersion, json::optional<std::string>(o, "scorerVersion"));
    KELVORA_TRY_ASSIGN(r.rankerVersion, json::optional<std::string>(o, "rankerVersion"));
    // The nested object is decoded by ImportAIPredictionSnapshot::fromJson only when the key is
    // present.
    KELVORA_TRY_ASSIGN(r.predictionBefore,
                       record_coding::optionalWith(o, "predictionBefore", ImportAIPredictionSnapshot::fromJson));
    KELVORA_TRY_ASSIGN(r.positionBefore, json::optional<std::int64_t>(o, "positionBefore"));
    KELVORA_TRY_ASSIGN(r.decisionOrigin, optionalEnum<ImportAIDecisionOrigin>(o, "decisionOrigin"));
    KELVORA_TRY_ASSIGN(r.eventSequence, json::optional<std::int64_t>(o, "eventSequence"));
    KELVORA_TRY_ASSIGN(r.identityStatus,
                       optionalEnum<ImportPhotoIdentityStatus>(o, "identityStatus"));
    KELVORA_TRY_ASSIGN(r.identityAlgorithmVersion, json::optional<std::string>(o, "identityAlgorithmVersion"));
    KELVORA_TRY_ASSIGN(r.assetSHA256, json::optional<std::string>(o, "assetSHA256"));
    return r;
}

// A parse failure is returned with the parser's own error; otherwise fromJson decides.
json::JsonResult<ImportAIFeedbackEvent> feedback_event_decoding::decodeGeneral(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return ImportAIFeedbackEvent::fromJson(*parsed);
}

namespace {

// The compact form the analysis store writes, read in one pass without a JSON
// tree. Every branch that meets something the writer would not produce (a
// blank, a null, a key out of field order or unknown, a "\u" escape, a number
// that does not fit, invalid UTF-8) gives up, and the caller hands the text
// to the general parser. What it accepts is valid JSON whose general reading
// gives exactly the values read here.
class StoredFormReader {
public:
    // The reader keeps raw pointers into `text`, so the text must outlive the reader and every
    // view it hands out.
    explicit StoredFormReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // decodeStoredForm uses this to reject bytes after the closing brace.
    bool atEnd() const { return p_ == end_; }
    // Consumes exactly one expected byte. No whitespace is skipped anywhere, so any blank fails
    // the next eat.
    bool eat(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A key and its colon: the raw bytes up to the next quote. Field names are
    // letters and digits, so a key with an escape never matches one.
    bool key(std::string_view& out) {
        // No escape handling: a backslash-escaped quote would end the key early and the garbled
        // key then matches no field name.
        if (!eat('"')) return false;
        const char* start = p_;
        while (p_ != end_ && *p_ != '"') ++p_;
        // An unterminated key fails.
        if (p_ == end_) return false;
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        // The colon must follow the closing quote directly.
        return eat(':');
    }

    // A string value into `out` (its storage reused).
    bool string(std::string& out) {
        if (!eat('"')) return false;
        // Clearing keeps the string's buffer, so decoding many events into one object avoids
        // reallocating.
        out.clear();
        // `run` marks the start of plain bytes not yet copied; they are appended in one piece when
        // a quote or escape ends the run.
        const char* run = p_;
        for (;;) {
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                // Stops at anything that needs a check: a control byte, the closing quote, an
                // escape, or the first byte of a multi-byte character.
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++p_;
            }
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            // A raw control byte is not allowed inside a JSON string.
            if (c < 0x20) return false;
            // Multi-byte characters are validated but not copied here: the pointer moves past them
            // and they stay in the current run. For "é" (two bytes) decode returns 2 and the loop
            // goes on.
            if (c >= 0x80) {
                char32_t scalar = 0;
                const std::size_t length =
                    utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, scalar);
                // Zero length means invalid UTF-8, which this route leaves to the general parser.
                if (length == 0) return false;
                p_ += length;
                continue;
            }
            // Copies the plain bytes before the backslash, then the decoded character is added on
            // its own.
            out.append(run, p_);
            // A backslash as the last byte cannot start a complete escape.
            if (++p_ == end_) return false;
            char escaped = 0;
            switch (*p_) {
            case '"': escaped = '"'; break;
            case '\\': escaped = '\\'; break;
            case '/': escaped = '/'; break;
            case 'b': escaped = '\b'; break;
            case 'f': escaped = '\f'; break;
            case 'n': escaped = '\n'; break;
            case 'r': escaped = '\r'; break;
            case 't': escaped = '\t'; break;
            default: return false;
            }
            out += escaped;
            // The new run starts after the escape. Example: "a\nb" appends "a", then a newline,
            // then "b" when the closing quote is reached.
            run = ++p_;
        }
    }

    bool string(std::optional<std::string>& out) {
        // Emplaces only when empty, so a string left from an earlier decode keeps its storage.
        if (!out) out.emplace();
        return string(*out);
    }

    // An enumeration case by its exact stored string (older strings first,
    // as decodeEnum does).
    template <StringEnum E> bool enumeration(E& out) {
        if (!eat('"')) return false;
        const char* start = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
        // A backslash or a missing closing quote gives up; enumeration strings are matched only as
        // plain bytes.
        if (p_ == end_ || *p_ != '"') return false;
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        // Older strings are checked before the current table so an old spelling maps to the same
        // case the general decoder picks.
        if constexpr (requires { EnumStrings<E>::olderStrings; }) {
            for (const auto& c : EnumStrings<E>::olderStrings)
                if (c.string == text) {
                    out = c.value;
                    return true;
                }
        }
        // An unknown string fails, and the general route then produces the error text.
        auto value = fromString<E>(text);
        if (!value) return false;
        out = *value;
        return true;
    }

    template <StringEnum E> bool enumeration(std::optional<E>& out) {
        // Reads into a local so the optional is set only when a case is recognised.
        E value{};
        if (!enumeration(value)) return false;
        out = value;
        return true;
    }

    bool boolean(bool& out) {
        // Bytes left before the end, checked so memcmp never reads past the input.
        const auto rest = static_cast<std::size_t>(end_ - p_);
        if (rest >= 4 && std::memcmp(p_, "true", 4) == 0) {
            p_ += 4;
            out = true;
            return true;
        }
        if (rest >= 5 && std::memcmp(p_, "false", 5) == 0) {
            p_ += 5;
            out = false;
            return true;
        }
        // Anything else, including null, is not the stored form.
        return false;
    }

    // An integer token (no fraction, no exponent) that fits 64 bits.
    bool integer(std::int64_t& out) {
        std::string_view token;
        bool integral = false;
        // A token with a fraction or exponent is rejected even when its value is whole, such as
        // "3.0".
        if (!numberToken(token, integral) || !integral) return false;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
        // from_chars reports out-of-range values, so a token beyond 64 bits fails; the end check
        // makes sure the whole token was used.
        return error == std::errc() && end == token.data() + token.size();
    }

    bool integer(std::optional<std::int64_t>& out) {
        std::int64_t value = 0;
        if (!integer(value)) return false;
        out = value;
        return true;
    }

    // A number as the general reading gives it: an integer token converted
    // from its integer (so "-0" is 0.0), any other token rounded once to the
    // nearest double. Out of range either way: give up.
    bool number(double& out) {
        std::string_view token;
        bool integral = false;
        if (!numberToken(token, integral)) return false;
        const char* last = token.data() + token.size();
        // Integral tokens go through int64 first so the result matches the general reading: "-0"
        // gives 0.0 and "7" gives 7.0.
        if (integral) {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(token.data(), last, value);
            if (error != std::errc() || end != last) return false;
            out = static_cast<double>(value);
            return true;
        }
        // Fraction or exponent tokens are converted once by from_chars, for example "1e2" to
        // 100.0.
        const auto [end, error] = std::from_chars(token.data(), last, out);
        // A non-finite result or an unconverted tail gives up.
        return error == std::errc() && end == last && std::isfinite(out);
    }

    bool number(std::optional<double>& out) {
        double value = 0;
        if (!number(value)) return false;
        out = value;
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    void digits() {
        while (p_ != end_ && isDigit(*p_)) ++p_;
    }

    // The JSON number grammar, exactly.
    bool numberToken(std::string_view& token, bool& integral) {
        const char* start = p_;
        // An optional leading minus; a plus sign is not allowed here.
        eat('-');
        if (p_ == end_) return false;
        // A leading zero takes no further digits, so in "01" the token ends after "0" and the
        // caller then fails on the unexpected "1".
        if (*p_ == '0')
            ++p_;
        else if (isDigit(*p_))
            digits();
        else
            return false;
        integral = true;
        // A fraction needs at least one digit: "1." fails.
        if (eat('.')) {
            integral = false;
            if (p_ == end_ || !isDigit(*p_)) return false;
            digits();
        }
        // The exponent may carry one sign and needs at least one digit: "1e" and "1e+" fail.
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (!eat('+')) eat('-');
            if (p_ == end_ || !isDigit(*p_)) return false;
            digits();
        }
        // The token is the text from the optional minus through the last digit, without reading
        // past it.
        token = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // The cursor; every reader method moves it forward only past what it accepted.
    const char* p_;
    const char* end_;
};

// Reads one object whose keys come in the order of `names`, each at most
// once; `field(index)` reads the value of names[index]. On return `seen` has
// bit i set for every key read.
template <std::size_t N, class Field>
bool readOrderedObject(StoredFormReader& reader, const std::array<std::string_view, N>& names, std::uint64_t& seen,
                       Field&& field) {
    // `seen` is a 64-bit mask, one bit per key index.
    static_assert(N <= 64);
    // Cleared first so the caller's mask describes only this object.
    seen = 0;
    if (!reader.eat('{')) return false;
    // The empty object is accepted with no bits set.
    if (reader.eat('}')) return true;
    // Each key is searched only from the entry after the previous match, so keys may be skipped
    // but never repeated or reordered.
    std::size_t next = 0;
    for (;;) {
        std::string_view key;
        if (!reader.key(key)) return false;
        // Example with names {a, b, c}: after reading "b", next is 2, so a following "a" is not
        // found and the read fails.
        std::size_t index = next;
        while (index < N && names[index] != key) ++index;
        // Reached for an unknown, duplicate or out-of-order key.
        if (index == N) return false;
        if (!field(index)) return false;
        seen |= std::uint64_t{1} << index;
        next = index + 1;
        // After a comma another key is required, so a trailing comma fails in key().
        if (reader.eat(',')) continue;
        return reader.eat('}');
    }
}

// Clears optional fields that a reused target still holds from an earlier decode when the current
// text lacks their key.
template <class T> void resetUnless(bool present, std::optional<T>& field) {
    if (!present) field.reset();
}

// Same order as ImportAIPredictionSnapshot::toJson; each position is also the bit index in `seen`.
constexpr std::array<std::string_view, 7> kSnapshotKeys{
    "suggestion", "score", "rankInBurst", "burstID", "modelVersion", "releaseID", "generationID"};

// Fills `s` in place, reusing any strings it already holds, then clears every field whose key did
// not appear.
bool readStoredSnapshot(StoredFormReader& reader, ImportAIPredictionSnapshot& s) {
    std::uint64_t seen = 0;
    const bool read = readOrderedObject(reader, kSnapshotKeys, seen, [&](std::size_t index) {
        switch (index) {
        case 0: return reader.enumeration(s.suggestion);
        case 1: return reader.number(s.score);
        case 2: return reader.integer(s.rankInBurst);
        case 3: return reader.string(s.burstID);
        case 4: return reader.string(s.modelVersion);
        case 5: return reader.string(s.releaseID);
        default: return reader.string(s.generationID);
        }
    });
    // A failed read leaves `s` partly written; the caller then gives up on this route.
    if (!read) return false;
    // Tests the bit for one key index.
    const auto has = [seen](std::size_t index) { return (seen >> index) & 1u; };
    resetUnless(has(0), s.suggestion);
    resetUnless(has(1), s.score);
    resetUnless(has(2), s.rankInBurst);
    resetUnless(has(3), s.burstID);
    resetUnless(has(4), s.modelVersion);
    resetUnless(has(5), s.releaseID);
    resetUnless(has(6), s.generationID);
    return true;
}

// Same order as ImportAIFeedbackEvent::toJson and the decoding switch below; the position of a
// name is its case label and bit index.
constexpr std::array<std::string_view, 28> kEventKeys{
    "sourceCacheKey", "sourcePath", "decision", "rating", "picked", "rejected", "aiSuggestion", "aiScore",
    "aiRankInBurst", "aiBurstID", "aiModelVersion", "createdAt", "environment", "sessionID", "eventID", "photoID",
    "burstID", "modelReleaseID", "modelGenerationID", "scorerVersion", "rankerVersion", "predictionBefore",
    "positionBefore", "decisionOrigin", "eventSequence", "identityStatus", "identityAlgorithmVersion",
    "assetSHA256"};

// sourceCacheKey, sourcePath, decision, rating, picked, rejected, createdAt.
constexpr std::uint64_t kRequiredEventKeys = 0b1000'0011'1111;

}  // namespace

// Writes straight into `e`. On false, `e` may hold a mix of old and new values.
bool feedback_event_decoding::decodeStoredForm(std::string_view bytes, ImportAIFeedbackEvent& e) {
    // The reader spans the whole input, and success requires it to reach the end.
    StoredFormReader reader(bytes);
    std::uint64_t seen = 0;
    const bool read = readOrderedObject(reader, kEventKeys, seen, [&](std::size_t index) {
        switch (index) {
        case 0: return reader.string(e.sourceCacheKey);
        // A stored path that is not UTF-8 starts with an escaped NUL, which
        // this reader leaves to the general route; any other text is the path.
        case 1: return reader.string(e.sourcePath);
        case 2: return reader.enumeration(e.decision);
        case 3: return reader.integer(e.rating);
        case 4: return reader.boolean(e.picked);
        case 5: return reader.boolean(e.rejected);
        case 6: return reader.enumeration(e.aiSuggestion);
        case 7: return reader.number(e.aiScore);
        case 8: return reader.integer(e.aiRankInBurst);
        case 9: return reader.string(e.aiBurstID);
        case 10: return reader.string(e.aiModelVersion);
        case 11: return reader.number(e.createdAt.secondsSinceReferenceDate);
        case 12: return reader.enumeration(e.environment);
        case 13: return reader.string(e.sessionID);
        case 14: return reader.string(e.eventID);
        case 15: return reader.string(e.photoID);
        case 16: return reader.string(e.burstID);
        case 17: return reader.string(e.modelReleaseID);
        case 18: return reader.string(e.modelGenerationID);
        case 19: return reader.string(e.scorerVersion);
        case 20: return reader.string(e.rankerVersion);
        // Emplaces only when absent, so an existing snapshot's strings are reused;
        // readStoredSnapshot clears its own unseen fields.
        case 21:
            if (!e.predictionBefore) e.predictionBefore.emplace();
            return readStoredSnapshot(reader, *e.predictionBefore);
        case 22: return reader.integer(e.positionBefore);
        case 23: return reader.enumeration(e.decisionOrigin);
        case 24: return reader.integer(e.eventSequence);
        case 25: return reader.enumeration(e.identityStatus);
        case 26: return reader.string(e.identityAlgorithmVersion);
        default: return reader.string(e.assetSHA256);
        }
    });
    // Fails on leftover bytes or any missing required key. Required fields need no reset because
    // each one was just written.
    if (!read || !reader.atEnd() || (seen & kRequiredEventKeys) != kRequiredEventKeys) return false;
    const auto has = [seen](std::size_t index) { return (seen >> index) & 1u; };
    // Indices 0 to 5 and 11 are required and are skipped here; every optional field is reset when
    // its bit is clear.
    resetUnless(has(6), e.aiSuggestion);
    resetUnless(has(7), e.aiScore);
    resetUnless(has(8), e.aiRankInBurst);
    resetUnless(has(9), e.aiBurstID);
    resetUnless(has(10), e.aiModelVersion);
    resetUnless(has(12), e.environment);
    resetUnless(has(13), e.sessionID);
    resetUnless(has(14), e.eventID);
    resetUnless(has(15), e.photoID);
    resetUnless(has(16), e.burstID);
    resetUnless(has(17), e.modelReleaseID);
    resetUnless(has(18), e.modelGenerationID);
    resetUnless(has(19), e.scorerVersion);
    resetUnless(has(20), e.rankerVersion);
    resetUnless(has(21), e.predictionBefore);
    resetUnless(has(22), e.positionBefore);
    resetUnless(has(23), e.decisionOrigin);
    resetUnless(has(24), e.eventSequence);
    resetUnless(has(25), e.identityStatus);
    resetUnless(has(26), e.identityAlgorithmVersion);
    resetUnless(has(27), e.assetSHA256);
    return true;
}

// Decodes into a fresh event, so values left by a failed direct read never reach the caller.
json::JsonResult<ImportAIFeedbackEvent> ImportAIFeedbackEvent::decode(std::string_view bytes) {
    ImportAIFeedbackEvent event;
    // When the direct reader accepts, the general reading gives the same values, so its result is
    // returned without parsing a tree.
    if (feedback_event_decoding::decodeStoredForm(bytes, event)) return event;
    return feedback_event_decoding::decodeGeneral(bytes);
}

// The direct route reuses the storage already in `into`; only text it rejects pays for the general
// parser.
json::JsonResult<void> feedback_event_decoding::decodeInto(std::string_view bytes, ImportAIFeedbackEvent& into) {
    // A direct success leaves no stale optional values, since decodeStoredForm resets those it did
    // not see.
    if (decodeStoredForm(bytes, into)) return {};
    auto general = decodeGeneral(bytes);
    if (!general) return std::unexpected(std::move(general.error()));
    // Replaces every field, overwriting whatever the failed direct attempt left behind.
    into = std::move(*general);
    return {};
}

// Hashes all seven fields that the defaulted operator== compares, so equal snapshots hash equal.
std::size_t hashValue(const ImportAIPredictionSnapshot& v) {
    return record_coding::hashFields(v.suggestion, v.score, v.rankInBurst, v.burstID, v.modelVersion, v.releaseID,
                                     v.generationID);
}

// Passes every field in declaration order, the nested snapshot included, matching the defaulted
// equality.
std::size_t hashValue(const ImportAIFeedbackEvent& v) {
    return record_coding::hashFields(
        v.sourceCacheKey, v.sourcePath, v.decision, v.rating, v.picked, v.rejected, v.aiSuggestion, v.aiScore,
        v.aiRankInBurst, v.aiBurstID, v.aiModelVersion, v.createdAt, v.environment, v.sessionID, v.eventID, v.photoID,
        v.burstID, v.modelReleaseID, v.modelGenerationID, v.scorerVersion, v.rankerVersion, v.predictionBefore,
        v.positionBefore, v.decisionOrigin, v.eventSequence, v.identityStatus, v.identityAlgorithmVersion,
        v.assetSHA256);
}

}  // namespace kelvora
