// Clients that attack the service: descriptor exhaustion, slow and idle
// connections, oversized bodies and messages, a reader that never reads,
// one address taking a shared limit, password guessing from one address and
// from crowds of them, crowds filling the password queue. Each attack is
// refused or survived, and a well-behaved client on another address is
// still served.
#include "poll_until.h"
#include "raw_client.h"
#include "service_client.h"

#include <glib.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine: the service's size says nothing there.
constexpr bool kMemoryJudged = false;
#else
// Switches just the size comparisons. The traffic and the other checks run in either build.
constexpr bool kMemoryJudged = true;
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot stretch or shrink the limits
// checked below.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Skips the negative entries that failed connects leave behind, and empties the list so that no
// descriptor is closed twice.
void CloseAll(std::vector<int>* fds) {
    for (int fd : *fds)
        if (fd >= 0) close(fd);
    fds->clear();
}

// Searches on from one character after each hit, so overlapping hits count too: "aa" occurs twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) count++;
    return count;
}

// Nothing is escaped, so neither value may contain a quote or a backslash.
std::string Credentials(const std::string& email, const std::string& password) {
    return "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}";
}

std::string AuthFrame(const TestUser& user) { return "{\"type\":\"auth\",\"sessionToken\":\"" + user.token + "\"}"; }

std::vector<std::string> Addresses(const std::string& prefix, int count) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= count; i++) addresses.push_back(prefix + std::to_string(i));
    return addresses;
}

// Clients on many addresses sending requests over and over on connections of
// their own, each waiting for its answer, until stopped; the statuses of the
// answers are counted. perSecond > 0 paces every connection.
class RequestFlood {
public:
    RequestFlood(const LocalService& service, const std::vector<std::string>& addresses, int connectionsPerAddress,
                 std::function<std::string()> request, double perSecond = 0)
        : service_(service), request_(std::move(request)), perSecond_(perSecond) {
        constexpr size_t kThreads = 8;
        std::vector<std::vector<std::string>> shares(kThreads);
        size_t next = 0;
        for (const std::string& address : addresses)
            for (int i = 0; i < connectionsPerAddress; i++) shares[next++ % kThreads].push_back(address);
        for (auto& share : shares)
            if (!share.empty()) threads_.emplace_back([this, share] { Run(share); });
    }
    ~RequestFlood() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }
    int Count(int status) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (int seen : statuses_) count += seen == status;
        return count;
    }

private:
    // Each connection sends its next request as soon as its answer is in.
    struct Client {
        std::string source;
        int fd = -1;
        std::string received;
        Clock::time_point nextSend;
    };
    void Run(const std::vector<std::string>& sources) {
        std::vector<Client> clients;
        for (const std::string& source : sources) clients.push_back({source, -1, "", Clock::now()});
        while (!stop_) {
            std::vector<pollfd> watches;
            for (Client& client : clients) {
                if (client.fd < 0 && Clock::now() >= client.nextSend) {
                    client.fd = ConnectTcp(service_, service_.httpPort, client.source);
                    client.received.clear();
                    if (client.fd >= 0 && !SendAll(client.fd, request_())) Drop(&client);
                }
                watches.push_back({client.fd, POLLIN, 0});
            }
            if (poll(watches.data(), watches.size(), 50) <= 0) continue;
            for (size_t i = 0; i < clients.size(); i++) {
                Client& client = clients[i];
                if (client.fd < 0 || !(watches[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    Drop(&client);
                    continue;
                }
                client.received.append(buffer, static_cast<size_t>(got));
                std::string answer;
                while (client.fd >= 0 && TakeHttpAnswer(&client.received, &answer)) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        statuses_.push_back(HttpStatusOf(answer));
                    }
                    // Paced clients, and answers that close, start over on a new connection.
                    if (perSecond_ > 0 || answer.find("\r\nConnection: close\r\n") != std::string::npos) Drop(&client);
                    else if (!SendAll(client.fd, request_())) Drop(&client);
                }
            }
        }
        for (Client& client : clients) Drop(&client);
    }
    void Drop(Client* client) {
        if (client->fd >= 0) close(client->fd);
        client->fd = -1;
        client->nextSend = Clock::now() + (perSecond_ > 0 ? std::chrono::microseconds(int64_t(1e6 / perSecond_))
                                                          : std::chrono::microseconds(0));
    }

    const LocalService& service_;
    std::function<std::string()> request_;
    double perSecond_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
    std::vector<std::thread> threads_;
};

std::string LoginRequest(const std::string& email, const std::string& password) {
    return HttpRequestText("POST", "/api/auth/login", Credentials(email, password));
}

// One service per test, started with the options the test needs.
class HostileTest : public ::testing::Test {
protected:
    // A failed assertion leaves this method but not the test that called it. The tests therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    void Start(const std::vector<std::string>& args) {
        LocalServiceOptions options;
        options.extraArgs = args;
        ASSERT_TRUE(LocalService_Start(&service_, options));
    }
    // Runs even when a test ends early at a failed assertion, so the service does not outlive it.
    void TearDown() override { LocalService_Stop(&service_); }
    std::string Log() const { return LocalService_ReadLog(service_); }
    LocalService service_;
};

/* --- Connections --- */

TEST(HostileConnections, AcceptingGoesOnAfterTheDescriptorsRanOut) {
    // Each row needs a service of its own with other options, so this test works without the
    // fixture and starts and stops them itself.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* logged;  // shows which path the service took
    } cases[] = {
        {"cap below the descriptor limit", {}, "accepting paused"},
        {"cap above the descriptor limit", {"--max-connections", "1000"}, "cannot accept connections"},
    };
    for (const Case& c : cases) {
        LocalService service;
        LocalServiceOptions options;
        // With 128 descriptors the service cannot accept all 200 connections. The rest still
        // connect, because the kernel completes them in the listen backlog.
        options.descriptorLimit = 128;
        options.extraArgs = c.args;
        ASSERT_TRUE(LocalService_Start(&service, options)) << c.name;
        std::vector<int> held;
        for (int i = 0; i < 200; i++) {
            // Odd numbers go to the HTTP port and even ones to the chat port, spread over four
            // addresses with 50 connections each. For i = 5 that is the HTTP port from 127.0.1.2.
            int port = i % 2 ? service.httpPort : service.wsPort;
            int fd = ConnectTcp(service, port, "127.0.1." + std::to_string(1 + i % 4));
            if (fd < 0) break;  // the backlog is full
            held.push_back(fd);
        }
        // Well above the limit of 128, so the descriptors have surely run short; the gap to 200
        // allows for a full backlog.
        EXPECT_GE(held.size(), 190u) << c.name;
        // The log line may be written after the last connect returns, so the log is read
        // repeatedly.
        EXPECT_TRUE(PollUntil([&] { return LocalService_ReadLog(service).find(c.logged) != std::string::npos; }, 5000, 20))
            << c.name << "\n" << LocalService_ReadLog(service);
        // The connections have to go before the sign-up below, which needs descriptors to be free
        // again.
        CloseAll(&held);
        // Whoever comes afterwards is served on both listeners.
        EXPECT_EQ(SignUp(service, "late@example.com").username, "late") << c.name;
        WsClient chat;
        EXPECT_TRUE(chat.Connect("ws://" + service.address + ":" + std::to_string(service.wsPort) + "/")) << c.name;
        LocalService_Stop(&service);
    }
}

TEST_F(HostileTest, SlowAndIdleConnectionsAreClosed) {
    // All three limits are one second, so the same time window fits every row, whichever limit
    // closes the connection.
    ASSERT_NO_FATAL_FAILURE(Start({"--header-timeout", "1", "--idle-timeout", "1", "--body-timeout", "1"}));
    struct Case {
        const char* name;
        std::string sent;
        bool trickle;      // a header line every 200 ms while waiting
        bool answerFirst;  // a whole request first, answered on a kept-alive connection
        int status;        // of the closing answer; 0: closed without one
    } cases[] = {
        {"nothing sent", "", false, false, 0},
        {"head never finished", "GET /api/spaces HTTP/1.1\r\nHost: x\r\n", false, false, 408},
        {"head trickled", "GET /api/spaces HTTP/1.1\r\n", true, false, 408},
        {"body never sent", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"email\":", false,
         false, 408},
        {"idle after an answer", "GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n", false, true, 0},
    };
    for (const Case& c : cases) {
        int fd = ConnectTcp(service_, service_.httpPort);
        ASSERT_GE(fd, 0);
        Clock::time_point start = Clock::now();
        SendAll(fd, c.sent);
        if (c.answerFirst) {
            // This answer has to be read here. Left unread, its 404 would end up in the bytes
            // judged below, where the row expects a close without any answer.
            EXPECT_EQ(HttpStatusOf(ReadHttpAnswer(fd, 2000)), 404) << c.name;
        }
        std::string received;
        bool closed = false;
        // Gives up after five seconds, so a connection that is never closed fails the test instead
        // of hanging it.
        while (!closed && SecondsSince(start) < 5) {
            // Adds a header line about every 200 ms. If each line restarted the time limit, the
            // head would never be overdue and the connection would still be open after five
            // seconds.
            if (c.trickle) SendAll(fd, "X-Pad: 1\r\n");
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, 200) <= 0) continue;
            char buffer[4096];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed.
            if (got <= 0) closed = true;
            else received.append(buffer, static_cast<size_t>(got));
        }
        double elapsed = SecondsSince(start);
        close(fd);
        EXPECT_TRUE(closed) << c.name;
        EXPECT_EQ(HttpStatusOf(received), c.status) << c.name << ": " << received;
        // A close well before one second would mean that something other than the time limit ended
        // the connection.
        EXPECT_GT(elapsed, 0.9) << c.name;
        EXPECT_LT(elapsed, 3.5) << c.name;
    }
    EXPECT_EQ(SignUp(service_, "patient@example.com").username, "patient");
}

TEST_F(HostileTest, OversizedBodyIsRefusedFromItsHeadAndNeverKept) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    struct Case {
        const char* path;
        const char* length;
    } cases[] = {{"/api/auth/login", "1000000000"}, {"/api/spaces", "9000000"}};
    for (const Case& c : cases) {
        int fd = ConnectTcp(service_, service_.httpPort);
        ASSERT_GE(fd, 0);
        // The head goes out without a single body byte, so the refusal can rest only on the
        // announced length.
        SendAll(fd, std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + c.length + "\r\n\r\n");
        std::string answer = ReadHttpAnswer(fd, 2000);
        close(fd);
        EXPECT_EQ(HttpStatusOf(answer), 413) << c.path << ": " << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(JsonAt(HttpBodyOf(answer), "error"), "The request body is too large.");
    }
    // A client that sends the body anyway: it is dropped, not kept, and the connection ends.
    long before = ServiceRssKiB(service_);
    int fd = ConnectTcp(service_, service_.httpPort);
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
    // Sent in pieces of 1 MiB up to 64 MiB, far less than the length announced. Sending fails once
    // the service has ended the connection, which stops the loop early.
    const std::string chunk(1 << 20, 'x');
    size_t sent = 0;
    while (sent < (64u << 20) && SendAll(fd, chunk)) sent += chunk.size();
    close(fd);
    // Reaching the full 64 MiB would mean that the service went on taking the body to the end of
    // the loop.
    EXPECT_LT(sent, 64u << 20);
    if (kMemoryJudged) {
        // Allows 8 MiB of growth, so a body collected in memory would stand out.
        EXPECT_LT(ServiceRssKiB(service_) - before, 8 * 1024);
    }
    EXPECT_EQ(SignUp(service_, "after@example.com").username, "after");
}

// Sends as much of text as the socket takes now; false when the connection broke.
bool SendSome(int fd, const std::string& text, size_t* sent) {
    while (*sent < text.size()) {
        ssize_t got = send(fd, text.data() + *sent, std::min<size_t>(text.size() - *sent, 256 * 1024),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got > 0) {
            *sent += static_cast<size_t>(got);
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

std::string SpaceBody(const std::string& token, size_t imageBytes) {
    std::string image = "\x89PNG\r\n\x1a\n" + std::string(imageBytes - 8, 'p');
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(image.data()), image.size());
    std::string body = "{" + (token.empty() ? "" : "\"sessionToken\":\"" + token + "\",") +
                       "\"name\":\"Flood\",\"description\":\"\",\"imageBase64\":\"" + base64 +
                       "\",\"imageMimeType\":\"image/png\"}";
    g_free(base64);
    return body;
}

std::string PostHead(const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

TEST_F(HostileTest, BodiesWithoutAValidSessionHoldOnlyABoundedShareOfMemory) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    TestUser user = SignUp(service_, "painter@example.com");
    // 64 space creations with 5 MB images and no session token, from one address.
    const std::string body = SpaceBody("", 5000000);
    long before = ServiceRssKiB(service_);
    std::vector<int> fds;
    for (int i = 0; i < 64; i++) {
        fds.push_back(ConnectTcp(service_, service_.httpPort, "127.0.15.1"));
        ASSERT_TRUE(SendAll(fds.back(), PostHead("/api/spaces", body.size()))) << i;
    }
    // Beyond the address's share they are refused from their heads; the others are read.
    std::vector<int> admitted;
    int refused = 0;
    for (int fd : fds) {
        std::string answer = ReadHttpAnswer(fd, 300);
        if (answer.empty()) admitted.push_back(fd);
        else refused += HttpStatusOf(answer) == 429;
    }
    EXPECT_LE(admitted.size(), 3u);
    EXPECT_EQ(refused + static_cast<int>(admitted.size()), 64);
    // Half of each admitted body: the share is held while a user elsewhere creates a space with its image.
    std::vector<size_t> sent(admitted.size(), 0);
    long most = before;
    const std::string half = body.substr(0, body.size() / 2);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < admitted.size(); i++) {
            if (sent[i] < half.size() && SendSome(admitted[i], half, &sent[i])) more = more || sent[i] < half.size();
        }
        most = std::max(most, ServiceRssKiB(service_));
    }
    HttpAnswer created = Http(service_, "POST", "/api/spaces", SpaceBody(user.token, 5000000));
    EXPECT_EQ(created.status, 201) << created.body;
    for (size_t i = 0; i < admitted.size(); i++) {
        ASSERT_TRUE(SendAll(admitted[i], body.substr(half.size())));
        EXPECT_EQ(HttpStatusOf(ReadHttpAnswer(admitted[i], 10000)), 401);
        most = std::max(most, ServiceRssKiB(service_));
    }
    CloseAll(&fds);
    std::printf("service grew by %ld KiB for 64 bodies of %zu bytes\n", most - before, body.size());
    if (kMemoryJudged) {
        EXPECT_LT(most - before, 96 * 1024) << "KiB";
    }
    // Two from each of six addresses: the total budget holds ten of these bodies.
    int busy = 0;
    for (const std::string& address : Addresses("127.0.16.", 6)) {
        for (int i = 0; i < 2; i++) {
            fds.push_back(ConnectTcp(service_, service_.httpPort, address));
            SendAll(fds.back(), PostHead("/api/spaces", body.size()));
            busy += HttpStatusOf(ReadHttpAnswer(fds.back(), 300)) == 503;
        }
    }
    EXPECT_EQ(busy, 2);
    CloseAll(&fds);
}

TEST_F(HostileTest, ASpaceImageUnderABadSessionTokenIsRefusedAfterItsFirstPart) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const std::string forged(64, 'a');
    struct Case {
        const char* name;
        std::string path;
        std::string body;
    } cases[] = {
        {"token leading the body", "/api/spaces", SpaceBody(forged, 5000000)},
        {"token in the query", "/api/spaces?sessionToken=" + forged, SpaceBody("", 5000000)},
        {"token leading a chunked body", "/api/spaces", SpaceBody(forged, 5000000)},
    };
    for (const Case& c : cases) {
        int fd = ConnectTcp(service_, service_.httpPort);
        ASSERT_GE(fd, 0);
        bool chunked = std::string(c.name).find("chunked") != std::string::npos;
        std::string start = chunked ? "POST /api/spaces HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "1000\r\n" + c.body.substr(0, 4096) + "\r\n"
                                    : PostHead(c.path, c.body.size()) + c.body.substr(0, 4096);
        ASSERT_TRUE(SendAll(fd, start));
        std::string answer = ReadHttpAnswer(fd, 2000);
        close(fd);
        EXPECT_EQ(HttpStatusOf(answer), 401) << c.name << ": " << answer;
        EXPECT_EQ(JsonAt(HttpBodyOf(answer), "error"), "Invalid or expired session. Please sign in again.") << c.name;
    }
}

/* --- Chat sockets --- */

TEST_F(HostileTest, FragmentsOfOneMessageCountTogether) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    struct Case {
        size_t fragmentBytes;
        int fragments;
        bool fits;  // under the 64 KiB of one message
    } cases[] = {{10000, 3, true}, {30000, 3, false}, {1000, 80, false}};
    // In the refused rows no single fragment is over the limit, but their sum is: 3 x 30000 =
    // 90000 and 80 x 1000 = 80000 bytes against 65536. The first row stays under it with 30000.
    for (const Case& c : cases) {
        RawWsClient ws;
        ASSERT_TRUE(ws.Connect(service_, service_.wsPort));
        std::string message = "{\"type\":\"ping\",\"pad\":\"";
        // The 2 leaves room for the closing quote and brace, so the message is exactly
        // fragmentBytes x fragments long and splits into equal pieces.
        message += std::string(c.fragmentBytes * c.fragments - message.size() - 2, 'a') + "\"}";
        for (int i = 0; i < c.fragments; i++) {
            bool last = i == c.fragments - 1;
            // The first frame carries the text opcode 0x1 and later ones the continuation opcode
            // 0x0; the final flag is set on the last one alone.
            ws.SendFrame(last, i == 0 ? 0x1 : 0x0, message.substr(i * c.fragmentBytes, c.fragmentBytes));
        }
        // The fitting message must be answered as a whole ping. The others must end with close
        // code 1009, which WebSocket defines as message too big.
        if (c.fits) EXPECT_FALSE(ws.WaitForType("pong").empty()) << c.fragmentBytes;
        else EXPECT_EQ(ws.WaitCloseCode(3000), 1009) << c.fragmentBytes << " x " << c.fragments;
    }
}

TEST_F(HostileTest, ReaderThatNeverReadsIsDroppedBeforeItGrowsTheService) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    TestUser user = SignUp(service_, "reader@example.com");
    std::string spaceId = CreateSpace(service_, user, "Backlog");
    WsClient writer;
    ASSERT_TRUE(writer.Connect("ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"));
    ASSERT_TRUE(writer.AuthAndJoin(user.token, spaceId));
    // Stores 30 x 3000 = 90000 characters, so that a short request can call up a large answer.
    // Waiting for each echo makes sure the message is in and keeps the writer's own socket
    // drained.
    for (int i = 0; i < 30; i++) {
        writer.Send(SessionMessage("message:send", spaceId, user.token, ",\"text\":\"" + std::string(3000, 'h') + "\""));
        ASSERT_FALSE(writer.WaitFor("message:new").empty());
    }

    RawWsClient reader;
    ASSERT_TRUE(reader.Connect(service_, service_.wsPort));
    // A small receive buffer fills quickly, so the unread pages pile up on the service's side
    // instead of in the reader's kernel.
    int small = 4096;
    setsockopt(reader.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    reader.SendText(AuthFrame(user));
    // The last thing this client reads. From here on it only sends.
    ASSERT_FALSE(reader.WaitForType("auth:ok").empty());
    long before = ServiceRssKiB(service_);
    long most = before;
    // About 3 MB of history pages a second asked for, none of them read.
    const std::string ask = SessionMessage("messages:history", spaceId, user.token, ",\"limit\":100");
    Clock::time_point start = Clock::now();
    bool dropped = false;
    while (!dropped && SecondsSince(start) < 20) {
        // A failed send is how the client learns that the service has dropped it.
        dropped = !reader.SendText(ask);
        // The peak is what counts, since the memory may be released again once the reader is gone.
        most = std::max(most, ServiceRssKiB(service_));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(dropped);
    if (kMemoryJudged) {
        EXPECT_LT(most - before, 24 * 1024) << "KiB";
    }
    // The log must name the cause, so a connection lost for another reason does not pass.
    EXPECT_TRUE(PollUntil([&] { return Log().find("stopped reading") != std::string::npos; }, 2000, 20));
    writer.Send(SessionMessage("message:send", spaceId, user.token, ",\"text\":\"still served\""));
    // The 30 earlier echoes were all taken in above, so the next message:new has to be this one.
    EXPECT_EQ(JsonAt(writer.WaitFor("message:new"), "text"), "still served");
}

/* --- One address against the shared limits --- */

TEST_F(HostileTest, OneAddressCannotHoldEveryConnection) {
    // A long header timeout keeps the silent connections open, so that the address limit alone
    // decides what happens to the extra one.
    ASSERT_NO_FATAL_FAILURE(Start({"--header-timeout", "30"}));
    std::vector<int> held;
    for (int i = 0; i < 64; i++) held.push_back(ConnectTcp(service_, service_.httpPort, "127.0.0.2"));
    // The 65th connection from this address. The connect itself succeeds in the kernel, so the
    // refusal shows as a close right afterwards.
    int extra = ConnectTcp(service_, service_.httpPort, "127.0.0.2");
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(WaitPeerClosed(extra, 2000));
    close(extra);
    EXPECT_EQ(SignUp(service_, "other@example.com").username, "other");
    CloseAll(&held);
    // The address is served again once it lets go.
    EXPECT_TRUE(PollUntil(
        [&] {
            // Tried with a new connection each time, because the service may need a moment to
            // notice that the old ones were closed. The 404 is enough to show that the request was
            // served.
            int fd = ConnectTcp(service_, service_.httpPort, "127.0.0.2");
            SendAll(fd, HttpRequestText("GET", "/api/nothing", ""));
            bool answered = HttpStatusOf(ReadHttpAnswer(fd, 1000)) == 404;
            close(fd);
            return answered;
        },
        3000, 50));
}

TEST_F(HostileTest, OneAddressCannotHoldEveryChatSocket) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    TestUser attacker = SignUp(service_, "attacker@example.com");
    TestUser user = SignUp(service_, "user@example.com");
    std::string spaceId = CreateSpace(service_, user, "Open");
    // The share is 8 sockets without a sign-in and 32 with one. Each row has its own source
    // address, so the sockets of one do not count against the other.
    struct Case {
        const char* source;
        bool signIn;  // each socket authenticates before the next is opened
        int allowed;
    } cases[] = {{"127.0.0.3", false, 8}, {"127.0.0.4", true, 32}};
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<RawWsClient>> sockets;
        for (int i = 0; i < c.allowed; i++) {
            auto ws = std::make_unique<RawWsClient>();
            ASSERT_TRUE(ws->Connect(service_, service_.wsPort, "/", c.source)) << c.source << " " << i;
            if (c.signIn) {
                ws->SendText(AuthFrame(attacker));
                // Waiting here keeps at most one socket of this address unauthenticated at a time,
                // which is how the row gets past the smaller share of 8.
                ASSERT_FALSE(ws->WaitForType("auth:ok").empty()) << i;
            }
            sockets.push_back(std::move(ws));
        }
        RawWsClient refused;
        // The connection and its handshake still succeed; the refusal follows as close code 1013,
        // try again later.
        ASSERT_TRUE(refused.Connect(service_, service_.wsPort, "/", c.source));
        EXPECT_EQ(refused.WaitCloseCode(2000), 1013) << c.source;
        WsClient other;
        ASSERT_TRUE(other.Connect("ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"));
        EXPECT_TRUE(other.AuthAndJoin(user.token, spaceId)) << c.source;
    }
}

TEST_F(HostileTest, ACrowdOfSocketsThatNeverSignInCannotKeepSignedInUsersOut) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    TestUser user = SignUp(service_, "member@example.com");
    std::string spaceId = CreateSpace(service_, user, "Open");
    // 8 sockets (the share of one address) from each of 128 addresses, none signing in.
    std::vector<std::unique_ptr<RawWsClient>> crowd;
    for (int i = 0; i < 1024; i++) {
        auto ws = std::make_unique<RawWsClient>();
        ASSERT_TRUE(ws->Connect(service_, service_.wsPort, "/", "127.0.14." + std::to_string(1 + i / 8))) << i;
        crowd.push_back(std::move(ws));
    }
    for (int attempt = 0; attempt < 3; attempt++) {
        WsClient member;
        ASSERT_TRUE(member.Connect("ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"));
        EXPECT_TRUE(member.AuthAndJoin(user.token, spaceId)) << attempt;
    }
    // Of the crowd, only the newest few hundred are still open: the others were told to try again later.
    std::vector<pollfd> watches;
    for (auto& ws : crowd) watches.push_back({ws->Fd(), POLLIN, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    poll(watches.data(), watches.size(), 0);
    size_t told = 0;
    for (const pollfd& watch : watches) told += (watch.revents & (POLLIN | POLLHUP)) != 0;
    EXPECT_GE(told, 1024u - 256u);
    EXPECT_EQ(crowd.front()->WaitCloseCode(1000), 1013);
}

TEST_F(HostileTest, PasswordGuessingFromOneAddressLeavesSignInsToOthers) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SignUp(service_, "victim@example.com");
    SignUp(service_, "real@example.com");
    // Remembers where the log stands, so that the sign-ups above are left out of the count at the
    // end.
    size_t logStart = Log().size();
    std::atomic<int> refused{0}, checked{0};
    // Floods the service while the main thread signs in as someone else. It just counts the
    // answers; the expectations are checked after it has finished.
    std::thread flood([&] {
        // 60 connections (within the address's share), eight rounds of a wrong guess on each.
        std::vector<int> fds;
        for (int i = 0; i < 60; i++) fds.push_back(ConnectTcp(service_, service_.httpPort, "127.0.0.5"));
        std::string guess = HttpRequestText("POST", "/api/auth/login", Credentials("victim@example.com", "Wrong-Guess-123!"));
        for (int round = 0; round < 8; round++) {
            // All 60 guesses of a round are sent before any answer is read, so they are pending at
            // the service together.
            for (int fd : fds) SendAll(fd, guess);
            for (int fd : fds) {
                int status = HttpStatusOf(ReadHttpAnswer(fd, 10000));
                // An answer that is neither 429 nor 401, or none at all, is counted nowhere and
                // makes the total fall short of 480.
                if (status == 429) refused++;
                if (status == 401) checked++;
            }
        }
        CloseAll(&fds);
    });
    int served = 0;
    for (int i = 0; i < 20; i++)
        served += Http(service_, "POST", "/api/auth/login", Credentials("real@example.com", kTestPassword)).status == 200;
    // The counters are final only after the join, and a thread still running at the end of the
    // test would terminate the program.
    flood.join();
    EXPECT_EQ(served, 20);
    // 60 connections x 8 rounds: each guess got one of the two answers.
    EXPECT_EQ(refused + checked, 480);
    // At most 20 guesses may reach the password check and get a 401, so at least 460 are turned
    // away with 429.
    EXPECT_LE(checked, 20);
    std::string log = Log().substr(logStart);
    // Fewer mentions than guesses: the refusals must not each leave a line, or a flood would fill
    // the log as well.
    EXPECT_LT(CountOf(log, "127.0.0.5"), 200u) << "log lines for 480 guesses";
}

TEST_F(HostileTest, AnAccountUnderGuessingIsThrottledWithAClearError) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SignUp(service_, "target@example.com");
    // Ten wrong passwords are still answered normally; the eleventh attempt below is refused
    // although its password is right.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(Http(service_, "POST", "/api/auth/login", Credentials("target@example.com", "Wrong-Guess-123!")).status,
                  401);
    HttpAnswer throttled = Http(service_, "POST", "/api/auth/login", Credentials("target@example.com", kTestPassword));
    EXPECT_EQ(throttled.status, 429);
    // rfind from position 0 with a result of 0 tests that the text starts with these words. The
    // waiting time after them varies and is not compared.
    EXPECT_EQ(JsonAt(throttled.body, "error").rfind("Too many failed sign-in attempts. Try again in ", 0), 0u)
        << throttled.body;
    // Other accounts, from the same address too, still sign in.
    SignUp(service_, "someone@example.com");
    // Succeeds from the address that made the ten wrong guesses, so the throttle above belongs to
    // the account and not to the address.
    EXPECT_EQ(Http(service_, "POST", "/api/auth/login", Credentials("someone@example.com", kTestPassword)).status, 200);
}

TEST_F(HostileTest, GuessesFromACrowdOfAddressesAreCountedAsTheyStart) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SignUp(service_, "crowded@example.com");
    Clock::time_point start = Clock::now();
    RequestFlood flood(service_, Addresses("127.0.10.", 199), 1,
                       [] { return LoginRequest("crowded@example.com", "Wrong-Guess-123!"); });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    flood.Stop();
    // The account's burst of ten, then four a minute, however many run at once.
    double minutes = SecondsSince(start) / 60;
    EXPECT_LE(flood.Count(401), static_cast<int>(10 + 4 * minutes) + 1);
    EXPECT_GE(flood.Count(401), 10);
    EXPECT_GT(flood.Count(429), 199);
}

TEST_F(HostileTest, AnOwnerAtAnAddressItSignedInFromIsNotShutOutByAGuesser) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SignUp(service_, "owner@example.com");
    const std::string credentials = Credentials("owner@example.com", kTestPassword);
    ASSERT_EQ(Http(service_, "POST", "/api/auth/login", credentials).status, 200);
    // About 20 guesses a second from one other address.
    RequestFlood guesser(service_, {"127.0.11.2"}, 1, [] { return LoginRequest("owner@example.com", "Wrong-Guess-123!"); },
                         20);
    int served = 0;
    for (int i = 0; i < 12; i++) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        served += Http(service_, "POST", "/api/auth/login", credentials).status == 200;
    }
    guesser.Stop();
    EXPECT_EQ(served, 12);
    EXPECT_GT(guesser.Count(429), 100) << "the guesser was slowed down";
    EXPECT_LE(guesser.Count(401), 20);
}

/* --- Sessions --- */

// Runs SQL on the stopped service's database, as an older version or the
// passing of time would have left it.
void EditDatabase(const LocalService& service, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service.dataDir + "/velto.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string DaysAgo(int days, const char* column) {
    std::string seconds = std::to_string(static_cast<int64_t>(time(nullptr)) - int64_t{days} * 86400);
    return std::string(column) == "created_at" ? "strftime('%Y-%m-%dT%H:%M:%S.000Z', " + seconds + ", 'unixepoch')"
                                               : seconds;
}

TEST_F(HostileTest, SessionsEndAfterThirtyDaysWithoutUse) {
    struct Case {
        const char* name;
        bool olderDatabase;  // sessions from before they kept their last use: their start counts
        int daysUnused;
        int status;
    } cases[] = {
        {"used 29 days ago", false, 29, 200},
        {"used 31 days ago", false, 31, 401},
        {"older database, opened 29 days ago", true, 29, 200},
        {"older database, opened 31 days ago", true, 31, 401},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start({}));
        TestUser user = SignUp(service_, "sleeper@example.com");
        ASSERT_EQ(HttpGet(service_, "/api/spaces", user.token).status, 200);
        LocalService_Stop(&service_);
        std::string sql = c.olderDatabase
                              ? "DROP INDEX sessions_by_user; ALTER TABLE sessions DROP COLUMN last_used_at; "
                                "UPDATE sessions SET created_at = " + DaysAgo(c.daysUnused, "created_at") + ";"
                              : "UPDATE sessions SET last_used_at = " + DaysAgo(c.daysUnused, "last_used_at") + ";";
        ASSERT_NO_FATAL_FAILURE(EditDatabase(service_, sql));
        ASSERT_TRUE(LocalService_Restart(&service_)) << c.name;
        EXPECT_EQ(HttpGet(service_, "/api/spaces", user.token).status, c.status) << c.name;
        // Whatever became of the old session, signing in again works.
        EXPECT_EQ(Http(service_, "POST", "/api/auth/login", Credentials("sleeper@example.com", kTestPassword)).status, 200)
            << c.name;
        LocalService_Stop(&service_);
        service_ = LocalService{};
    }
}

TEST_F(HostileTest, SigningInAgainAndAgainKeepsOnlyTheNewestSessions) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    SignUp(service_, "again@example.com");
    std::vector<std::string> tokens;
    for (int i = 0; i < 30; i++) {
        HttpAnswer answer = Http(service_, "POST", "/api/auth/login", Credentials("again@example.com", kTestPassword));
        ASSERT_EQ(answer.status, 200) << i;
        tokens.push_back(JsonAt(answer.body, "sessionToken"));
    }
    for (size_t i = 0; i < tokens.size(); i++)
        EXPECT_EQ(HttpGet(service_, "/api/spaces", tokens[i]).status, i < 10 ? 401 : 200) << "sign-in " << i;
    LocalService_Stop(&service_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service_.dataDir + "/velto.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 20) << "session rows kept";
    sqlite3_finalize(count);
    sqlite3_close(db);
}

TEST(HostilePasswordQueue, CrowdsOfSignInsCannotFillThePasswordQueue) {
    // The real hashing cost: the queue fills only when checks take their time.
    LocalService service;
    LocalServiceOptions options;
    options.fastKdf = false;
    ASSERT_TRUE(LocalService_Start(&service, options));
    SignUp(service, "crowd@example.com");
    SignUp(service, "real@example.com");
    std::atomic<int> guess{0};
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        int connectionsPerAddress;
        std::function<std::string()> request;
    } cases[] = {
        {"16 addresses x 4 right-password sign-ins", Addresses("127.0.12.", 16), 4,
         [] { return LoginRequest("crowd@example.com", kTestPassword); }},
        {"150 addresses guessing accounts that do not exist", Addresses("127.0.13.", 150), 1,
         [&guess] { return LoginRequest("nobody" + std::to_string(guess++) + "@example.com", "Wrong-Guess-123!"); }},
    };
    for (const Case& c : cases) {
        RequestFlood flood(service, c.addresses, c.connectionsPerAddress, c.request);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int served = 0;
        for (int i = 0; i < 10; i++)
            served += Http(service, "POST", "/api/auth/login", Credentials("real@example.com", kTestPassword)).status == 200;
        flood.Stop();
        EXPECT_GE(served, 9) << c.name;
        EXPECT_GT(flood.Count(200) + flood.Count(401) + flood.Count(503) + flood.Count(429), 10) << c.name << ": no crowd";
    }
    LocalService_Stop(&service);
}

}  // namespace
