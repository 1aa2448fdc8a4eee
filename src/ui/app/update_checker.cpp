/*
 * Builds the update-check request address from the configuration, sends one GET through
 * HttpClient, and decodes the JSON reply into an UpdateCheckResponse or an UpdateServiceError.
 * requestURL checks and assembles the address. checkNow calls it, sends the request with the
 * configuration's time and size limits, decodes the body before judging the status, and maps each
 * failure to one error case. check copies the configuration into a task on an executor, runs
 * checkNow there on a fresh checker, and posts the outcome to the main thread, so checks share no
 * state.
 */
#include "ui/app/update_checker.h"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "base/json.h"
#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

namespace {

constexpr std::string_view checkPath = "/update/check.php";

// Returns a view into the caller's text, so it lives only as long as that storage. Empty or
// all-blank text gives an empty view. Example: " 42\n" has first 1 and last 2, giving length 2 and
// "42".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A signed 64-bit decimal integer, else 0.
std::int64_t buildValue(std::string_view text) {
    // Example: " -17 " trims to "-17". The sign is split off, "17" passes the digit check, and
    // "-17" parses to -17.
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign such as "+" or "-" ends here as 0.
    if (text.empty()) return 0;
    // One sign at most: "--5", "5 5" or "1e3" hit a non-digit and give 0.
    for (const char c : text)
        if (c < '0' || c > '9') return 0;
    // Read with the sign so that the most negative value stays in range.
    const std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A value past the 64-bit range, such as "9223372036854775808", makes from_chars report an
    // error and counts as 0.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
    return value;
}

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string encodeQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        // The unsigned cast keeps byte >> 4 within 0..15 for bytes above 0x7F, so both hex lookups
        // stay inside the table.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            // Uppercase hex of the byte: a space becomes "%20" and "/" becomes "%2F". Each byte of
            // a multi-byte UTF-8 character is encoded on its own.
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

// Blanks, control characters, a query or a fragment: no request address
// can be formed by appending the path to such a base.
bool formsNoAddress(std::string_view base) {
    for (const char c : base) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x20 and below covers the space and every C0 control character, and 0x7F is DEL. Bytes
        // above 0x7F pass this test.
        if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#') return true;
    }
    return false;
}

}  // namespace

// Keys are read in a fixed order and the first failure's description is returned. A document
// missing both "ok" and "product" reports only "ok".
std::expected<UpdateCheckResponse, std::string> UpdateCheckResponse::decode(std::string_view body) {
    auto document = json::parse(body);
    if (!document) return std::unexpected(document.error().description());
    if (auto object = json::expectObject(*document, "update check response"); !object)
        return std::unexpected(object.error().description());
    const auto& o = *document;
    UpdateCheckResponse r;
    auto ok = json::required<bool>(o, "ok");
    if (!ok) return std::unexpected(ok.error().description());
    r.ok = *ok;
    // The six required string keys are read through member pointers, so one loop fills each
    // member; r.*field.member assigns into the matching field of r.
    struct Field {
        std::string_view key;
        std::string UpdateCheckResponse::*member;
    };
    for (const Field field : {Field{"product", &UpdateCheckResponse::product},
                              Field{"latest_version", &UpdateCheckResponse::latestVersion},
                              Field{"latest_build", &UpdateCheckResponse::latestBuild},
                              Field{"latest_release_date", &UpdateCheckResponse::latestReleaseDate},
                              Field{"download_url", &UpdateCheckResponse::downloadURL},
                              Field{"release_url", &UpdateCheckResponse::releaseURL}}) {
        auto value = json::required<std::string>(o, field.key);
        if (!value) return std::unexpected(value.error().description());
        r.*field.member = std::move(*value);
    }
    auto message = json::optional<std::string>(o, "message");
    if (!message) return std::unexpected(message.error().description());
    r.message = std::move(*message);
    auto critical = json::required<bool>(o, "critical");
    if (!critical) return std::unexpected(critical.error().description());
    r.critical = *critical;
    return r;
}

// Compares parsed numbers, not text: "10" is later than "9", while "abc" against "0" is 0 > 0 and
// so false.
bool UpdateCheckResponse::isBuild(std::string_view candidate, std::string_view reference) {
    return buildValue(candidate) > buildValue(reference);
}

std::string UpdateServiceError::description() const {
    switch (kind) {
        case Case::invalidURL:
            return "The update service address is invalid: " + payload;
        case Case::server:
        case Case::transport:
            return payload;
        case Case::invalidResponse:
            return "The update service returned an invalid response.";
    }
    // Reached only when kind holds a value outside the four named cases.
    return payload;
}

UpdateCheckerConfiguration UpdateCheckerConfiguration::defaults() {
    UpdateCheckerConfiguration c;
    c.serviceBaseAddress = std::string(BuildInfo::appUpdateServiceURL());
    c.productCode = BuildInfo::productCode();
    c.version = std::string(BuildInfo::appVersion());
    c.buildNumber = std::string(BuildInfo::buildNumber());
    c.buildReleaseDate = std::string(BuildInfo::buildReleaseDate());
    c.appChannel = BuildInfo::appChannel();
    // Loopback http is permitted whenever the runtime is not the production environment.
    c.allowLoopbackHttp = !KelvoraRuntimeStorage::isProductionEnvironment();
    return c;
}

UpdateChecker::UpdateChecker(UpdateCheckerConfiguration configuration, Executor* executor)
    : configuration_(std::move(configuration)), executor_(executor) {}

std::expected<std::string, UpdateServiceError> UpdateChecker::requestURL() const {
    const std::string& configured = configuration_.serviceBaseAddress;
    // The error carries the configured address untrimmed, plus the path.
    const auto invalid = [&] { return std::unexpected(UpdateServiceError::invalidURL(configured + std::string(checkPath))); };
    std::string_view base = configured;
    while (!base.empty() && base.front() == '/') base.remove_prefix(1);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty() || formsNoAddress(base)) return invalid();

    const std::pair<std::string_view, const std::string*> items[] = {
        {"product", &configuration_.productCode},
        {"version", &configuration_.version},
        {"build", &configuration_.buildNumber},
        {"build_release_date", &configuration_.buildReleaseDate},
        {"app_channel", &configuration_.appChannel},
    };
    std::string url = std::string(base) + std::string(checkPath);
    // The first item follows '?' and each later one '&'. Example: product "a b" and version "1.0"
    // give ".../update/check.php?product=a%20b&version=1.0&build=...".
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += name;
        url += '=';
        url += encodeQueryValue(*value);
        separator = '&';
    }
    // The full address with its query is then checked with the loopback allowance. A refusal gives
    // the same invalidURL error as an unusable base.
    if (!HttpClient::checkURL(url, configuration_.allowLoopbackHttp)) return invalid();
    return url;
}

UpdateCheckOutcome UpdateChecker::checkNow() const {
    auto url = requestURL();
    if (!url) return std::unexpected(url.error());
    const HttpRequest request{*url, "GET", {{"Accept", "application/json"}}, {}};
    HttpClientOptions options;
    options.connectTimeout = configuration_.connectTimeout;
    options.inactivityTimeout = configuration_.inactivityTimeout;
    options.maximumResponseBytes = configuration_.maximumResponseBytes;
    options.allowLoopbackHttp = configuration_.allowLoopbackHttp;
    auto response = HttpClient::send(request, options);
    if (!response) {
        // The client's own invalidURL is reported with the configured address, like requestURL's
        // errors. Every other client failure becomes transport with the client's description.
        if (response.error().kind == HttpClientError::Case::invalidURL)
            return std::unexpected(
                UpdateServiceError::invalidURL(configuration_.serviceBaseAddress + std::string(checkPath)));
        return std::unexpected(UpdateServiceError::transport(response.error().description()));
    }
    // A status of zero or less is treated as no HTTP response at all.
    if (response->statusCode <= 0) return std::unexpected(UpdateServiceError::invalidResponse());
    // The body is decoded before the status is looked at: a failure status
    // with a body that is no reply is a transport failure.
    auto decoded = UpdateCheckResponse::decode(response->body);
    if (!decoded)
        return std::unexpected(UpdateServiceError::transport("The update service sent an unreadable reply (HTTP " +
                                                             std::to_string(response->statusCode) +
                                                             "): " + decoded.error()));
    // Success needs both ok true and a 2xx status. A 200 with ok false, or a 503 with a decodable
    // body, becomes server with the reply's message, or "Update check failed." when it has none.
    if (decoded->ok && response->statusCode >= 200 && response->statusCode <= 299) return std::move(*decoded);
    return std::unexpected(UpdateServiceError::server(decoded->message.value_or("Update check failed.")));
}

void UpdateChecker::check(std::function<void(UpdateCheckOutcome)> completion) const {
    // A null executor falls back to the shared utility pool.
    Executor& executor = executor_ ? *executor_ : static_cast<Executor&>(utilityPool());
    // The task captures a copy of the configuration, not this, so the checker may be destroyed
    // before the task runs. The checker built inside has a null executor, which checkNow never
    // uses.
    executor.post([configuration = configuration_, completion = std::move(completion)]() mutable {
        UpdateCheckOutcome outcome = UpdateChecker(std::move(configuration)).checkNow();
        // The outcome is moved into a second task that runs on the main thread. A null completion
        // is skipped there.
        postToMainThread([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
            if (completion) completion(std::move(outcome));
        });
    });
}

}  // namespace kelvora
