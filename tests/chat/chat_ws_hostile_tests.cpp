// The chat connection against a scripted WebSocket server that misbehaves
// on purpose: what goes out first, bad and odd frames, a server that never
// authenticates, never upgrades, ignores the close or closes mid-join. The
// client never crashes, drops what it cannot use, and every wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/endpoints.h"
#include "chat/chat_requests.h"
#include "chat/chat_ws.h"
#include "chat_test_support.h"
#include "poll_until.h"
#include "platform/text.h"
#include "scripted_ws_server.h"
#include "temp_dir_environment.h"

namespace {

// Registered while globals are constructed, so the environment is in place before the first test
// runs; GoogleTest takes ownership of the object. The tests open and delete the hub log by a
// relative name, so the working directory decides which log they see.
const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-chat-hostile"));

const char kToken[] = "tok-123";
const char kSpace[] = "spc_1";

// Upgrades, takes the client's first three frames and authenticates it.
bool Authenticate(ScriptedWsConnection& connection) {
    if (!connection.Upgrade()) return false;
    // The three frames are the auth and the two subscriptions. auth:ok goes out only after all of
    // them were read, so a client that held its subscriptions back until it was authenticated
    // would never become ready here.
    for (int i = 0; i < 3; ++i) {
        if (!connection.ReadText(nullptr)) return false;
    }
    connection.SendText(R"({"type":"auth:ok","userId":"usr_me"})");
    return true;
}

std::string NewMessage(const std::string& text) {
    return R"({"type":"message:new","spaceId":"spc_1","senderUserId":"usr_bo","senderDisplayName":"bo","text":")" +
           text + "\"}";
}

// A test hands Serve a script, which the server runs once per connection, then drives the client
// from the test thread. Events reach events_ only while that thread pumps the main context; the
// connection state and the hub log can be checked without pumping.
class ChatHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests count log lines exactly, so lines left by an earlier test would spoil them. A
        // log that does not exist yet is fine: the result is ignored.
        unlink("hub_click_debug.log");
        events_ = &RecordChatEvents();
        SelectSpace(kSpace);
    }
    void TearDown() override {
        // The client goes first, so it is no longer connected when its server stops. Tests that
        // start servers of their own leave server_ unstarted, and Stop runs for them as well.
        ResetChat();
        server_.Stop();
    }
    // Starts the server with script and the client against it.
    void Serve(ScriptedWsServer::Script script) {
        // A failed assertion here returns from Serve only, not from the test, which then goes on
        // without a connection having been started.
        ASSERT_TRUE(server_.Start(std::move(script)));
        SignIn(server_.Url(), kToken, "usr_me", "me");
        // Space, identity and endpoint must all be set by now, because the restart connects with
        // what is selected at this moment.
        chat_ws_restart_for_selected_space();
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const ChatWsMessageEvent& event : events_->messages) texts.push_back(event.text);
        return texts;
    }
    ScriptedWsServer server_;
    ChatEvents* events_ = nullptr;
};

TEST_F(ChatHostileTest, AuthAndBothSubscriptionsGoOutFirstInOrder) {
    Serve([](ScriptedWsConnection& connection) {
        if (Authenticate(connection)) connection.Hold();
    });
    // Ready implies auth:ok was received, and the script sends that after reading three frames, so
    // Received() already holds them and needs no polling.
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    std::vector<std::string> received = server_.Received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], R"({"type":"auth","sessionToken":"tok-123"})");
    EXPECT_EQ(received[1], R"({"type":"subscribe","channel":"spaceRooms","spaceId":"spc_1","sessionToken":"tok-123"})");
    EXPECT_EQ(received[2],
              R"({"type":"subscribe","channel":"spaceMessages","spaceId":"spc_1","sessionToken":"tok-123"})");
}

TEST_F(ChatHostileTest, BadFramesAreDroppedAndTheConnectionGoesOn) {
    Serve([](ScriptedWsConnection& connection) {
        if (!Authenticate(connection)) return;
        connection.SendText("{not json");
        connection.SendText(R"({"type":"message:new","spaceId":"spc_1")");  // truncated: no text
        // The payload is a valid message, so only the binary frame type can be the reason it is
        // dropped.
        connection.SendBinary(NewMessage("binary"));
        connection.SendText(R"({"type":"surprise","spaceId":"spc_1","text":"x"})");
        connection.SendText(R"({"type":"message:new"})");
        connection.SendText(R"({"type":"stream:status","spaceId":"spc_1"})");
        // An acknowledgement that names no space must not count for the selected one;
        // chat_ws_is_joined is checked for that below.
        connection.SendText(R"({"type":"chat:joined"})");
        connection.SendText(R"({"type":"rooms:snapshot","spaceId":"spc_elsewhere"})");
        connection.SendText(std::string(2000, '{') + std::string(2000, '"'));
        // Far beyond what is read: the frame is cut to 65535 bytes, the text to a record's 16000.
        connection.SendText(NewMessage(std::string(200000, 'x')));
        connection.SendFragmented(NewMessage("in five pieces"), 5);
        connection.SendText(NewMessage(R"(caf\u00e9 \ud83d\ude00 \"quoted\" back\\slash)"));
        // Marks the end of the sequence: frames are handled in order, so once this text shows up
        // the fate of all the earlier ones is settled.
        connection.SendText(NewMessage("end"));
        connection.Hold();
    });
    // The empty check must come first, since back() on an empty vector is undefined.
    ASSERT_TRUE(PumpUntil([&] { return !events_->messages.empty() && MessageTexts().back() == "end"; }, 5000));
    // Of the thirteen frames sent after authentication, four yield a message. The oversized one
    // loses its closing quote and brace to the cut and still delivers the text it has, unlike the
    // truncated frame above, which never got to a text.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{std::string(16000, 'x'), "in five pieces",
                                                       "caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\" back\\slash", "end"}));
    EXPECT_TRUE(events_->streams.empty());
    EXPECT_EQ(events_->rooms, 0);
    EXPECT_FALSE(chat_ws_is_joined(kSpace));
    EXPECT_TRUE(chat_ws_connection_is_usable());
    // A timeout of 0 asks for the present state: the connection is still authenticated after all
    // the bad frames.
    EXPECT_TRUE(chat_ws_wait_until_ready(0));
}

TEST_F(ChatHostileTest, AFrameBeyondTheIncomingLimitEndsTheConnection) {
    Serve([](ScriptedWsConnection& connection) {
        if (!Authenticate(connection)) return;
        // 3 MiB of text, against the 200000 bytes that the test above sees cut and kept: past the
        // limit the whole connection ends instead.
        connection.SendText(NewMessage(std::string(3 * 1024 * 1024, 'x')));
        connection.Hold();
    });
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    EXPECT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 5000));
    // Runs whatever was handed over just before the end, so that an empty list means nothing was
    // delivered.
    PumpFor(50);
    EXPECT_TRUE(events_->messages.empty());
}

TEST_F(ChatHostileTest, TruncatedFrameAndADroppedConnection) {
    Serve([](ScriptedWsConnection& connection) {
        if (!Authenticate(connection)) return;
        // Announces 1000 bytes but sends 13, which leaves the client in the middle of a frame.
        connection.SendHeaderOnly(1000, R"({"type":"mess)");
        // Gives the client time to take in the partial frame before the connection drops.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.Drop();
    });
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    EXPECT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 3000));
    EXPECT_TRUE(events_->messages.empty());
    // It had been authenticated: its end is no failure.
    EXPECT_EQ(ReadHubLog().find("failed"), std::string::npos);
}

TEST_F(ChatHostileTest, ServerThatNeverAuthenticatesGetsOneRestartAndTheJoinFails) {
    Serve([](ScriptedWsConnection& connection) {
        if (connection.Upgrade()) connection.Hold();
    });
    auto start = Clock::now();
    EXPECT_FALSE(chat_ws_join_space_chat(kSpace));
    long long waited = MillisecondsSince(start);
    // The first wait and the one after the restart add up to 5000 ms, so the join must take from
    // 4950 to under 6500 ms. The 50 ms below allow for timer rounding.
    EXPECT_GE(waited, 1800 + 3200 - 50);
    EXPECT_LT(waited, 1800 + 3200 + 1500);
    EXPECT_EQ(server_.Connections(), 2);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] ws-not-ready initial spaceId=spc_1"), 1);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] ws-not-ready after-restart spaceId=spc_1"), 1);
    // The first connection, stopped before it was ever authenticated, is reported.
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][WS] failed stage=receive-loop lastError=0 hr=0x00000000 url=" +
                            server_.Url() + " spaceId=spc_1"), 1);

    // The screen-share requests never restart: false after their 1800 ms.
    start = Clock::now();
    EXPECT_FALSE(chat_ws_send_stream_start(kSpace));
    EXPECT_GE(MillisecondsSince(start), 1800 - 50);
    // Still two: this request waited on the existing connection and opened no third.
    EXPECT_EQ(server_.Connections(), 2);
}

TEST_F(ChatHostileTest, ConnectionClosedMidJoinAbortsTheJoinAtOnce) {
    Serve([](ScriptedWsConnection& connection) {
        if (Authenticate(connection) && connection.ReadType("chat:join")) connection.SendClose(1000);
        connection.WaitClientGone(2000);
    });
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    auto start = Clock::now();
    EXPECT_FALSE(chat_ws_join_space_chat(kSpace));
    // The close itself has to wake the waiting join; sitting out the acknowledgement timeout would
    // take longer than this.
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] aborted spaceId=spc_1"), 1);
}

// Answers every join of the space until the client goes.
void AcknowledgeJoins(ScriptedWsConnection& connection) {
    std::string frame;
    // Frames other than joins are read and left unanswered, which is how the message:send sent
    // after the join gets into Received().
    while (connection.ReadText(&frame, 5000)) {
        if (frame.find("\"type\":\"chat:join\"") != std::string::npos)
            connection.SendText(R"({"type":"chat:joined","spaceId":"spc_1"})");
    }
}

TEST_F(ChatHostileTest, MessageStillGoesOutOnceWhenTheConnectionEndsMidJoin) {
    Serve([](ScriptedWsConnection& connection) {
        if (!Authenticate(connection)) return;
        // The script runs anew for each connection: the first is closed in the middle of the join,
        // the second acknowledges joins.
        if (connection.Index() == 0) {
            if (connection.ReadType("chat:join")) connection.SendClose(1001);
            connection.WaitClientGone(2000);
            return;
        }
        AcknowledgeJoins(connection);
    });
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    EXPECT_TRUE(chat_ws_send_space_message(kSpace, "still \"sent\""));
    EXPECT_EQ(server_.Connections(), 2);
    // The send logs this line also when the join was cut short by a close, not only when it ran
    // out of time, and then sends the message without an acknowledged join.
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][SEND] join-ack-timeout spaceId=spc_1, trying direct send"), 1);
    auto messageSends = [this] {
        std::vector<std::string> sends;
        for (const std::string& frame : server_.Received()) {
            if (frame.find("\"type\":\"message:send\"") != std::string::npos) sends.push_back(frame);
        }
        return sends;
    };
    // The scripted server reads on its own thread: the frame may land a moment after the send returned.
    PollUntil([&] { return !messageSends().empty(); }, 2000);
    // The poll stops at the first copy, so this extra time lets a duplicate arrive before the
    // count is taken.
    PumpFor(100);
    const std::vector<std::string> sends = messageSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0], R"({"type":"message:send","spaceId":"spc_1","sessionToken":"tok-123","text":"still \"sent\""})");
    EXPECT_EQ(ReadHubLog().find("still"), std::string::npos) << "a message text reached the hub log";
}

TEST_F(ChatHostileTest, JoinWaitsPastAnAcknowledgementOfAnotherSpace) {
    Serve([](ScriptedWsConnection& connection) {
        if (!Authenticate(connection) || !connection.ReadType("chat:join")) return;
        connection.SendText(R"({"type":"chat:joined","spaceId":"spc_other"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        connection.SendText(R"({"type":"chat:joined","spaceId":"spc_1"})");
        connection.Hold();
    });
    ASSERT_TRUE(chat_ws_wait_until_ready(3000));
    auto start = Clock::now();
    EXPECT_TRUE(chat_ws_join_space_chat(kSpace));
    // The clock started before the join went out and the script sleeps 300 ms after reading it, so
    // a shorter wait would mean the other space's acknowledgement was accepted.
    EXPECT_GE(MillisecondsSince(start), 300);
    EXPECT_TRUE(chat_ws_is_joined(kSpace));
}

TEST_F(ChatHostileTest, StopIsBoundedWhenTheServerNeverUpgradesOrIgnoresTheClose) {
    struct Case {
        const char* name;
        ScriptedWsServer::Script script;
        bool authenticated;
    } cases[] = {
        {"never upgrades", [](ScriptedWsConnection& connection) { connection.Hold(); }, false},
        {"ignores the close",
         [](ScriptedWsConnection& connection) {
             // Keeps ignoring the client for up to 5000 ms, well beyond the 1500 ms allowed for
             // the stop, so the client must give up by itself.
             if (Authenticate(connection)) connection.IgnoreUntilEof(5000);
         },
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWsServer server;
        ASSERT_TRUE(server.Start(c.script));
        SignIn(server.Url(), kToken, "usr_me", "me");
        chat_ws_restart_for_selected_space();
        // Without an upgrade the wait can only fail, so 300 ms are enough, and the stop then meets
        // a client still in its handshake.
        EXPECT_EQ(chat_ws_wait_until_ready(c.authenticated ? 3000 : 300), c.authenticated);
        auto start = Clock::now();
        chat_ws_stop();
        EXPECT_LT(MillisecondsSince(start), 1500);
        EXPECT_FALSE(chat_ws_connection_is_usable());
        server.Stop();
    }
}

TEST_F(ChatHostileTest, UnusableUrlsFailAtTheirStage) {
    struct Case {
        const char* url;
        // Looked for as part of a log line, so the second case can end at the stage and leave the
        // error code open.
        const char* line;
    } cases[] = {
        {"ws://:3603", "[HUB][CHAT][WS] failed stage=parse-url lastError=123 hr=0x00000000 url=ws://:3603 spaceId=spc_1"},
        {"ws://127.0.0.1:1/", "[HUB][CHAT][WS] failed stage=connect-host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SignIn(c.url, kToken, "usr_me", "me");
        chat_ws_restart_for_selected_space();
        EXPECT_FALSE(chat_ws_wait_until_ready(3000));
        // The worker writes its failure on its own thread, possibly after the ready wait has
        // returned, hence the polling. Each case looks for a different stage, so the shared log
        // still gives a count of 1.
        EXPECT_TRUE(PumpUntil([&] { return CountInHubLog(c.line) == 1; }, 3000)) << ReadHubLog();
        EXPECT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 1000));
    }
    // wss speaks TLS: a server that does not fails the handshake.
    ScriptedWsServer plain;
    ASSERT_TRUE(plain.Start([](ScriptedWsConnection& connection) { connection.Drop(); }));
    std::string secure = "wss" + plain.Url().substr(2);
    SignIn(secure, kToken, "usr_me", "me");
    chat_ws_restart_for_selected_space();
    EXPECT_TRUE(PumpUntil([] { return CountInHubLog("[HUB][CHAT][WS] failed stage=send-request") == 1; }, 3000));
    EXPECT_EQ(CountInHubLog(" path=/ secure=1"), 1);

    // Nothing starts without a selected space or a token.
    SelectSpace("");
    chat_ws_restart_for_selected_space();
    EXPECT_FALSE(chat_ws_connection_is_usable());
    // The space is selected again so that the empty token is the one thing missing in the last
    // case.
    SelectSpace(kSpace);
    SignIn("ws://127.0.0.1:1/", "", "usr_me", "me");
    chat_ws_restart_for_selected_space();
    EXPECT_FALSE(chat_ws_connection_is_usable());
}

}  // namespace
