#pragma once
// A small blocking HTTP client over libcurl for the model-update service.
//
// Only https addresses are accepted, with libcurl's default certificate and
// host verification; plain http is accepted only when the caller allows it and
// the host is a literal loopback address (127.0.0.0/8 or ::1), which is how
// tests reach their own server. Every other address fails with `invalidURL`
// before any connection is made. Redirects are followed to https addresses
// only, at most `maximumRedirects` times. A response body larger than the
// caller's limit ends the transfer. Responses are never decompressed.
//
// Calls block the calling thread until the transfer ends: at the latest when
// connecting takes longer than `connectTimeout` or when no byte arrives for
// `inactivityTimeout`. Any thread; calls share no state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty
};

struct HttpClientOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    std::chrono::seconds inactivityTimeout{30};
    std::uint64_t maximumResponseBytes = 1u << 20;
    bool allowLoopbackHttp = false;
    long maximumRedirects = 5;
};

struct HttpResponse {
    long statusCode = 0;
    std::string body;              // empty for a download
    std::uint64_t bodyBytes = 0;   // bytes received
};

struct HttpClientError {
    enum class Case {
        invalidURL,        // not an absolute URL, or a scheme or host that is not allowed
        responseTooLarge,  // the body passed maximumResponseBytes
        destinationFailed, // the body could not be written to the destination
        transport,         // anything else: resolving, connecting, TLS, time-outs, redirects
    };
    Case kind = Case::transport;
    std::string message;

    std::string description() const { return message; }
};

namespace HttpClient {

// Whether `url` may be requested under these rules (see above).
std::expected<void, HttpClientError> checkURL(std::string_view url, bool allowLoopbackHttp);

// Sends the request and keeps the whole body.
std::expected<HttpResponse, HttpClientError> send(const HttpRequest& request, const HttpClientOptions& options);

// Sends the request and writes the body to `destinationFd` as it arrives.
std::expected<HttpResponse, HttpClientError> download(const HttpRequest& request, const HttpClientOptions& options,
                                                      int destinationFd);

}  // namespace HttpClient
}  // namespace kelvora
