// Several instances over one PostgreSQL database: accounts, sessions and
// spaces seen on each, chat fanned out between them in order and once per
// socket, an instance killed mid-stream, the start-up errors of a bad
// database, and a database that goes away for a while.
#include "postgres_server.h"
#include "service_client.h"

#include <glib.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs services over one PostgreSQL database and checks that what is done through one shows on the
// other. Six of the tests begin with StartBothWithSpace, and the chat tests put their sockets into
// the space with JoinChat. Both helpers use fatal asserts, which leave only the helper, so callers
// wrap them in ASSERT_NO_FATAL_FAILURE to end the test too. Chat is judged by the message:new
// frames, whose ids give order and duplicates. The two tests of a bad or lost database start their
// services themselves.
std::string WsUrlOf(const LocalService& service) {
    return "ws://" + service.address + ":" + std::to_string(service.wsPort) + "/";
}

// Made for the last argument of SessionMessage, hence the leading comma: "a0" gives ,"text":"a0".
// The text is not escaped.
std::string TextBody(const std::string& text) { return ",\"text\":\"" + text + "\""; }

// The message numbers of the message:new frames among frames.
std::vector<long long> MessageIds(const std::vector<std::string>& frames, std::vector<std::string>* texts = nullptr) {
    std::vector<long long> ids;
    for (const std::string& frame : frames) {
        if (JsonAt(frame, "type") != "message:new") continue;
        // Ids and texts are added together, so the same index in both lists means the same
        // message.
        ids.push_back(atoll(JsonAt(frame, "id").c_str()));
        if (texts) texts->push_back(JsonAt(frame, "text"));
    }
    return ids;
}

// Frames until count message:new frames have come, or the time is up.
std::vector<std::string> CollectMessages(WsClient& client, size_t count, int timeoutMs) {
    std::vector<std::string> frames;
    gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000LL;
    // Reads in slices of 20 ms, so it ends soon after the last expected message. The result can
    // hold fewer messages than count after a timeout, or more if extras came, and callers have to
    // compare the number.
    while (MessageIds(frames).size() < count && g_get_monotonic_time() < deadline) {
        for (std::string& frame : client.Drain(20)) frames.push_back(std::move(frame));
    }
    // Anything extra (a duplicate) would come right behind.
    for (std::string& frame : client.Drain(200)) frames.push_back(std::move(frame));
    return frames;
}

// SIGKILL cannot be caught, so the service gets no chance to finish or save anything. waitpid
// returns once the process is gone and leaves no zombie, and the pid of -1 marks the instance as
// not running.
void KillHard(LocalService* service) {
    kill(service->pid, SIGKILL);
    waitpid(service->pid, nullptr, 0);
    service->pid = -1;
}

// SetUp makes only a fresh database and starts no service. Every service started with options_
// gets the same database address, which is what makes the two instances share a store.
class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The macro returns from SetUp, and GoogleTest then does not run the test body.
        if (!PostgresServer_Available(&why)) GTEST_SKIP() << why;
        options_.databaseUrl = PostgresServer_NewDatabase();
        ASSERT_FALSE(options_.databaseUrl.empty()) << "the test's PostgreSQL server did not start";
    }
    void TearDown() override {
        LocalService_Stop(&a_);
        LocalService_Stop(&b_);
    }
    // Both instances, and a space made on A by its admin, with a member who
    // joined by code on B.
    void StartBothWithSpace() {
        // A starts first and so meets the empty database; B then finds the schema in place, which
        // the first test checks in B's log.
        ASSERT_TRUE(LocalService_Start(&a_, options_));
        ASSERT_TRUE(LocalService_Start(&b_, options_));
        // Different addresses make sure that a request meant for one instance cannot reach the
        // other.
        ASSERT_NE(a_.address, b_.address);
        admin_ = SignUp(a_, "admin@example.com");
        member_ = SignUp(b_, "member@example.com");
        spaceId_ = CreateSpace(a_, admin_, "Shared");
        // The admin signed up on A, so reading the code on B already needs the session and the
        // space to be visible there.
        JoinByCode(b_, member_, InviteCodeOf(b_, admin_, spaceId_));
    }
    // A chat socket of the user on the instance, in the space's chat.
    static void JoinChat(WsClient& client, const LocalService& service, const TestUser& user,
                         const std::string& spaceId) {
        ASSERT_TRUE(client.Connect(WsUrlOf(service)));
        ASSERT_TRUE(client.AuthAndJoin(user.token, spaceId));
    }
    LocalServiceOptions options_;
    LocalService a_, b_;
    TestUser admin_, member_;
    std::string spaceId_;
};

TEST_F(SharedStoreTest, AccountsSessionsAndSpacesAreTheSameOnEveryInstance) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    // Signed in on A, valid on B; signed out on B, gone on A.
    EXPECT_EQ(Http(b_, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + admin_.token + "\"}").status, 200);
    std::string list = HttpGet(b_, "/api/spaces", admin_.token).body;
    ASSERT_EQ(JsonLength(list, ""), 1);
    EXPECT_EQ(JsonAt(list, "0.id"), spaceId_);
    EXPECT_EQ(JsonLength(HttpGet(a_, "/api/spaces/" + spaceId_ + "/members", admin_.token).body, ""), 2);
    // An invitation made on B is pending for its invitee on A.
    TestUser guest = SignUp(a_, "guest@example.com");
    ASSERT_EQ(Http(b_, "POST", "/api/spaces/" + spaceId_ + "/invitations",
                   "{\"sessionToken\":\"" + admin_.token + "\",\"email\":\"guest@example.com\"}")
                  .status,
              201);
    // The space is in the guest's list before the guest has joined, marked as pending.
    EXPECT_EQ(JsonAt(HttpGet(a_, "/api/spaces", guest.token).body, "0.invitationStatus"), "pending");
    // A second instance that starts over the same database finds its schema in place.
    EXPECT_EQ(LocalService_ReadLog(b_).find("migrated"), std::string::npos);

    // The member signed up on B and signs out there; A must refuse the token from then on.
    ASSERT_EQ(Http(b_, "POST", "/api/auth/logout", "{\"sessionToken\":\"" + member_.token + "\"}").status, 200);
    EXPECT_EQ(Http(a_, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + member_.token + "\"}").status,
              401);
}

TEST_F(SharedStoreTest, MessagesReachTheOtherInstanceOnceAndInOrder) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    WsClient onA, onB, alsoOnB;
    ASSERT_NO_FATAL_FAILURE(JoinChat(onA, a_, admin_, spaceId_));
    ASSERT_NO_FATAL_FAILURE(JoinChat(onB, b_, member_, spaceId_));
    ASSERT_NO_FATAL_FAILURE(JoinChat(alsoOnB, b_, admin_, spaceId_));
    // Both instances write into the space at once.
    const int kEach = 25;
    // The texts run from a0 to a24 on A and from b0 to b24 on B, 50 in all. Each of the three
    // sockets has to receive all 50, the sender's own included.
    for (int i = 0; i < kEach; i++) {
        onA.Send(SessionMessage("message:send", spaceId_, admin_.token, TextBody("a" + std::to_string(i))));
        onB.Send(SessionMessage("message:send", spaceId_, member_.token, TextBody("b" + std::to_string(i))));
    }
    std::vector<std::vector<long long>> seen;
    for (WsClient* client : {&onA, &onB, &alsoOnB}) {
        std::vector<std::string> texts;
        std::vector<long long> ids = MessageIds(CollectMessages(*client, 2 * kEach, 10000), &texts);
        // Fewer than 50 ids would be a loss, more a duplicate. The assert is fatal, so the lists
        // compared below are complete.
        ASSERT_EQ(ids.size(), 2u * kEach) << "each socket gets every message exactly once";
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // is_sorted accepts equal neighbours, so the set is needed to show that no id came twice.
        EXPECT_EQ(std::set<long long>(ids.begin(), ids.end()).size(), ids.size());
        seen.push_back(ids);
    }
    // Not just the same messages but the same order on every socket, whichever instance it is
    // connected to.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
    // The history on either instance is the same order.
    onB.Send(SessionMessage("messages:history", spaceId_, member_.token, ",\"limit\":100"));
    std::string history = onB.WaitFor("messages:history");
    // The limit of 100 is above the 50 messages sent, so the history is whole. It starts with the
    // oldest, whose id is the first one seen live.
    ASSERT_EQ(JsonLength(history, "messages"), 2 * kEach);
    EXPECT_EQ(atoll(JsonAt(history, "messages.0.id").c_str()), seen[0].front());
}

TEST_F(SharedStoreTest, RoomChangesAndSignOutsReachTheOtherInstance) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    WsClient watcher;
    ASSERT_NO_FATAL_FAILURE(JoinChat(watcher, b_, member_, spaceId_));
    watcher.Send(SessionMessage("subscribe", spaceId_, member_.token, ",\"channel\":\"spaceRooms\""));
    // The snapshot shows that B has taken the subscription. A room made on A before that could go
    // by without an event for this socket.
    ASSERT_FALSE(watcher.WaitFor("rooms:snapshot").empty());
    HttpAnswer created = Http(a_, "POST", "/api/spaces/" + spaceId_ + "/rooms",
                              "{\"sessionToken\":\"" + admin_.token + "\",\"name\":\"Lobby Two\"}");
    ASSERT_EQ(created.status, 201);
    std::string roomId = JsonAt(created.body, "id");
    std::string event = watcher.WaitFor("room:created");
    EXPECT_EQ(JsonAt(event, "room.id"), roomId);
    // The room is also deleted on A, so both events the watcher gets on B have crossed between the
    // instances.
    ASSERT_EQ(Http(a_, "DELETE", "/api/spaces/" + spaceId_ + "/rooms/" + roomId,
                   "{\"sessionToken\":\"" + admin_.token + "\",\"confirmName\":\"Lobby Two\"}")
                  .status,
              200);
    EXPECT_EQ(JsonAt(watcher.WaitFor("room:deleted"), "name"), "Lobby Two");

    // Signing out on A closes the session's socket on B.
    ASSERT_EQ(Http(a_, "POST", "/api/auth/logout", "{\"sessionToken\":\"" + member_.token + "\"}").status, 200);
    // The watcher sends nothing after the sign-out, so the closing has to come from B.
    EXPECT_TRUE(watcher.WaitClosed(3000));
}

TEST_F(SharedStoreTest, AnInstanceKilledMidStreamLosesNothingAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    WsClient listener;
    ASSERT_NO_FATAL_FAILURE(JoinChat(listener, b_, member_, spaceId_));

    // The sender keeps a few messages in flight; a message counts as
    // acknowledged when its echo came back.
    std::set<std::string> acknowledged;
    // The texts are numbered, from before-0 to before-29 for instance, so each is unique and a set
    // of texts can stand for the messages.
    auto sendBurst = [&](WsClient& client, const std::string& prefix, int count) {
        for (int i = 0; i < count; i++)
            client.Send(SessionMessage("message:send", spaceId_, admin_.token, TextBody(prefix + std::to_string(i))));
    };
    // Adds to the shared set whatever echoes have arrived by the end of the time given; other
    // frames are passed over.
    auto collectEchoes = [&](WsClient& client, int ms) {
        for (const std::string& frame : client.Drain(ms))
            if (JsonAt(frame, "type") == "message:new") acknowledged.insert(JsonAt(frame, "text"));
    };
    {
        WsClient sender;
        ASSERT_NO_FATAL_FAILURE(JoinChat(sender, a_, admin_, spaceId_));
        sendBurst(sender, "before-", 30);
        collectEchoes(sender, 300);
        // Without an echo from before the kill, the comparison at the end would say nothing about
        // the killed instance.
        ASSERT_FALSE(acknowledged.empty());
        sendBurst(sender, "inflight-", 30);
        KillHard(&a_);
        // Echoes already received still count. The pumping also lets the client notice the broken
        // connection, which IsOpen reports next.
        collectEchoes(sender, 100);
        EXPECT_FALSE(sender.IsOpen());
    }
    // The sender moves to B with the same session and goes on.
    WsClient moved;
    // The token was issued by A, which is dead by now; B accepts it because sessions live in the
    // database.
    ASSERT_NO_FATAL_FAILURE(JoinChat(moved, b_, admin_, spaceId_));
    sendBurst(moved, "after-", 20);
    collectEchoes(moved, 1000);

    // At most 30 + 30 + 20 = 80 messages can exist, so a limit of 200 returns them all.
    moved.Send(SessionMessage("messages:history", spaceId_, admin_.token, ",\"limit\":200"));
    std::string history = moved.WaitFor("messages:history");
    std::set<std::string> stored;
    for (int i = 0; i < JsonLength(history, "messages"); i++)
        stored.insert(JsonAt(history, "messages." + std::to_string(i) + ".text"));
    // Each text was sent once, so a message stored twice would make the set smaller than the list.
    EXPECT_EQ(stored.size(), static_cast<size_t>(JsonLength(history, "messages"))) << "no message stored twice";
    size_t missing = 0;
    // Checked in one direction only: every acknowledged text must be stored. A stored text without
    // an echo is allowed, since the kill can fall between saving and answering.
    for (const std::string& text : acknowledged) missing += stored.count(text) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << acknowledged.size() << " acknowledged, " << stored.size() << " stored";
    // All 20 messages sent through B plus at least one from before the kill, so 21 or more.
    EXPECT_GE(acknowledged.size(), 20u + 1u);

    // The listener on B got every stored message once, in order.
    std::vector<std::string> texts;
    // The listener has not been read since it joined, so everything it received across the kill
    // comes out here.
    std::vector<long long> ids = MessageIds(CollectMessages(listener, stored.size(), 3000), &texts);
    EXPECT_EQ(ids.size(), stored.size());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(SharedStoreTest, NoticesForMissingRowsOrOfNoKnownKindAreDroppedAndChatGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    WsClient client;
    ASSERT_NO_FATAL_FAILURE(JoinChat(client, b_, member_, spaceId_));
    // These go from a well-formed notice about a message that does not exist, through bad or
    // missing parts, to an unknown kind and a very long text. At 7000 characters that one still
    // fits, as PostgreSQL by default takes payloads below 8000 bytes.
    const std::vector<std::string> notices = {"message " + spaceId_ + " 999999", "message " + spaceId_ + " x",
                                              "message  1", "message", "room-created " + spaceId_ + " room_none",
                                              "session-closed", "something else", std::string(7000, 'z')};
    for (const std::string& notice : notices) {
        // Sent straight through the database, so the notices arrive without any service having
        // made them.
        ASSERT_TRUE(PostgresServer_Run(options_.databaseUrl, "SELECT pg_notify('velto_events', '" + notice + "')"));
    }
    WsClient sender;
    ASSERT_NO_FATAL_FAILURE(JoinChat(sender, a_, admin_, spaceId_));
    sender.Send(SessionMessage("message:send", spaceId_, admin_.token, TextBody("still here")));
    std::vector<std::string> texts;
    MessageIds(CollectMessages(client, 1, 3000), &texts);
    // Comparing the whole list shows two things: the real message arrived, and none of the notices
    // turned into a message.
    EXPECT_EQ(texts, std::vector<std::string>{"still here"});
    g_usleep(200 * 1000);  // the missing row's retries end
    EXPECT_NE(LocalService_ReadLog(b_).find("was announced but cannot be read"), std::string::npos);
    EXPECT_TRUE(client.IsOpen());
}

TEST_F(SharedStoreTest, FailedSignInsOnOneInstanceThrottleTheAccountOnTheOther) {
    ASSERT_NO_FATAL_FAILURE(StartBothWithSpace());
    auto login = [](const LocalService& service, const char* password) {
        return Http(service, "POST", "/api/auth/login",
                    std::string("{\"email\":\"member@example.com\",\"password\":\"") + password + "\"}");
    };
    // Shows that this password works on B, so the refusal at the end cannot be blamed on the
    // password.
    EXPECT_EQ(login(b_, kTestPassword).status, 200);
    int refused = 0;
    // All ten guesses have to get 401: A itself must not start throttling before the tenth.
    for (int i = 0; i < 10; i++) refused += login(a_, "Wrong-Password-1!").status == 401 ? 1 : 0;
    EXPECT_EQ(refused, 10);
    // B hears of every guess (a success there would give the budget back,
    // so it is asked once, after the notices had time to arrive): the
    // account's budget is spent there too.
    g_usleep(300 * 1000);
    // The right password is refused as well once the budget is spent, and with 429 rather than
    // 401.
    HttpAnswer throttled = login(b_, kTestPassword);
    EXPECT_EQ(throttled.status, 429) << throttled.body;
}

TEST_F(SharedStoreTest, ABadDatabaseStopsTheStartWithAClearReason) {
    // Shows that the server answers, so the failures below belong to each case's own address or
    // database.
    ASSERT_TRUE(PostgresServer_Run(options_.databaseUrl, "SELECT 1"));
    std::string newer = PostgresServer_NewDatabase();
    // Records version 999 as applied, which stands for a database that a later service has already
    // changed.
    ASSERT_TRUE(PostgresServer_Run(newer, "CREATE TABLE schema_migrations(version INTEGER PRIMARY KEY, applied_at TEXT "
                                          "NOT NULL); INSERT INTO schema_migrations VALUES(999, 'later')"));
    // In turn: a port where no server is expected, a wrong password, the database prepared above,
    // and an address with an unclosed bracket. Each start has to fail and leave its own reason in
    // the log.
    struct Case {
        std::string url, reason;
    } cases[] = {
        {"postgresql://velto@127.0.0.1:1/none", "cannot connect to the database"},
        {PostgresServer_WrongPasswordUrl(options_.databaseUrl), "password authentication failed"},
        {newer, "newer than this velto-server"},
        {"postgresql://velto@[not an address/x", "cannot connect to the database"},
    };
    for (const Case& c : cases) {
        LocalServiceOptions options;
        options.databaseUrl = c.url;
        LocalService service;
        EXPECT_FALSE(LocalService_Start(&service, options)) << c.url;
        std::string log = LocalService_ReadLog(service);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("not-the-password"), std::string::npos) << "the password stays out of the log";
        LocalService_Stop(&service);
    }
}

TEST_F(SharedStoreTest, ALostDatabaseIsABusyServiceUntilItComesBack) {
    ASSERT_TRUE(LocalService_Start(&a_, options_));
    admin_ = SignUp(a_, "admin@example.com");
    spaceId_ = CreateSpace(a_, admin_, "Outage");
    WsClient client;
    // Joined before the outage, so the same socket can be checked during it and after it.
    ASSERT_NO_FATAL_FAILURE(JoinChat(client, a_, admin_, spaceId_));

    PostgresServer_Kill();
    // Asked three times, so the answer has to hold for the first request that meets the lost
    // database and for the ones after it.
    for (int i = 0; i < 3; i++) {
        gint64 started = g_get_monotonic_time();
        HttpAnswer answer = HttpGet(a_, "/api/spaces", admin_.token);
        EXPECT_EQ(answer.status, 503) << "a session is not refused while the database is away";
        EXPECT_FALSE(JsonAt(answer.body, "error").empty());
        // The limit is four seconds in microseconds, well below the ten that Http allows, so the
        // service has to answer by itself and not by the client giving up.
        EXPECT_LT(g_get_monotonic_time() - started, 4 * G_USEC_PER_SEC);
    }
    client.Send(SessionMessage("message:send", spaceId_, admin_.token, TextBody("while away")));
    // The sender is told which request failed, and the socket survives the error.
    EXPECT_EQ(JsonAt(client.WaitFor("error"), "requestType"), "message:send");
    EXPECT_TRUE(client.IsOpen());

    ASSERT_TRUE(PostgresServer_Resume());
    int status = 0;
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // Asks again every 100 ms for up to ten seconds. The assignment inside the condition keeps the
    // last status for the check below.
    while ((status = HttpGet(a_, "/api/spaces", admin_.token).status) != 200 && g_get_monotonic_time() < deadline)
        g_usleep(100 * 1000);
    EXPECT_EQ(status, 200);
    // Chat goes on once the listener is back too.
    std::string echoed;
    deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (echoed.empty() && g_get_monotonic_time() < deadline) {
        // Sent anew in each round, because a message refused while the service recovers never gets
        // an echo. Several copies may be stored, so only the text of the first echo is checked.
        client.Send(SessionMessage("message:send", spaceId_, admin_.token, TextBody("back")));
        echoed = client.WaitFor("message:new", 500);
    }
    EXPECT_EQ(JsonAt(echoed, "text"), "back");
    // Signal 0 delivers nothing and only asks whether the process exists. The pid is tested first
    // because kill takes zero and negative values as groups of processes.
    EXPECT_TRUE(a_.pid > 0 && kill(a_.pid, 0) == 0) << "the service kept running";
}

}  // namespace
