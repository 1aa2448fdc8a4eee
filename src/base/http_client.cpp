/*
 * Runs HTTP requests over libcurl. parsedURL checks scheme and host before any connection is made.
 * perform then builds an easy handle and a header list, and streams the body into a Sink that
 * enforces the size limit and either keeps the bytes or writes them to a descriptor. send and
 * download differ only in that descriptor: -1 keeps the body in memory. Failures are sorted into
 * invalid address, oversize body, failed write and transport.
 */
#include "base/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/write_all.h"

namespace kelvora::HttpClient {
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void initializeOnce() {
    // std::call_once runs the global init exactly once, even when several threads start their
    // first request at the same moment.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClientError invalidURL(std::string_view url, std::string_view reason) {
    return HttpClientError{HttpClientError::Case::invalidURL,
                           "The address \"" + std::string(url) + "\" cannot be used: " + std::string(reason) + "."};
}

std::string part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

bool isLoopbackHost(std::string host) {
    // Removes the brackets around an IPv6 literal. Only literal addresses pass: any 127.x.x.x, or
    // ::1. A host name is never resolved and gives false.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned char address[16] = {};
    if (inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(std::begin(address), std::end(address), std::begin(loopback));
    }
    return false;
}

// The parsed address when it may be requested.
std::expected<std::unique_ptr<CURLU, CurlDeleter>, HttpClientError> parsedURL(std::string_view text,
                                                                               bool allowLoopbackHttp) {
    initializeOnce();
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    if (!url) return std::unexpected(invalidURL(text, "out of memory"));
    const std::string owned(text);
    // Whitespace anywhere is refused before libcurl parses the text, so it cannot slip into the
    // address.
    if (owned.find_first_of(" \t\r\n") != std::string::npos || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::unexpected(invalidURL(text, "it is not an absolute URL"));
    const std::string scheme = part(url.get(), CURLUPART_SCHEME);
    const std::string host = part(url.get(), CURLUPART_HOST);
    if (host.empty()) return std::unexpected(invalidURL(text, "it names no host"));
    // https passes for any host. http passes only when the caller allows it and the host is
    // loopback. Every other scheme is refused.
    if (scheme == "https") return url;
    if (scheme == "http" && allowLoopbackHttp && isLoopbackHost(host)) return url;
    return std::unexpected(invalidURL(text, "only https addresses are allowed"));
}

struct Sink {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    int destinationFd = -1;
    std::string body;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t bytes = size * count;
    // The limit is checked before any byte is kept, so an oversize chunk is dropped whole.
    // Example: with the default limit of 1'048'576, 1'000'000 received and a 60'000-byte chunk,
    // the sum passes the limit and the transfer aborts.
    if (sink->received + bytes > sink->limit) {
        sink->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->received += bytes;
    if (sink->destinationFd >= 0) {
        if (!writeAll(sink->destinationFd, std::string_view(data, bytes))) {
            sink->writeFailed = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        sink->body.append(data, bytes);
    }
    return bytes;
}

std::expected<HttpResponse, HttpClientError> perform(const HttpRequest& request, const HttpClientOptions& options,
                                                     int destinationFd) {
    auto url = parsedURL(request.url, options.allowLoopbackHttp);
    if (!url) return std::unexpected(url.error());
    // A plain http address reaching this point has already passed the loopback check; this flag
    // sets the allowed protocols and turns off the proxy.
    const bool plainHttp = part(url->get(), CURLUPART_SCHEME) == "http";

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpClientError{HttpClientError::Case::transport, "The HTTP client could not start."});
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // The first append creates the list; later appends return the same head.
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (!appended) return std::unexpected(HttpClientError{HttpClientError::Case::transport, "Out of memory."});
        (void)headers.release();
        headers.reset(appended);
    }
    Sink sink;
    sink.limit = options.maximumResponseBytes;
    sink.destinationFd = destinationFd;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url->get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plainHttp ? "http,https" : "https");
    // Redirects may lead only to https, so even a loopback http request cannot be redirected to
    // another plain http address.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.maximumRedirects);
    // Keeps libcurl from using signals for timeouts, which matters when requests run on many
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    // With a minimum speed of 1 byte per second held for inactivityTimeout seconds, a stalled
    // transfer aborts.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.inactivityTimeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (plainHttp) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // a loopback peer is never reached through a proxy
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST with an empty body still sets a size of 0, so no body is read from elsewhere.
    if (!request.body.empty() || request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode result = curl_easy_perform(c);
    // An abort from the write callback also makes curl_easy_perform fail, so the sink's flags are
    // read first to report the specific case instead of a transport error.
    if (sink.tooLarge)
        return std::unexpected(HttpClientError{HttpClientError::Case::responseTooLarge,
                                               "The response is larger than " + std::to_string(sink.limit) + " bytes."});
    if (sink.writeFailed)
        return std::unexpected(
            HttpClientError{HttpClientError::Case::destinationFailed, "The response could not be stored."});
    if (result != CURLE_OK) {
        // The error buffer usually holds a more detailed message than the generic text for the
        // code.
        const std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
        return std::unexpected(HttpClientError{HttpClientError::Case::transport, detail});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Any status, including 4xx and 5xx, is returned as a response. bodyBytes counts the received
    // bytes in both modes.
    return HttpResponse{status, std::move(sink.body), sink.received};
}

}  // namespace

std::expected<void, HttpClientError> checkURL(std::string_view url, bool allowLoopbackHttp) {
    auto parsed = parsedURL(url, allowLoopbackHttp);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

std::expected<HttpResponse, HttpClientError> send(const HttpRequest& request, const HttpClientOptions& options) {
    return perform(request, options, -1);
}

std::expected<HttpResponse, HttpClientError> download(const HttpRequest& request, const HttpClientOptions& options,
                                                      int destinationFd) {
    return perform(request, options, destinationFd);
}

}  // namespace kelvora::HttpClient
