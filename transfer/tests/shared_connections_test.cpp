// Downloads share connections: one after another to one server they use one
// connection, over HTTP and HTTPS; a connection whose answer was cut off (a stop,
// an answer the fetch does not read) is never used again; a download with a user
// name and password gets a connection of its own that nobody else ever uses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brindlex/vbrindlex.h"
#include "internet_test_util.h"
#include "temp_dir.h"
#include "test_server.h"

using vtest::Body;
using vtest::ReadWholeFile;
using vtest::Route;
using vtest::TestServer;

namespace {

struct Outcome {
    unsigned long result = 99;
    std::string file;
};

Outcome Fetch(const std::string& url, const std::string& out, const char* agent = "Vantorel 1.0") {
    VBRINDLEX t;
    t.agent = agent;
    t.SetURL(url.c_str());
    t.SetDataReceptor(reinterpret_cast<std::uintptr_t>(out.c_str()));
    Outcome outcome;
    outcome.result = t.Go();
    outcome.file = ReadWholeFile(out);
    return outcome;
}

// Starts a run of a slow body and stops it once some of it is in the file.
unsigned long FetchAndStop(const std::string& url, const std::string& out) {
    VBRINDLEX t;
    t.SetURL(url.c_str());
    t.SetDataReceptor(reinterpret_cast<std::uintptr_t>(out.c_str()));
    if (t.GoAsync() == nullptr) return 99;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.received.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.StopAsync();
    VWait(t.thread, 20000);
    const unsigned long result = t.result.load();
    t.CloseHandles();
    return result;
}

TEST(SharedConnections, FollowingDownloadsReuseOneConnection) {
    const struct {
        const char* name;
        TestServer::Mode mode;
    } cases[] = {{"http", TestServer::Mode::Http}, {"https", TestServer::Mode::Https}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.mode);
        brindlex::net::testing::TrustCa trust(server.CaFile());
        // Small answers, and one larger than what the network thread buffers for
        // the reader, so that its end comes after a pause.
        server.Set("/f", Route{.size = 3000, .keepAlive = true});
        server.Set("/large", Route{.size = 1'500'000, .keepAlive = true});
        vtest::TempDir dir;
        for (int i = 0; i < 20; ++i) {
            const std::string out = dir / ("out" + std::to_string(i));
            const std::uint64_t size = i % 5 == 4 ? 1'500'000 : 3000;
            const Outcome outcome = Fetch(server.Url(size == 3000 ? "/f" : "/large"), out);
            EXPECT_EQ(outcome.result, RESULT_OK) << i;
            EXPECT_EQ(outcome.file, Body(0, size)) << i;
        }
        EXPECT_EQ(server.Requests().size(), 20u);
        EXPECT_EQ(server.AcceptedConnections(), 1u);
    }
}

// After an answer that was cut off, the next download opens a new connection
// (and the one after that uses it again).
TEST(SharedConnections, ACutOffAnswerLeavesNoConnectionBehind) {
    const struct {
        const char* name;
        Route route;
        bool stop;
        unsigned long result;
    } cases[] = {
        {"stopped", Route{.size = 10'000'000, .bytesPerSecond = 200'000, .keepAlive = true}, true,
         RESULT_INTERRUPTED},
        // The fetch reads no body of an error: 20 MB cannot all be on the way.
        {"error left unread", Route{.status = 404, .size = 20'000'000, .keepAlive = true}, false,
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Set("/cut", c.route);
        server.Set("/f", Route{.size = 3000, .keepAlive = true});
        vtest::TempDir dir;
        EXPECT_EQ(Fetch(server.Url("/f"), dir / "first").result, RESULT_OK);
        const unsigned long result = c.stop ? FetchAndStop(server.Url("/cut"), dir / "cut")
                                            : Fetch(server.Url("/cut"), dir / "cut").result;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(server.AcceptedConnections(), 1u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Fetch(server.Url("/f"), dir / "next").result, RESULT_OK);
        }
        EXPECT_EQ(server.AcceptedConnections(), 2u);
        EXPECT_EQ(server.Requests().size(), 4u);
    }
}

// libcurl does not match credentials when it picks a connection for reuse: a
// download with a user name and password must neither take a connection that
// carried another's nor leave its own to anybody.
TEST(SharedConnections, CredentialsNeverShareAConnection) {
    TestServer server;
    server.Set("/f", Route{.size = 3000, .keepAlive = true});
    vtest::TempDir dir;
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> urls = {
        server.Url("/f"),
        "http://anna:one@127.0.0.1:" + port + "/f",
        "http://bert:two@127.0.0.1:" + port + "/f",
        "http://anna:one@127.0.0.1:" + port + "/f",
        server.Url("/f"),
    };
    for (const std::string& url : urls) {
        const Outcome outcome = Fetch(url, dir / "out");
        EXPECT_EQ(outcome.result, RESULT_OK) << url;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), urls.size());
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic YW5uYTpvbmU=");
    EXPECT_EQ(requests[2].Header("Authorization"), "Basic YmVydDp0d28=");
    EXPECT_EQ(requests[4].Header("Authorization"), "");
    // The first and the last share one; each download with credentials had its own.
    EXPECT_EQ(server.AcceptedConnections(), 4u);
}

// Downloads reuse the library's transfer handles: nothing one download's request
// carried goes with the next one's.
TEST(SharedConnections, NoRequestCarriesWhatTheOneBeforeSent) {
    TestServer server;
    server.Set("/f", Route{.size = 10, .keepAlive = true});
    vtest::TempDir dir;
    const struct {
        const char* agent;
        bool sentAgent;
    } steps[] = {{"Browser/1.0", true}, {"", false}, {"Browser/1.0", true}, {"", false}};
    for (const auto& step : steps) {
        EXPECT_EQ(Fetch(server.Url("/f"), dir / "out", step.agent).result, RESULT_OK);
        const auto requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().HasHeader("User-Agent"), step.sentAgent) << step.agent;
    }
}

}  // namespace
