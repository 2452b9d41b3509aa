// The HTTP transport against a scripted server: what is sent, how answers
// are read and cut, binary downloads, URL limits and time-outs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/http_client.h"
#include "tests/backend/scripted_http_server.h"

namespace {

// Drives the HTTP client against a scripted server that records what it receives. A test starts
// the server through Serve or ServeReply before it asks for a Url, makes its call, and then
// compares the outputs with the scripted reply and the recorded request with what was meant to be
// sent. The connection count separates calls refused before connecting from those that failed
// later. Outputs are often filled with marker values first, so that an untouched one can be
// recognised. The tests for refused and hanging connects use plain sockets instead of the scripted
// server.
class HttpClientTest : public ::testing::Test {
protected:
    void Serve(ScriptedHttpServer::Handler handler) { ASSERT_TRUE(m_server.Start(std::move(handler))); }
    void ServeReply(const ScriptedReply& reply) {
        // The reply is captured by value, because the handler runs later, when the caller's object
        // may be gone.
        Serve([reply](const RecordedRequest&) { return reply; });
    }
    std::string Url(const std::string& target) const { return m_server.BaseUrl() + target; }
    RecordedRequest OnlyRequest() const {
        auto requests = m_server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        // With nothing recorded an empty request is returned, so the test fails in its comparisons
        // instead of reading past the end of the list.
        return requests.empty() ? RecordedRequest{} : requests[0];
    }

    ScriptedHttpServer m_server;
};

TEST_F(HttpClientTest, PostAnswered404IsAnExchangeWithTheErrorBody) {
    ServeReply(HttpReply(404, R"({"error":"not here"})"));
    uint32_t status = 0;
    char body[256];
    ASSERT_TRUE(http_post_json(Url("/api/x").c_str(), R"({"k":"v"})", &status, body, sizeof(body)));
    EXPECT_EQ(status, 404u);
    EXPECT_STREQ(body, R"({"error":"not here"})");
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/x");
    EXPECT_EQ(request.Header("content-type"), "application/json");
    EXPECT_EQ(request.Header("user-agent"), "VeltoClient/1.0");
    EXPECT_EQ(request.body, R"({"k":"v"})");
}

TEST_F(HttpClientTest, ExplicitPortAndQueryAreKept) {
    ServeReply(HttpReply(200, "ok"));
    uint32_t status = 0;
    char body[16];
    ASSERT_TRUE(http_get(Url("/api/spaces/abc/rooms?sessionToken=t1&x=2").c_str(), &status, body, sizeof(body)));
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/spaces/abc/rooms?sessionToken=t1&x=2");
    // The port belongs in the Host header because it is not the default one for http.
    EXPECT_EQ(request.Header("host"), "127.0.0.1:" + std::to_string(m_server.Port()));
    EXPECT_EQ(request.Header("user-agent"), "VeltoClient/1.0");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.Header("content-type"), "");
}

TEST_F(HttpClientTest, DeleteWithoutBodySendsAnEmptyObject) {
    ServeReply(HttpReply(204, ""));
    uint32_t status = 0;
    // A null body is allowed for DELETE and goes out as an empty object, whereas the POST call
    // refuses it.
    ASSERT_TRUE(http_delete_json(Url("/api/rooms/r1").c_str(), nullptr, &status, nullptr, 0));
    EXPECT_EQ(status, 204u);
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.Header("content-type"), "application/json");
}

TEST_F(HttpClientTest, PostWithoutBodyIsRefusedUnsent) {
    ServeReply(HttpReply(200, ""));
    // Still 7 afterwards means that the refused call did not write the status.
    uint32_t status = 7;
    EXPECT_FALSE(http_post_json(Url("/x").c_str(), nullptr, &status, nullptr, 0));
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(HttpClientTest, BodyIsCutAtCapacityMinusOne) {
    const size_t capacity = 1200;  // several 511-byte reads
    std::string payload;
    // The letters repeat every 26 bytes. A lost read of 511 bytes would shift the text by 511 % 26
    // = 17 letters, so the comparison notices it.
    for (size_t i = 0; i < capacity + 700; ++i) payload += static_cast<char>('a' + i % 26);
    size_t length = 0;
    // Captured by reference, so the one handler serves a new size each time the loop changes
    // length.
    Serve([&](const RecordedRequest&) { return HttpReply(200, payload.substr(0, length), "text/plain"); });
    // The sizes are 1198, 1199, 1200 and 1900. The first two arrive whole, the other two are cut
    // to 1199 characters, which leaves room for the terminating zero.
    for (size_t sent : {capacity - 2, capacity - 1, capacity, capacity + 700}) {
        SCOPED_TRACE(sent);
        length = sent;
        // The payload has lower-case letters only, so a Z can only be filler. The 8 extra bytes
        // lie beyond the capacity given to the call.
        std::vector<char> body(capacity + 8, 'Z');
        uint32_t status = 0;
        ASSERT_TRUE(http_get(Url("/page").c_str(), &status, body.data(), capacity));
        EXPECT_EQ(status, 200u);
        size_t expected = sent < capacity - 1 ? sent : capacity - 1;
        EXPECT_EQ(std::string(body.data()), payload.substr(0, expected));
        EXPECT_EQ(body[capacity], 'Z');  // nothing written past the capacity
    }
}

TEST_F(HttpClientTest, StatusIsReportedWhenTheBodyIsNotWanted) {
    ServeReply(HttpReply(201, R"({"id":"1"})"));
    uint32_t status = 0;
    // A null buffer with a capacity, as here, and a real buffer with capacity 0, as below, both
    // mean that the body is not wanted.
    EXPECT_TRUE(http_post_json(Url("/a").c_str(), "{}", &status, nullptr, 64));
    EXPECT_EQ(status, 201u);
    char body[8] = "keep";
    status = 0;
    EXPECT_TRUE(http_get(Url("/a").c_str(), &status, body, 0));
    EXPECT_EQ(status, 201u);
    EXPECT_STREQ(body, "keep");
    // The status may be left out too, which the binary download does not allow.
    EXPECT_TRUE(http_get(Url("/a").c_str(), nullptr, nullptr, 0));
}

TEST_F(HttpClientTest, TextBodyFailingMidwayKeepsWhatArrived) {
    ScriptedReply cut;
    // The header announces 1000 bytes, but only the 7 of "partial" follow before the connection
    // closes.
    cut.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\npartial";
    ServeReply(cut);
    uint32_t status = 0;
    char body[2048] = "old";
    ASSERT_TRUE(http_get(Url("/cut").c_str(), &status, body, sizeof(body)));
    EXPECT_EQ(status, 200u);
    // Asks whether "partial" begins with body: "" and "part" would pass, while the earlier "old"
    // would not, so the buffer must have been rewritten.
    EXPECT_EQ(std::string("partial").rfind(body, 0), 0u);  // a prefix of what was sent, maybe all of it
}

TEST_F(HttpClientTest, BinaryDownloadReadsTheWholeBody) {
    std::string image;
    for (int i = 0; i < 300000; ++i) image += static_cast<char>((i * 7919) & 0xFF);
    ServeReply(HttpReply(200, image, "image/png"));
    uint32_t status = 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(http_get_binary(Url("/api/spaces/s1/image").c_str(), &status, &data, &length));
    EXPECT_EQ(status, 200u);
    // An ASSERT, because memcmp over a different length could read past the end of one of the
    // buffers.
    ASSERT_EQ(length, image.size());
    EXPECT_EQ(memcmp(data, image.data(), length), 0);
    free(data);
}

TEST_F(HttpClientTest, BinaryDownloadOfAnEmptyBody) {
    ServeReply(HttpReply(200, "", "image/png"));
    uint32_t status = 0;
    // Any non-null pointer will do as a marker; it must not be freed. The check for null below
    // shows that the call replaced it.
    uint8_t* data = reinterpret_cast<uint8_t*>(&status);
    size_t length = 99;
    // An empty body is a success with null and 0, unlike a broken download, which returns false.
    ASSERT_TRUE(http_get_binary(Url("/img").c_str(), &status, &data, &length));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(HttpClientTest, BinaryDownloadFailingMidBodyReturnsNothing) {
    ScriptedReply cut;
    cut.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(5000, 'x');
    ServeReply(cut);
    uint32_t status = 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    // Only 5000 of the 100000 announced bytes arrive. A text body keeps such a part, but a binary
    // download fails as a whole and hands over no buffer to free.
    EXPECT_FALSE(http_get_binary(Url("/img").c_str(), &status, &data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(HttpClientTest, BinaryDownloadRefusesMissingArguments) {
    ServeReply(HttpReply(200, "x"));
    uint32_t status = 5;
    uint8_t* data = nullptr;
    size_t length = 3;
    // Each of these calls leaves out one argument: the length, the status, then the URL. The
    // values 5 and 3 must survive all of them.
    EXPECT_FALSE(http_get_binary(Url("/img").c_str(), &status, &data, nullptr));
    EXPECT_FALSE(http_get_binary(Url("/img").c_str(), nullptr, &data, &length));
    EXPECT_FALSE(http_get_binary(nullptr, &status, &data, &length));
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(HttpClientTest, UrlLimitsAreCheckedBeforeAnythingIsSent) {
    ServeReply(HttpReply(200, "ok"));
    const std::string base = Url("/");
    // total is the length of the whole URL and must not be below that of base, or the subtraction
    // wraps. With a base of 23 characters, 511 adds 488 times p.
    auto url_of_length = [&](size_t total) { return base + std::string(total - base.size(), 'p'); };
    uint32_t status = 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    // The longest URL is 511 characters for the text calls and 1023 for the binary download. One
    // character more fails, and the unchanged connection count shows that nothing was sent.
    EXPECT_TRUE(http_get(url_of_length(511).c_str(), &status, nullptr, 0));
    EXPECT_EQ(m_server.Connections(), 1);
    EXPECT_FALSE(http_get(url_of_length(512).c_str(), &status, nullptr, 0));
    EXPECT_FALSE(http_post_json(url_of_length(512).c_str(), "{}", &status, nullptr, 0));
    EXPECT_EQ(m_server.Connections(), 1);
    ASSERT_TRUE(http_get_binary(url_of_length(1023).c_str(), &status, &data, &length));
    free(data);
    EXPECT_EQ(m_server.Connections(), 2);
    EXPECT_FALSE(http_get_binary(url_of_length(1024).c_str(), &status, &data, &length));
    EXPECT_EQ(m_server.Connections(), 2);
}

TEST_F(HttpClientTest, UnusableUrlsFailUnsent) {
    ServeReply(HttpReply(200, "ok"));
    const std::string port = std::to_string(m_server.Port());
    const std::string long_host = "http://" + std::string(256, 'h') + ":" + port + "/";
    // In order: empty, no scheme, a scheme other than http, no host, a host of 256 characters, and
    // a byte that cannot occur in UTF-8. The ftp and last entries name the running server's port,
    // so a connection made by mistake would be counted.
    for (const std::string& url : {std::string(""), std::string("not a url"), "ftp://127.0.0.1:" + port + "/x",
                                   std::string("http:///x"), long_host, "http://127.0.0.1:" + port + "/\xFF"}) {
        SCOPED_TRACE(url);
        uint32_t status = 42;
        char body[8] = "keep";
        EXPECT_FALSE(http_get(url.c_str(), &status, body, sizeof(body)));
        EXPECT_EQ(status, 42u);
        EXPECT_STREQ(body, "keep");
    }
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(HttpClientTest, HttpsIsSpokenForAnHttpsUrl) {
    ServeReply(HttpReply(200, "plain"));
    uint32_t status = 0;
    char body[16] = "keep";
    const std::string url = "https://127.0.0.1:" + std::to_string(m_server.Port()) + "/x";
    EXPECT_FALSE(http_get(url.c_str(), &status, body, sizeof(body)));  // a plain server cannot answer a TLS hello
    EXPECT_STREQ(body, "keep");
    // Counts requests and not connections: the client may well connect for the TLS handshake, but
    // no HTTP request can come of it.
    EXPECT_EQ(m_server.Requests().size(), 0u);
}

TEST(HttpClient, RefusedConnectionFailsAndLeavesOutputsAlone) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    close(fd);  // bound, never listening: the port refuses
    uint32_t status = 42;
    char body[8] = "keep";
    EXPECT_FALSE(http_get(url.c_str(), &status, body, sizeof(body)));
    EXPECT_FALSE(http_post_json(url.c_str(), "{}", &status, body, sizeof(body)));
    EXPECT_EQ(status, 42u);
    EXPECT_STREQ(body, "keep");
}

// Restores the default time-outs after a test shortened them.
class HttpTimeoutTest : public HttpClientTest {
protected:
    // The time-outs outlive the fixture and would carry over to later tests. The first value
    // limits connecting, the second the wait for data.
    void TearDown() override { http_set_timeouts(10000, 30); }
};

TEST_F(HttpTimeoutTest, ServerThatNeverAnswersTimesOut) {
    ScriptedReply silence;
    silence.hang = true;
    ServeReply(silence);
    http_set_timeouts(10000, 1);
    uint32_t status = 0;
    char body[16];
    // The steady clock is not moved by changes to the system time, so the measured span is
    // reliable.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_get(Url("/slow").c_str(), &status, body, sizeof(body)));
    // Bounded by the I/O time-out, not by the server: a generous margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    m_server.Stop();
}

TEST_F(HttpTimeoutTest, ConnectThatNeverCompletesTimesOut) {
    // A listener whose accept queue is full drops further SYNs, so a connect hangs.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0 asks for the shortest queue, and since nothing here calls accept, it is never
    // emptied.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so connect returns at once even for the fillers that no longer fit;
        // otherwise the test itself would hang here. Their results are ignored because an
        // unfinished connect is expected.
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(filler);
    }
    // Only the connect limit is shortened and the other keeps its default, so an early end points
    // to the connect limit.
    http_set_timeouts(500, 30);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    uint32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_get(url.c_str(), &status, nullptr, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The fillers stay open until the measured call has returned, so the queue does not change
    // under it.
    for (int filler : fillers) close(filler);
    close(listener);
}

}  // namespace
