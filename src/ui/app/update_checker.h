#pragma once
// The application-update check: one GET to the update service's
// "/update/check.php" with the running build's identity and version facts as
// query items, decoded strictly into `UpdateCheckResponse`. The checker
// decides nothing about offering (see UpdateOffers) and logs nothing.
//
// The address is https only; plain http only to a loopback address and only
// outside production (as the model-update client), anything else fails as
// `invalidURL` before connecting. The reply is read with a 10 s inactivity
// limit and at most 1 MiB.
//
// `check` runs the request on an executor (the utility pool) and hands the
// outcome to its completion on the main thread through the main-thread hook;
// `checkNow` is the same request, blocking, for any thread but the main one.
// A checker keeps no state between checks; two checks share nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

class Executor;

struct UpdateCheckResponse {
    bool ok = false;
    std::string product;
    std::string latestVersion;
    std::string latestBuild;
    std::string latestReleaseDate;
    std::string downloadURL;
    std::string releaseURL;
    std::optional<std::string> message;
    bool critical = false;

    // Strict: every key but "message" is required with its JSON type
    // ("message" may be absent or null); other keys are ignored. Fails with
    // the reader's description.
    static std::expected<UpdateCheckResponse, std::string> decode(std::string_view body);

    // Whether `candidate` names a later build than `reference`: each trimmed
    // of blanks and newlines and read as a 64-bit decimal integer (optional
    // sign); anything else, or empty, counts as 0. Pure.
    static bool isBuild(std::string_view candidate, std::string_view reference);

    friend bool operator==(const UpdateCheckResponse&, const UpdateCheckResponse&) = default;
};

struct UpdateServiceError {
    enum class Case {
        invalidURL,       // payload: the configured base address + "/update/check.php"
        server,           // payload: the reply's message (code is always none)
        transport,        // payload: what failed (connection, time-out, an undecodable body)
        invalidResponse,  // no HTTP response at all
    };
    Case kind = Case::transport;
    std::string payload;
    std::optional<std::string> code;

    static UpdateServiceError invalidURL(std::string address) { return {Case::invalidURL, std::move(address), {}}; }
    static UpdateServiceError server(std::string message) { return {Case::server, std::move(message), {}}; }
    static UpdateServiceError transport(std::string what) { return {Case::transport, std::move(what), {}}; }
    static UpdateServiceError invalidResponse() { return {Case::invalidResponse, {}, {}}; }

    // The whole sentence shown after "Update check failed: " and logged.
    std::string description() const;

    friend bool operator==(const UpdateServiceError&, const UpdateServiceError&) = default;
};

using UpdateCheckOutcome = std::expected<UpdateCheckResponse, UpdateServiceError>;

// The facts every check sends, and where it goes.
struct UpdateCheckerConfiguration {
    std::string serviceBaseAddress;  // absolute https address; empty: this build has no update service
    std::string productCode;
    std::string version;
    std::string buildNumber;
    std::string buildReleaseDate;  // YYYY-MM-DD
    std::string appChannel;
    bool allowLoopbackHttp = false;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::seconds inactivityTimeout{10};
    std::uint64_t maximumResponseBytes = 1u << 20;

    // This build's facts and address (BuildInfo); loopback http outside production only.
    static UpdateCheckerConfiguration defaults();
};

class UpdateChecker {
public:
    // `executor` runs the blocking request; the utility pool when null.
    explicit UpdateChecker(UpdateCheckerConfiguration configuration = UpdateCheckerConfiguration::defaults(),
                           Executor* executor = nullptr);

    const UpdateCheckerConfiguration& configuration() const { return configuration_; }

    // The request address: the base trimmed of "/" at both ends, then
    // "/update/check.php" and the five query items in order (product,
    // version, build, build_release_date, app_channel), percent-encoded.
    // `invalidURL` when no allowed address forms. Pure.
    std::expected<std::string, UpdateServiceError> requestURL() const;

    // Sends the request on the executor; `completion` runs on the main thread.
    void check(std::function<void(UpdateCheckOutcome)> completion) const;
    // The request, blocking the calling thread. Never on the main thread.
    UpdateCheckOutcome checkNow() const;

private:
    UpdateCheckerConfiguration configuration_;
    Executor* executor_;
};

}  // namespace kelvora
