// What a request puts on the wire, how it follows redirects, and the header
// queries on the answer.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <string>

#include "internet_test_util.h"
#include "test_server.h"

namespace brindlex::net {
namespace {

using testing::Handles;
using vtest::Route;
using vtest::TestServer;

int CountHeader(const vtest::RecordedRequest& request, const char* name) {
    int n = 0;
    for (const auto& [key, value] : request.headers) n += strcasecmp(key.c_str(), name) == 0;
    return n;
}

Route Text(const std::string& body) {
    Route route;
    route.body = body;
    return route;
}

TEST(InternetRequest, SendsTheObjectExactlyAsBuilt) {
    TestServer server;
    server.Set("/dir/a.cgi", Text("a"));
    server.Set("/a b/\xC3\xA9", Text("b"));
    {
        Handles h(server.Url("/dir/a.cgi?id=5#top"));
        ASSERT_TRUE(HttpSendRequest(h.request, ""));
    }
    {
        // Decoded by the split; what cannot stand on the wire goes out escaped.
        Handles h(server.Url("/a%20b/%C3%A9?x=1 2"));
        ASSERT_TRUE(HttpSendRequest(h.request, ""));
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dir/a.cgi?id=5#top");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[1].target, "/a%20b/%C3%A9?x=1%202");
}

TEST(InternetRequest, SendsTheFixedAndAdditionalHeaders) {
    TestServer server;
    server.Set("/f", Text("x"));
    Handles h(server.Url("/f"));
    ASSERT_TRUE(HttpSendRequest(h.request, "Range: bytes=500-\r\nX-Extra: 1\r\n"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.Header("User-Agent"), "Vantorel 1.0");
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Range"), "bytes=500-");
    EXPECT_EQ(r.Header("X-Extra"), "1");
    EXPECT_FALSE(r.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_EQ(CountHeader(r, "Accept"), 1);
}

TEST(InternetRequest, SendsExactlyOneRefererLine) {
    struct Case {
        const char* argument;
        const char* headers;
        const char* expected;  // null: no Referer line at all
    };
    const Case cases[] = {
        {nullptr, "", nullptr},
        {"http://from/arg", "", "http://from/arg"},
        {nullptr, "Referer: http://from/line\r\n", "http://from/line"},
        {"http://from/arg", "Referer: http://from/line\r\n", "http://from/line"},
        {"http://from/arg", "referer: http://from/lower\r\n", "http://from/lower"},
    };
    for (const Case& c : cases) {
        TestServer server;
        server.Set("/f", Text("x"));
        Handles h(server.Url("/f"), c.argument);
        ASSERT_TRUE(HttpSendRequest(h.request, c.headers));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(CountHeader(requests[0], "Referer"), c.expected != nullptr ? 1 : 0) << c.headers;
        if (c.expected != nullptr) {
            EXPECT_EQ(requests[0].Header("Referer"), c.expected);
        }
    }
}

TEST(InternetRequest, TheNoneProxySettingIgnoresTheEnvironment) {
    TestServer server;
    server.Set("/f", Text("direct"));
    // Nothing listens on port 1: a request sent through these proxies would fail.
    const char* const names[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : names) setenv(name, "http://127.0.0.1:1", 1);
    VSetProxy(PROXY_NONE, nullptr, 0, nullptr, nullptr);
    bool sent = false;
    std::string body;
    {
        Handles h(server.Url("/f"));
        sent = HttpSendRequest(h.request, "") && h.ReadAll(&body);
    }
    for (const char* name : names) unsetenv(name);
    VSetProxy(PROXY_FROM_ENVIRONMENT, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(sent);
    EXPECT_EQ(body, "direct");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(InternetRequest, SendsCredentialsFromTheUrl) {
    TestServer server;
    server.Set("/f", Text("x"));
    Handles h("http://user:p%40ss@127.0.0.1:" + std::to_string(server.Port()) + "/f");
    ASSERT_TRUE(HttpSendRequest(h.request, ""));
    ASSERT_EQ(server.Requests().size(), 1u);
    // base64 of "user:p@ss"
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic dXNlcjpwQHNz");
}

TEST(InternetRequest, FollowsRedirectsToTheFinalAnswer) {
    TestServer server;
    TestServer other;
    Route relative;
    relative.status = 302;
    relative.location = "next?k=v";
    relative.extraHeaders = {"X-Hop: first"};
    server.Set("/dir/start", relative);
    Route absolute;
    absolute.status = 301;
    absolute.location = other.Url("/final");
    server.Set("/dir/next", absolute);
    Route final = Text("final body");
    final.acceptRanges = false;
    final.extraHeaders = {"X-Hop: last"};
    other.Set("/final", final);

    Handles h("http://u:pw@127.0.0.1:" + std::to_string(server.Port()) + "/dir/start#frag");
    ASSERT_TRUE(HttpSendRequest(h.request, "Range: bytes=3-\r\nReferer: http://r/\r\n"));
    unsigned long status = 0;
    ASSERT_TRUE(HttpQueryStatusCode(h.request, &status));
    EXPECT_EQ(status, 200u);
    char value[64];
    ASSERT_TRUE(HttpQueryHeader(h.request, "X-Hop", value, sizeof value));
    EXPECT_STREQ(value, "last");
    std::string body;
    ASSERT_TRUE(h.ReadAll(&body));
    EXPECT_EQ(body, "final body");

    const auto first = server.Requests();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].target, "/dir/next?k=v");
    const auto last = other.Requests();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].target, "/final");
    // The additional lines go with every hop; the credentials stay on their origin.
    for (const auto& r : {first[0], first[1], last[0]}) {
        EXPECT_EQ(r.Header("Range"), "bytes=3-");
        EXPECT_EQ(CountHeader(r, "Referer"), 1);
    }
    EXPECT_TRUE(first[1].HasHeader("Authorization"));
    EXPECT_FALSE(last[0].HasHeader("Authorization"));
}

TEST(InternetRequest, RedirectsEndAsTheFinalAnswerWhenNotFollowed) {
    TestServer server;
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.Set("/loop", loop);
    Route toFtp;
    toFtp.status = 301;
    toFtp.location = "ftp://127.0.0.1/x";
    server.Set("/ftp", toFtp);
    Route noLocation;
    noLocation.status = 302;
    server.Set("/nowhere", noLocation);
    Route notModified;
    notModified.status = 304;
    notModified.location = "/elsewhere";
    server.Set("/304", notModified);

    const struct {
        const char* path;
        unsigned long status;
        std::size_t requests;
    } cases[] = {{"/loop", 302, 11}, {"/ftp", 301, 1}, {"/nowhere", 302, 1}, {"/304", 304, 1}};
    for (const auto& c : cases) {
        Handles h(server.Url(c.path));
        ASSERT_TRUE(HttpSendRequest(h.request, "")) << c.path;
        unsigned long status = 0;
        ASSERT_TRUE(HttpQueryStatusCode(h.request, &status));
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(server.RequestsFor(c.path).size(), c.requests) << c.path;
    }
}

TEST(InternetRequest, QueriesTheAnswer) {
    TestServer server;
    Route route = Text("12345");
    route.status = 404;
    route.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    route.extraHeaders = {"X-Custom:   spaced value  ", "X-Twice: first", "X-Twice: second"};
    server.Set("/q", route);
    Handles h(server.Url("/q"));
    unsigned long status = 0;
    char buf[64];
    EXPECT_FALSE(HttpQueryStatusCode(h.request, &status));  // nothing sent yet
    EXPECT_FALSE(HttpQueryHeader(h.request, "X-Custom", buf, sizeof buf));
    ASSERT_TRUE(HttpSendRequest(h.request, ""));

    ASSERT_TRUE(HttpQueryStatusCode(h.request, &status));
    EXPECT_EQ(status, 404u);
    ASSERT_TRUE(HttpQueryHeader(h.request, "x-CUSTOM", buf, sizeof buf));
    EXPECT_STREQ(buf, "spaced value");
    ASSERT_TRUE(HttpQueryHeader(h.request, "X-Twice", buf, sizeof buf));
    EXPECT_STREQ(buf, "first");
    EXPECT_TRUE(HttpQueryHeader(h.request, "X-Custom", buf, 13));  // exactly fits
    EXPECT_FALSE(HttpQueryHeader(h.request, "X-Custom", buf, 12));
    EXPECT_FALSE(HttpQueryHeader(h.request, "X-Absent", buf, sizeof buf));
    std::time_t when = 0;
    ASSERT_TRUE(HttpQueryLastModified(h.request, &when));
    EXPECT_EQ(when, 784111777);
    std::uint64_t length = 0;
    ASSERT_TRUE(HttpQueryContentLength(h.request, &length));
    EXPECT_EQ(length, 5u);
}

// Answers scripted byte for byte, for what the route options cannot say.
TEST(InternetRequest, QueriesOddAnswers) {
    const struct {
        const char* name;
        const char* raw;
        bool hasLength;
        std::uint64_t length;
        bool hasDate;
    } cases[] = {
        {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", false, 0, false},
        // The largest size libcurl can frame; above it the send fails (below).
        {"largest length", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc",
         true, 9223372036854775807u, false},
        {"bad date", "HTTP/1.1 200 OK\r\nLast-Modified: yesterday-ish\r\n\r\n", false, 0, false},
        {"date", "HTTP/1.1 200 OK\r\nLast-Modified: Thu, 01 Jan 1970 00:01:00 GMT\r\n\r\n", false,
         0, true},
    };
    for (const auto& c : cases) {
        TestServer server;
        Route route;
        route.raw = c.raw;
        server.Set("/odd", route);
        Handles h(server.Url("/odd"));
        ASSERT_TRUE(HttpSendRequest(h.request, "")) << c.name;
        std::uint64_t length = 0;
        EXPECT_EQ(HttpQueryContentLength(h.request, &length), c.hasLength) << c.name;
        if (c.hasLength) {
            EXPECT_EQ(length, c.length) << c.name;
        }
        std::time_t when = 0;
        EXPECT_EQ(HttpQueryLastModified(h.request, &when), c.hasDate) << c.name;
        if (c.hasDate) {
            EXPECT_EQ(when, 60) << c.name;
        }
    }
}

TEST(InternetRequest, InterimAnswersAndTrailersDoNotCount) {
    TestServer server;
    Route route;
    route.raw =
        "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\nX-Value: early\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Value: real\r\n\r\n"
        "3\r\nabc\r\n0\r\nX-Value: trailer\r\n\r\n";
    server.Set("/interim", route);
    Handles h(server.Url("/interim"));
    ASSERT_TRUE(HttpSendRequest(h.request, ""));
    unsigned long status = 0;
    ASSERT_TRUE(HttpQueryStatusCode(h.request, &status));
    EXPECT_EQ(status, 200u);
    char buf[32];
    EXPECT_FALSE(HttpQueryHeader(h.request, "Link", buf, sizeof buf));
    std::string body;
    ASSERT_TRUE(h.ReadAll(&body));
    EXPECT_EQ(body, "abc");
    ASSERT_TRUE(HttpQueryHeader(h.request, "X-Value", buf, sizeof buf));
    EXPECT_STREQ(buf, "real");
}

TEST(InternetRequest, SendFailsWithoutAnAnswer) {
    TestServer server;
    Route garbage;
    garbage.raw = "this is not HTTP\r\n\r\n";
    server.Set("/garbage", garbage);
    Route badLength;
    badLength.raw = "HTTP/1.1 200 OK\r\nContent-Length: twelve\r\n\r\nabc";
    server.Set("/bad-length", badLength);
    Route empty;
    empty.raw = "";
    server.Set("/empty", empty);
    for (const char* path : {"/garbage", "/bad-length", "/empty"}) {
        Handles h(server.Url(path));
        EXPECT_FALSE(HttpSendRequest(h.request, "")) << path;
        unsigned long status = 0;
        EXPECT_FALSE(HttpQueryStatusCode(h.request, &status)) << path;
    }
    // An answer whose length libcurl cannot frame: its body could never be told
    // complete.
    Route hugeLength;
    hugeLength.raw = "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nabc";
    server.Set("/huge-length", hugeLength);
    EXPECT_FALSE(HttpSendRequest(Handles(server.Url("/huge-length")).request, ""));
    // A port that refuses connections.
    testing::LocalPort refusing(testing::LocalPort::Refusing);
    Handles h("http://127.0.0.1:" + std::to_string(refusing.port()) + "/");
    EXPECT_FALSE(HttpSendRequest(h.request, ""));
}

}  // namespace
}  // namespace brindlex::net
