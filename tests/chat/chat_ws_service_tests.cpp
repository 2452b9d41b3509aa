// The chat connection and the hub chat state against the real local service
// over real sockets: authentication and subscriptions, the join exchange,
// history pages, two clients chatting, screen-share signalling, a service
// that goes away, stopping a worker that waits for frames, and the
// connection and the open chat coming back by themselves after a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/service_caps.h"
#include "chat/chat_reconnect.h"
#include "chat/chat_requests.h"
#include "chat/chat_ws.h"
#include "chat_peer.h"
#include "chat_test_support.h"
#include "file_checks.h"
#include "service_client.h"
#include "temp_dir.h"
#include "temp_dir_environment.h"
#include "ui/model/hub_chat_resume.h"
#include "ui/model/hub_chat_state.h"

namespace {

const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-chat-service"));

// Alice, signed in here, and Bob, both members of one space.
class ChatServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        unlink("hub_click_debug.log");
        unlink("chat_history_recovery.log");
        ASSERT_TRUE(LocalService_Start(&service_));
        alice_ = SignUp(service_, "alice@example.com");
        bob_ = SignUp(service_, "bob@example.com");
        space_ = CreateSpace(service_, alice_, "Shared");
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, space_));
        events_ = &RecordChatEvents();
        SignIn(WsUrl(), alice_.token, alice_.id, alice_.username);
        SelectSpace(space_);
    }
    void TearDown() override {
        ResetChat();
        LocalService_Stop(&service_);
        EXPECT_EQ(ReadHubLog().find(alice_.token), std::string::npos) << "the token reached the hub log";
    }
    std::string WsUrl() const { return "ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"; }
    bool Connect() {
        chat_ws_restart_for_selected_space();
        return chat_ws_wait_until_ready(5000);
    }
    // The body of the two tests of a message whose echo was lost (see there).
    void EchoLostAcrossARestart(bool ids);
    // Bob on a plain test socket, joined to the space.
    bool BobJoins(WsClient& bob) { return bob.Connect(WsUrl()) && bob.AuthAndJoin(bob_.token, space_); }
    void BobSays(WsClient& bob, const std::string& text) {
        bob.Send(SessionMessage("message:send", space_, bob_.token, ",\"text\":\"" + text + "\""));
        ASSERT_FALSE(bob.WaitFor("message:new").empty());
    }

    LocalService service_;
    TestUser alice_, bob_;
    std::string space_;
    ChatEvents* events_ = nullptr;
};

TEST_F(ChatServiceTest, AuthenticatesAndReceivesBothSubscriptionsWithoutJoining) {
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(chat_ws_connection_is_usable());
    // spaceRooms: the snapshot of the space's rooms.
    EXPECT_TRUE(PumpUntil([&] { return events_->rooms >= 1; }, 3000));
    // spaceMessages: Bob's message arrives although the chat was never joined.
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob));
    BobSays(bob, "hello alice");
    ASSERT_TRUE(PumpUntil([&] { return events_->messages.size() == 1; }, 3000));
    EXPECT_STREQ(events_->messages[0].text, "hello alice");
    EXPECT_STREQ(events_->messages[0].senderUserId, bob_.id.c_str());
    EXPECT_STREQ(events_->messages[0].spaceId, space_.c_str());

    std::string log = ReadHubLog();
    EXPECT_NE(log.find("[HUB][CHAT][WS] connecting host=" + service_.address + " port=3603 path=/ secure=0"),
              std::string::npos) << log;
    EXPECT_NE(log.find("[HUB][CHAT][WS] connected url=" + WsUrl() + " spaceId=" + space_), std::string::npos);
    EXPECT_EQ(log.find("failed"), std::string::npos);
}

TEST_F(ChatServiceTest, JoinIsAcknowledgedThenAlreadyJoinedSendsNothing) {
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(chat_ws_is_joined(space_.c_str()));
    ASSERT_TRUE(chat_ws_join_space_chat(space_.c_str()));
    EXPECT_TRUE(chat_ws_is_joined(space_.c_str()));
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] request spaceId=" + space_), 1);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] ack spaceId=" + space_), 1);
    // The worker writes its line after it set the flag the join waited for.
    EXPECT_TRUE(PumpUntil([&] { return CountInHubLog("[HUB][CHAT][JOIN] ws-chat:joined spaceId=" + space_) == 1; }, 1000));

    auto start = Clock::now();
    ASSERT_TRUE(chat_ws_join_space_chat(space_.c_str()));
    EXPECT_LT(MillisecondsSince(start), 100);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] already-joined spaceId=" + space_), 1);
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] request spaceId=" + space_), 1);

    // A space the user is not a member of is refused: no acknowledgement in time.
    TestUser carol = SignUp(service_, "carol@example.com");
    std::string other = CreateSpace(service_, carol, "Private");
    EXPECT_FALSE(chat_ws_join_space_chat(other.c_str()));
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] timeout spaceId=" + other), 1);
    EXPECT_FALSE(chat_ws_join_space_chat(""));
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][JOIN] invalid-space-id"), 1);
}

TEST_F(ChatServiceTest, HistoryPagesFillTheChatNewestFirstThenOlderOnTop) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob));
    // Long texts make the service cut its pages by size, so a few messages fill two pages.
    const int kMessages = 24;
    for (int i = 0; i < kMessages; ++i) BobSays(bob, "m" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " +
                                                          std::string(2900, 'w'));
    auto texts = [] {
        std::vector<std::string> prefixes;
        for (int i = 0; i < hub_chat_row_count(); ++i) prefixes.push_back(hub_chat_row(i)->text.substr(0, 3));
        return prefixes;
    };

    hub_chat_append_live_row("-", "shown before", nullptr, nullptr);
    ASSERT_TRUE(hub_chat_open_space_chat(space_.c_str(), nullptr));
    EXPECT_TRUE(g_hub_chat_loading_history);
    ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
    std::vector<std::string> first = texts();
    ASSERT_GT(first.size(), 5u);
    ASSERT_LT(first.size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(first.back(), "m23");  // the newest page replaced what was shown, oldest first
    EXPECT_TRUE(g_hub_chat_has_more_history);
    EXPECT_EQ(hub_chat_row(0)->style, HUB_CHAT_ROW_HISTORY);

    ASSERT_TRUE(hub_chat_wants_older_page(0.0));
    ASSERT_TRUE(hub_chat_load_older_page());
    EXPECT_FALSE(hub_chat_wants_older_page(0.0));  // one page at a time
    ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
    std::vector<std::string> all = texts();
    ASSERT_EQ(all.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(all[static_cast<size_t>(i)], "m" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    // The oldest page said there is nothing older: scrolling up asks for no more.
    EXPECT_FALSE(g_hub_chat_has_more_history);
    EXPECT_FALSE(hub_chat_wants_older_page(0.0));
    EXPECT_EQ(events_->historyPayloads.size(), 2u);
    EXPECT_EQ(ReadLines("chat_history_recovery.log").size(), 6u);  // two entries of three lines
}

// Alice here, Bob in a client process of his own: each sees every message of
// the other exactly once, and his own once (as sent, not again as echoed).
class TwoClientsTest : public ChatServiceTest {
protected:
    void SetUp() override {
        ChatServiceTest::SetUp();
        ASSERT_TRUE(bobDir_.Made());
        ASSERT_TRUE(bob_client_.Start(bobDir_.Path()));
    }
    void TearDown() override {
        bob_client_.Stop();
        ChatServiceTest::TearDown();
    }
    void OpenBoth(const std::string& bobDisplayName) {
        ASSERT_EQ(bob_client_.Ask({"signin", WsUrl(), bob_.token, bob_.id, bob_.username, bobDisplayName}),
                  (std::vector<std::string>{"signin", "1"}));
        ASSERT_EQ(bob_client_.Ask({"open", space_}), (std::vector<std::string>{"open", "1"}));
        chat_ws_restart_for_selected_space();
        ASSERT_TRUE(hub_chat_open_space_chat(space_.c_str(), nullptr));
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
    }
    // Lines of Bob's client that show text as a row.
    int BobRowsWith(const std::string& text) {
        int count = 0;
        for (const std::string& line : bob_client_.Lines()) {
            std::vector<std::string> fields = SplitTabs(line);
            count += fields.size() == 5 && fields[0] == "row" && fields[4] == text;
        }
        return count;
    }
    bool BobSeesRow(const std::string& text) {
        return bob_client_.WaitForLine(
                   [&](const std::string& line) {
                       std::vector<std::string> fields = SplitTabs(line);
                       return fields.size() == 5 && fields[0] == "row" && fields[4] == text;
                   },
                   5000) >= 0;
    }
    TempDir bobDir_{"velto-chat-bob"};
    ChatPeer bob_client_;
};

TEST_F(TwoClientsTest, ChatBothWaysEachMessageOnceWithDisplayNamesOfTheirOwn) {
    // Alice shows under a name of her own; Bob's display name is Alice's
    // user name, which the service puts on her messages.
    SignIn(WsUrl(), alice_.token, alice_.id, alice_.username, "Alice Display");
    ASSERT_NO_FATAL_FAILURE(OpenBoth(alice_.username));
    const std::vector<std::string> texts = {
        "plain words",
        "She said \"hi\" \\ back",
        "\xC3\xB1" "and\xC3\xBA, na\xC3\xAFve caf\xC3\xA9, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        char error[256] = "";
        ASSERT_EQ(hub_chat_send_input_text(text.c_str(), error, sizeof(error), nullptr), HUB_CHAT_SENT) << error;
        EXPECT_TRUE(BobSeesRow(text));
        ASSERT_EQ(bob_client_.Ask({"send", text + " (reply)"}), (std::vector<std::string>{"send", "0"}));
        ASSERT_TRUE(PumpUntil([&] { return CountRowsWithText(text + " (reply)") == 1; }, 5000));
    }
    PumpFor(300);  // time for any second copy to show up
    for (const std::string& text : texts) {
        EXPECT_EQ(CountRowsWithText(text), 1) << text;
        EXPECT_EQ(CountRowsWithText(text + " (reply)"), 1) << text;
        EXPECT_EQ(BobRowsWith(text), 1) << text;
        EXPECT_EQ(BobRowsWith(text + " (reply)"), 1) << text;
    }
    // The chat was empty when opened: Alice's first message took the place of
    // its notice, then Bob's reply.
    std::vector<std::string> rows = ChatRows();
    ASSERT_EQ(rows.size(), 2 * texts.size());
    EXPECT_EQ(rows[0].rfind("Alice Display [", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind(bob_.username + " [", 0), 0u) << rows[1];
}

TEST_F(TwoClientsTest, ScreenShareSignalsRelabelTheOtherSideAndASpaceSwitchSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth(""));
    size_t seen = 0;
    // The next status line of Bob's client since the last one seen.
    auto bobSees = [&](const std::string& local, const std::string& streaming) {
        int index = bob_client_.WaitForLine([](const std::string& line) { return line.rfind("stream\t", 0) == 0; },
                                            5000, seen);
        if (index < 0) return false;
        seen = static_cast<size_t>(index) + 1;
        return bob_client_.Lines()[static_cast<size_t>(index)] == "stream\t" + local + "\t" + streaming;
    };
    ASSERT_TRUE(hub_stream_toggle_for_target(STREAM_SELF_TARGET_ID, space_.c_str()));
    EXPECT_TRUE(g_hub_local_streaming);
    EXPECT_EQ(g_hub_streaming_user_id, alice_.id);
    EXPECT_TRUE(bobSees("0", alice_.id));

    // Bob shares: Alice's button reads "Share screen" again.
    ASSERT_EQ(bob_client_.Ask({"share"}), (std::vector<std::string>{"share", "1"}));
    EXPECT_TRUE(bobSees("1", bob_.id));
    ASSERT_TRUE(PumpUntil([&] { return g_hub_streaming_user_id == bob_.id; }, 5000));
    EXPECT_FALSE(g_hub_local_streaming);
    ASSERT_EQ(bob_client_.Ask({"share"}), (std::vector<std::string>{"share", "0"}));
    EXPECT_TRUE(bobSees("0", ""));
    ASSERT_TRUE(PumpUntil([&] { return g_hub_streaming_user_id[0] == '\0'; }, 5000));

    // Alice shares again, then switches spaces: idle at once, and no stop goes out.
    ASSERT_TRUE(hub_stream_toggle_for_target(alice_.id.c_str(), space_.c_str()));
    ASSERT_TRUE(bobSees("0", alice_.id));
    hub_stream_state_reset();
    EXPECT_FALSE(g_hub_local_streaming);
    EXPECT_EQ(bob_client_.WaitForLine([](const std::string& line) { return line.rfind("stream\t", 0) == 0; }, 500, seen),
              -1);
}

TEST_F(ChatServiceTest, ServiceGoneWhileConnectedTheNextRequestRestartsAndReports) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(chat_ws_join_space_chat(space_.c_str()));
    std::string dataDir = service_.dataDir;
    LocalService_Stop(&service_);
    ASSERT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 3000));

    auto start = Clock::now();
    EXPECT_FALSE(chat_ws_send_space_message(space_.c_str(), "into the void"));
    EXPECT_LT(MillisecondsSince(start), 1800 + 3200);
    std::string log = ReadHubLog();
    EXPECT_NE(log.find("[HUB][CHAT][WS] failed stage=connect-host"), std::string::npos) << log;
    // The authenticated connection that ended is not a failure of its own.
    EXPECT_EQ(CountInHubLog("[HUB][CHAT][WS] failed"), 1);

    // The service is back (on another loopback address): the next request reconnects.
    LocalServiceOptions options;
    options.dataDir = dataDir;
    ASSERT_TRUE(LocalService_Start(&service_, options));
    SignIn(WsUrl(), alice_.token, alice_.id, alice_.username);
    EXPECT_TRUE(chat_ws_send_space_message(space_.c_str(), "back again"));
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob));
    bob.Send(SessionMessage("messages:history", space_, bob_.token, ",\"limit\":1"));
    EXPECT_EQ(JsonAt(bob.WaitFor("messages:history"), "messages.0.text"), "back again");
}

TEST_F(ChatServiceTest, StopEndsAWorkerWaitingForFramesAtOnce) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(chat_ws_join_space_chat(space_.c_str()));
    PumpFor(100);  // the worker is idle, blocked on its context
    auto start = Clock::now();
    chat_ws_stop();
    EXPECT_LT(MillisecondsSince(start), 1500);
    EXPECT_FALSE(chat_ws_connection_is_usable());
    EXPECT_FALSE(chat_ws_is_authenticated());
    EXPECT_FALSE(chat_ws_is_joined(space_.c_str()));
    EXPECT_EQ(chat_ws_get_handle_with_wait(0), nullptr);
    EXPECT_EQ(ReadHubLog().find("failed"), std::string::npos);

    // Events the stopped worker had already handed over are dropped.
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob));
    ASSERT_TRUE(Connect());
    BobSays(bob, "one");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // received and handed over, not yet run
    chat_ws_stop();
    PumpFor(200);
    EXPECT_TRUE(events_->messages.empty());
    chat_ws_stop();  // no worker: nothing happens
}

/* --- Coming back by itself --- */

// What the chat panel does when the connection is lost or back, recorded.
std::vector<bool> g_reconnect_changes;
void ApplyReconnectChange(bool connected) {
    g_reconnect_changes.push_back(connected);
    hub_chat_resume_connection_changed(connected, nullptr);
}

int IndexOfRow(const std::string& text) {
    for (int i = 0; i < hub_chat_row_count(); ++i)
        if (text == hub_chat_row(i)->text) return i;
    return -1;
}

// The service stopped and started again with the same data and ports: the
// connection comes back without a request, the chat shows what was said
// meanwhile exactly once and in order, and the message typed during the
// outage goes out once after the rejoin.
TEST_F(ChatServiceTest, AfterARestartTheChatComesBackWithWhatWasSaidAndTheQueuedMessage) {
    g_reconnect_changes.clear();
    chat_reconnect_enable(ApplyReconnectChange);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(hub_chat_open_space_chat(space_.c_str(), nullptr));
    ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
    {
        WsClient bob;
        ASSERT_TRUE(BobJoins(bob));
        BobSays(bob, "before the outage");
        ASSERT_TRUE(PumpUntil([] { return CountRowsWithText("before the outage") == 1; }, 3000));
    }

    LocalService_Stop(&service_);
    ASSERT_TRUE(PumpUntil([] { return chat_reconnect_is_reconnecting(); }, 3000));
    EXPECT_EQ(g_reconnect_changes, std::vector<bool>{false});
    char error[256] = "";
    auto typed = Clock::now();
    ASSERT_EQ(hub_chat_send_input_text("typed in the outage", error, sizeof(error), nullptr), HUB_CHAT_SENT) << error;
    EXPECT_LT(MillisecondsSince(typed), 100) << "queued, not waited for";
    ASSERT_EQ(IndexOfRow("typed in the outage"), hub_chat_row_count() - 1);
    EXPECT_EQ(hub_chat_row(hub_chat_row_count() - 1)->delivery, HUB_CHAT_PENDING);
    PumpFor(2000);  // a few attempts fail meanwhile

    ASSERT_TRUE(LocalService_Restart(&service_));
    auto back = Clock::now();
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob));
    BobSays(bob, "said while alice was away");
    ASSERT_TRUE(PumpUntil([] { return !chat_reconnect_is_reconnecting() && hub_chat_resume_pending_count() == 0; },
                          5000));
    EXPECT_LT(MillisecondsSince(back), 3000 + 2000) << "the longest wait of the back-off so far, and the rejoin";
    EXPECT_EQ(g_reconnect_changes, (std::vector<bool>{false, true}));
    ASSERT_TRUE(PumpUntil([] { return CountRowsWithText("said while alice was away") == 1; }, 3000));
    BobSays(bob, "after the return");
    ASSERT_TRUE(PumpUntil([] { return CountRowsWithText("after the return") == 1; }, 3000));
    PumpFor(300);

    for (const char* text : {"before the outage", "said while alice was away", "typed in the outage", "after the return"})
        EXPECT_EQ(CountRowsWithText(text), 1) << text;
    EXPECT_LT(IndexOfRow("before the outage"), IndexOfRow("said while alice was away"));
    EXPECT_LT(IndexOfRow("typed in the outage"), IndexOfRow("after the return"));
    EXPECT_EQ(hub_chat_row(IndexOfRow("typed in the outage"))->delivery, HUB_CHAT_DELIVERED);

    // The service has the queued message once.
    bob.Send(SessionMessage("messages:history", space_, bob_.token, ",\"limit\":10"));
    std::string page = bob.WaitFor("messages:history");
    size_t count = 0;
    for (size_t at = page.find("typed in the outage"); at != std::string::npos; at = page.find("typed in the outage", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << page;
}

// A message sent just as the service went away reached it, but its echo
// never came back. With a service that keeps message ids it is sent again
// with its id and stored once; without, it is not sent again, and the mark
// "may not have been sent" goes once the chat shows it arrived. Either way
// it shows once and the service holds it once.
void ChatServiceTest::EchoLostAcrossARestart(bool ids) {
    {
        ServiceCaps caps;
        caps.listed = ids;
        caps.features = ids ? unsigned(SERVICE_FEATURE_CHAT_RESUME) : 0u;
        service_caps_set_current(caps);
        const std::string text = ids ? "echo lost, with an id" : "echo lost, no id";
        g_reconnect_changes.clear();
        chat_reconnect_enable(ApplyReconnectChange);
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(hub_chat_open_space_chat(space_.c_str(), nullptr));
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
        char id[40];
        hub_chat_resume_new_message_id(id, sizeof(id));
        EXPECT_EQ(id[0] != '\0', ids);
        const unsigned own = hub_chat_append_own_row(text.c_str(), HUB_CHAT_DELIVERED, nullptr);
        hub_chat_resume_note_sent(own, text.c_str(), id);

        LocalService_Stop(&service_);
        ASSERT_TRUE(PumpUntil([] { return chat_reconnect_is_reconnecting(); }, 3000));
        auto delivery_of_own = [own] {
            const HubChatRow* row = hub_chat_row(hub_chat_find_own_row(own));
            return row ? int(row->delivery) : -1;
        };
        EXPECT_EQ(delivery_of_own(), ids ? HUB_CHAT_PENDING : HUB_CHAT_MAYBE_NOT_SENT);

        // What had reached the service before it stopped, stored as the first send would have.
        ASSERT_TRUE(LocalService_Restart(&service_));
        {
            WsClient first;
            ASSERT_TRUE(first.Connect(WsUrl()) && first.AuthAndJoin(alice_.token, space_));
            first.Send(SessionMessage("message:send", space_, alice_.token,
                                      ",\"text\":\"" + text + "\"" + (ids ? ",\"clientMessageId\":\"" + std::string(id) + "\"" : "")));
            ASSERT_FALSE(first.WaitFor("message:new").empty());
        }
        ASSERT_TRUE(PumpUntil(
            [&] {
                return !chat_reconnect_is_reconnecting() && hub_chat_resume_pending_count() == 0 &&
                       delivery_of_own() == HUB_CHAT_DELIVERED;
            },
            6000));
        PumpFor(300);  // a second copy would land by now
        EXPECT_EQ(CountRowsWithText(text), 1);

        WsClient bob;
        ASSERT_TRUE(BobJoins(bob));
        bob.Send(SessionMessage("messages:history", space_, bob_.token, ",\"limit\":20"));
        const std::string page = bob.WaitFor("messages:history");
        size_t count = 0;
        for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << page;
    }
    service_caps_set_current(ServiceCaps{});
}

TEST_F(ChatServiceTest, AMessageWhoseEchoWasLostIsSentAgainWithItsIdAndStoredOnce) { EchoLostAcrossARestart(true); }
TEST_F(ChatServiceTest, AMessageWhoseEchoWasLostIsNotSentAgainWithoutIdsAndStoredOnce) {
    EchoLostAcrossARestart(false);
}

// A connection the hub stopped (a space switch, a sign-out) is not brought back.
TEST_F(ChatServiceTest, AStoppedConnectionIsNotReconnected) {
    g_reconnect_changes.clear();
    chat_reconnect_enable(ApplyReconnectChange);
    ASSERT_TRUE(Connect());
    chat_ws_stop();
    PumpFor(1500);
    EXPECT_FALSE(chat_reconnect_is_reconnecting());
    EXPECT_FALSE(chat_ws_connection_is_usable());
    EXPECT_TRUE(g_reconnect_changes.empty());
    // Not reconnecting: a message is sent as before, not queued.
    EXPECT_FALSE(hub_chat_resume_queue_message(space_.c_str(), "x", nullptr));
    EXPECT_EQ(hub_chat_resume_pending_count(), 0);
}

}  // namespace
