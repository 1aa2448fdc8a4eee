// The application-update check against a loopback server that records every
// request: the request address and query, strict decoding of the reply, the
// failure kinds, the refused addresses, and the one build comparison rule.
#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "support/loopback_http_server.h"
#include "support/ui_time_driver.h"
#include "ui/app/update_checker.h"

namespace kelvora {
namespace update_checker_test {
namespace {

// A complete success reply shared by several tests. Its latest build, 525, is one above the
// configured 524. The unknown "extra" key means decoding has to accept keys it does not know.
constexpr const char* fullReply =
    R"({"ok":true,"product":"kelvora","latest_version":"0.2.450","latest_build":"525",)"
    R"("latest_release_date":"2026-08-01","download_url":"https://kelvora.example/dl/kelvora.tar.zst",)"
    R"("release_url":"https://kelvora.example/releases/525","critical":false,"extra":[1,2]})";

// Gives every request the same build facts. Loopback http is allowed so the checker accepts the
// test server's plain-http address.
UpdateCheckerConfiguration configurationFor(std::string base) {
    UpdateCheckerConfiguration c;
    c.serviceBaseAddress = std::move(base);
    c.productCode = "kelvora";
    c.version = "0.2.449";
    c.buildNumber = "524";
    c.buildReleaseDate = "2026-07-14";
    c.appChannel = "dev";
    c.allowLoopbackHttp = true;
    return c;
}

class UpdateCheckerTest : public ::testing::Test {
protected:
    // Replaces the server's answer for the check path. The content type defaults to JSON and is
    // changed only for the HTML case.
    void reply(int status, std::string body, std::string contentType = "application/json") {
        server.setReply("/update/check.php", {status, {{"Content-Type", contentType}}, std::move(body)});
    }
    // An empty base means the running test server. A new checker is built for each call, and
    // checkNow returns its outcome directly.
    UpdateCheckOutcome check(std::string base = {}) {
        return UpdateChecker(configurationFor(base.empty() ? server.baseURL() : base)).checkNow();
    }

    test::LoopbackHttpServer server;
};

// Zero, one or three trailing slashes on the base must all give the same target, with a single
// slash before update.
TEST_F(UpdateCheckerTest, TrailingSlashesGiveOneAddressWithExactlyTheFiveQueryItemsInOrder) {
    reply(200, fullReply);
    for (const std::string suffix : {"", "/", "///"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(check(server.baseURL() + suffix).has_value());
    }
    // Three checks give three recorded requests, one per call.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target,
                  "/update/check.php?product=kelvora&version=0.2.449&build=524&build_release_date=2026-07-14"
                  "&app_channel=dev");
        EXPECT_EQ(request.headers.at("accept"), "application/json");
        // The request is a GET with an empty body, so every build fact travels in the query.
        EXPECT_TRUE(request.body.empty());
    }
}

// The space, ampersand and equals sign in the channel become %20, %26 and %3D, so the value cannot
// add or split query items.
TEST_F(UpdateCheckerTest, QueryValuesArePercentEncoded) {
    auto configuration = configurationFor(server.baseURL());
    configuration.appChannel = "beta & more=1";
    // Only the address is built here, and this test sets no reply.
    const auto url = UpdateChecker(configuration).requestURL();
    ASSERT_TRUE(url.has_value());
    EXPECT_THAT(*url, ::testing::EndsWith("&app_channel=beta%20%26%20more%3D1"));
}

TEST_F(UpdateCheckerTest, AFullReplyWithoutMessageDecodesAndIsReturned) {
    reply(200, fullReply);
    const auto outcome = check();
    // The error description is printed on failure, so a decoding problem names itself.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description();
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->product, "kelvora");
    EXPECT_EQ(outcome->latestVersion, "0.2.450");
    EXPECT_EQ(outcome->latestBuild, "525");
    EXPECT_EQ(outcome->latestReleaseDate, "2026-08-01");
    EXPECT_EQ(outcome->downloadURL, "https://kelvora.example/dl/kelvora.tar.zst");
    EXPECT_EQ(outcome->releaseURL, "https://kelvora.example/releases/525");
    // The reply has no message key, so message stays empty instead of becoming an empty string.
    EXPECT_EQ(outcome->message, std::nullopt);
    EXPECT_FALSE(outcome->critical);
}

// Replies that are not a success, each with the failure it must give.
TEST_F(UpdateCheckerTest, RepliesThatAreNoSuccessFailWithTheirKind) {
    // Holds every required key except ok, with critical last, so the cases below can cut or
    // replace one key.
    const std::string rest =
        R"("product":"kelvora","latest_version":"1","latest_build":"1","latest_release_date":"d",)"
        R"("download_url":"","release_url":"","critical":false)";
    struct Case {
        const char* name;
        int status;
        std::string body;
        UpdateServiceError::Case kind;
        std::string description;  // exact, or empty: only the kind is checked
    };
    // Server-kind failures carry the server's message, or the default "Update check failed." when
    // there is none; a 500 with a valid body also counts as server. Transport-kind covers bodies
    // that are not a well-formed reply. For the mistyped case, dropping the last five characters
    // of rest removes false, so critical takes the string "no".
    const std::vector<Case> cases{
        {"ok false with a message", 200, R"({"ok":false,"message":"Service paused for maintenance.",)" + rest + "}",
         UpdateServiceError::Case::server, "Service paused for maintenance."},
        {"ok false without a message", 200, R"({"ok":false,)" + rest + "}", UpdateServiceError::Case::server,
         "Update check failed."},
        {"a valid reply with a failure status", 500, R"({"ok":true,"message":"Overloaded.",)" + rest + "}",
         UpdateServiceError::Case::server, "Overloaded."},
        {"503 with an HTML body", 503, "<html><body>Service Unavailable</body></html>",
         UpdateServiceError::Case::transport, ""},
        {"no critical", 200,
         R"({"ok":true,"product":"kelvora","latest_version":"1","latest_build":"1","latest_release_date":"d",)"
         R"("download_url":"","release_url":""})",
         UpdateServiceError::Case::transport, ""},
        {"critical of the wrong type", 200, R"({"ok":true,)" + rest.substr(0, rest.size() - 5) + R"("no"})",
         UpdateServiceError::Case::transport, ""},
        {"a null build", 200, R"({"ok":true,"latest_build":null,)" + rest.substr(rest.find("\"latest_release_date")) + "}",
         UpdateServiceError::Case::transport, ""},
        {"an array", 200, "[]", UpdateServiceError::Case::transport, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the 503 case answers with HTML, to match its body.
        reply(c.status, c.body, c.status == 503 ? "text/html" : "application/json");
        const auto outcome = check();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind, c.kind) << outcome.error().description();
        // None of these failures carries a code.
        EXPECT_EQ(outcome.error().code, std::nullopt);
        // An empty expected description means only the kind is checked.
        if (!c.description.empty()) {
            EXPECT_EQ(outcome.error().description(), c.description);
        }
    }
}

// One mebibyte of spaces sits before a valid reply. Leading whitespace still leaves valid JSON, so
// only a size limit can reject this body.
TEST_F(UpdateCheckerTest, AReplyOverOneMebibyteIsATransportFailure) {
    // A hostile service cannot make the check hold an unbounded body.
    reply(200, std::string(std::size_t{1} << 20, ' ') + fullReply);
    const auto outcome = check();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, UpdateServiceError::Case::transport);
}

// Every base here must be rejected with invalidURL. The connection count staying at zero shows the
// check stops before any network access.
TEST_F(UpdateCheckerTest, AddressesThatAreNotAllowedFailBeforeConnecting) {
    reply(200, fullReply);
    struct Case {
        std::string base;
        bool allowLoopbackHttp;
    };
    const std::vector<Case> cases{
        {"http://192.0.2.7//", true},           // http to a host that is not loopback
        {server.baseURL(), false},              // loopback http in production
        {"ftp://127.0.0.1/", true},             // another scheme
        {"https://kelvora example/", true},     // a blank
        {"https://kelvora.example/?x=1", true}, // a query in the base
        {"", true},                             // no address at all
        {"kelvora.example", true},              // not absolute
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // The loopback flag is set per case, so the second case shows that loopback http is
        // refused when it is not allowed.
        auto configuration = configurationFor(c.base);
        configuration.allowLoopbackHttp = c.allowLoopbackHttp;
        const auto outcome = UpdateChecker(configuration).checkNow();
        ASSERT_FALSE(outcome.has_value());
        // For the empty base, the payload is just "/update/check.php": the configured base
        // followed by the fixed path.
        EXPECT_EQ(outcome.error().kind, UpdateServiceError::Case::invalidURL);
        // The payload is the configured address as configured, untrimmed.
        EXPECT_EQ(outcome.error().payload, c.base + "/update/check.php");
        EXPECT_THAT(outcome.error().description(), ::testing::HasSubstr(c.base + "/update/check.php"));
    }
    EXPECT_EQ(server.connectionCount(), 0u);
}

// Destroying a server leaves a base address with nothing listening on it.
TEST_F(UpdateCheckerTest, NoServerIsATransportFailure) {
    std::string closed;
    {
        // The inner scope closes this server once its address has been read.
        test::LoopbackHttpServer gone;
        closed = gone.baseURL();
    }
    const auto outcome = check(closed);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, UpdateServiceError::Case::transport);
    // Even a transport failure carries a non-empty description.
    EXPECT_FALSE(outcome.error().description().empty());
}

// Passing an executor makes check asynchronous. The request runs only when the executor runs, and
// the callback is posted back to the main thread instead of being called on the executor.
TEST_F(UpdateCheckerTest, CheckRunsOnTheExecutorAndAnswersOnTheMainThread) {
    reply(200, fullReply);
    ManualExecutor executor;
    std::optional<UpdateCheckOutcome> answer;
    bool onMainThread = false;
    UpdateChecker(configurationFor(server.baseURL()), &executor).check([&](UpdateCheckOutcome outcome) {
        onMainThread = isMainThread();
        answer = std::move(outcome);
    });
    EXPECT_EQ(server.requests().size(), 0u) << "nothing is sent on the calling thread";
    // Running the queued work sends the request and receives the reply.
    executor.runAll();
    EXPECT_FALSE(answer.has_value()) << "the answer waits for the main thread's turn";
    // Draining the UI time driver delivers the posted answer on the main thread.
    UiTimeDriver::drain();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(onMainThread);
    // The outer optional shows the callback ran, and the inner has_value shows the check
    // succeeded.
    EXPECT_TRUE(answer->has_value());
}

// isBuild is true only when the trimmed candidate, read as an integer, is greater than the
// reference read the same way. Text that does not parse counts as zero, including decimals,
// trailing letters and values above the signed 64-bit maximum. So "7" against an empty reference
// is 7 > 0, true, while "1.2" against "524" is false.
TEST(UpdateCheckResponseIsBuild, ComparesTrimmedIntegersWithAnythingElseAsZero) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    const Case cases[] = {
        {"525", "524", true},
        {"524", "524", false},
        {" 600\n", "524", true},
        {"1.2", "524", false},
        {"7", "", true},
        {"+525", "524", true},
        {"-1", "", false},
        {"9223372036854775807", "524", true},
        {"9223372036854775808", "524", false},  // out of range counts as 0
        {"52a", "0", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.reference);
        EXPECT_EQ(UpdateCheckResponse::isBuild(c.candidate, c.reference), c.newer);
    }
}

}  // namespace
}  // namespace update_checker_test
}  // namespace kelvora
