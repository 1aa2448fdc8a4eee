/*
 * Checks the HTTP client's URL acceptance rules and its request path against a local loopback test
 * server. The address table pairs each URL with the loopback flag and the expected verdict, and
 * every refusal must carry the invalid-URL kind. The send tests post to the server and then read
 * back what it recorded, so the request count across several sends shows which of them reached the
 * network.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"

namespace kelvora {
namespace http_client_test {
namespace {

TEST(HttpClientTest, AddressRules) {
    struct Row {
        std::string url;
        bool allowLoopbackHttp;
        bool accepted;
    };
    // From the rows: with the flag on, plain http is accepted only to numeric loopback addresses,
    // any 127.x.x.x or ::1. Host names such as localhost, other private addresses, other schemes,
    // schemeless text, empty text and a URL containing a space are refused whatever the flag.
    const std::vector<Row> rows = {
        {"https://models.example/models/check.php", false, true},
        {"https://127.0.0.1:8443/x", false, true},
        {"http://127.0.0.1:8080/x", true, true},
        {"http://127.3.4.5/x", true, true},
        {"http://[::1]:8080/x", true, true},
        {"http://127.0.0.1:8080/x", false, false},  // production: no plain http at all
        {"http://models.example/x", true, false},   // plain http to another host
        {"http://localhost/x", true, false},        // names are resolved elsewhere; literals only
        {"http://10.0.0.1/x", true, false},
        {"ftp://models.example/x", true, false},
        {"file:///etc/passwd", true, false},
        {"models.example/x", true, false},
        {"", true, false},
        {"https://models.example/a b", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // checkURL returns a value when the URL is accepted and an error otherwise, so has_value
        // is the verdict.
        const auto result = HttpClient::checkURL(row.url, row.allowLoopbackHttp);
        EXPECT_EQ(result.has_value(), row.accepted);
        if (!result) {
            EXPECT_EQ(result.error().kind, HttpClientError::Case::invalidURL);
        }
    }
}

TEST(HttpClientTest, SendsTheRequestAndBoundsTheAnswer) {
    test::LoopbackHttpServer server;
    server.setReply("/echo", {201, {{"X-Kind", "canned"}}, "hello"});
    HttpClientOptions options;
    options.allowLoopbackHttp = true;
    const auto response =
        HttpClient::send({server.baseURL() + "/echo?q=1", "POST", {{"Content-Type", "application/json"}}, "{\"a\":1}"},
                         options);
    // The error description is streamed so a failed send shows its cause.
    ASSERT_TRUE(response.has_value()) << response.error().description();
    EXPECT_EQ(response->statusCode, 201);
    EXPECT_EQ(response->body, "hello");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/echo?q=1");
    // The recorded headers are keyed by lower-case name, so the lookup uses content-type although
    // Content-Type was sent.
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");

    // One byte over the limit ends the transfer.
    options.maximumResponseBytes = 4;
    // The reply body "hello" is five bytes, one over the limit of four set above.
    const auto limited = HttpClient::send({server.baseURL() + "/echo", "GET", {}, ""}, options);
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().kind, HttpClientError::Case::responseTooLarge);

    // Refused addresses never reach the network.
    options.allowLoopbackHttp = false;
    const auto refused = HttpClient::send({server.baseURL() + "/echo", "GET", {}, ""}, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpClientError::Case::invalidURL);
    // Two recorded requests are the first send and the size-limited one; the refused send added
    // none.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClientTest, RedirectsOnlyToHttps) {
    test::LoopbackHttpServer server;
    // The Location target is the same plain http server, so following it would break the
    // https-only redirect rule.
    server.setReply("/old", {302, {{"Location", server.baseURL() + "/new"}}, ""});
    server.setReply("/new", {200, {}, "moved"});
    HttpClientOptions options;
    options.allowLoopbackHttp = true;
    const auto response = HttpClient::send({server.baseURL() + "/old", "GET", {}, ""}, options);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpClientError::Case::transport);
    // Only /old was requested: the transport error is returned before /new is fetched.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace http_client_test
}  // namespace kelvora
