// Two whole app instances, each in its own process with its own data
// folder, display and session bus, signed in as two members of one space
// through their stored sessions, chat both ways through the local service:
// every message shows once on each side, typed texts arrive exactly, and the
// own messages stay single although the shown names are set to collide;
// and after a restart of the service both come back by themselves, with
// what a third client said during and after shown once in each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_instance.h"
#include "chat_peer.h"
#include "service_client.h"
#include "temp_dir.h"

namespace {

class TwoAppInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LocalService_Start(&service_));
        alice_ = SignUp(service_, "alice@example.com");
        bob_ = SignUp(service_, "bob@example.com");
        spaceId_ = CreateSpace(service_, alice_, "Shared");
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, spaceId_));
    }
    void TearDown() override {
        aliceApp_.Stop();
        bobApp_.Stop();
        LocalService_Stop(&service_);
    }

    // Waits until the instance shows a row with text; false after 10 s.
    static bool ShowsRow(ChatPeer& app, const std::string& text) {
        return app.WaitForLine(
                   [&](const std::string& line) {
                       std::vector<std::string> fields = SplitTabs(line);
                       return fields.size() == 4 && fields[0] == "row" && fields[3] == text;
                   },
                   10000) >= 0;
    }
    // The instance's chat list as "<header>|<text>" per row.
    static std::vector<std::string> RowsOf(ChatPeer& app) {
        std::vector<std::string> rows = app.Ask({"rows"});
        if (!rows.empty()) rows.erase(rows.begin());
        return rows;
    }
    // Polls the instance's connection banner until it shows text; false after timeoutMs.
    static bool BannerSays(ChatPeer& app, const std::string& text, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 100) {
            if (app.Ask({"banner"}) == std::vector<std::string>{"banner", text}) return true;
            g_usleep(100 * 1000);
        }
        return false;
    }
    // How many rows show text, and whether each of them is under sender (when given).
    static int CountUnder(const std::vector<std::string>& rows, const std::string& text, const std::string& sender) {
        int count = 0;
        for (const std::string& row : rows) {
            const size_t bar = row.rfind('|');
            if (row.substr(bar + 1) != text) continue;
            ++count;
            if (!sender.empty()) {
                EXPECT_EQ(row.rfind(sender + " [", 0), 0u) << row;
            }
        }
        return count;
    }

    LocalService service_;
    TestUser alice_, bob_;
    std::string spaceId_;
    TempDir aliceData_{"velto-alice-data"}, aliceWork_{"velto-alice-work"};
    TempDir bobData_{"velto-bob-data"}, bobWork_{"velto-bob-work"};
    ChatPeer aliceApp_, bobApp_;
};

TEST_F(TwoAppInstancesTest, ChatBothWaysEachMessageOnceOnEachSide) {
    // Alice shows under a name of her own; Bob's shown name is Alice's user
    // name, which the service puts on her messages. Bob reads Spanish.
    ASSERT_TRUE(StartAppInstance(&aliceApp_, aliceData_.Path(), aliceWork_.Path(),
                                 {&service_, alice_, "AliceShown", 1}));
    ASSERT_TRUE(StartAppInstance(&bobApp_, bobData_.Path(), bobWork_.Path(), {&service_, bob_, alice_.username, 0}));
    EXPECT_EQ(aliceApp_.Ask({"open", "Shared"}), (std::vector<std::string>{"open", "Shared", "1"}));
    EXPECT_EQ(bobApp_.Ask({"open", "Shared"}), (std::vector<std::string>{"open", "Shared", "1"}));
    EXPECT_EQ(RowsOf(bobApp_), std::vector<std::string>{"-|Aún no hay mensajes."});

    const std::vector<std::string> fromAlice = {"hola \"Bob\"", "back\\slash C:\\dir\\", "ñandú café — ¿bien?"};
    const std::vector<std::string> fromBob = {"hi Alice", "quotes \"x\" and 'y' {\"json\":1}", "日本語 ünïcödé ✓"};
    for (size_t i = 0; i < fromAlice.size(); ++i) {
        EXPECT_EQ(aliceApp_.Ask({"send", fromAlice[i]}), (std::vector<std::string>{"send", ""}));
        ASSERT_TRUE(ShowsRow(bobApp_, fromAlice[i])) << fromAlice[i];
        EXPECT_EQ(bobApp_.Ask({"send", fromBob[i]}), (std::vector<std::string>{"send", ""}));
        ASSERT_TRUE(ShowsRow(aliceApp_, fromBob[i])) << fromBob[i];
    }
    // A long message with line breaks arrives whole (U+2424 stands for a line
    // break on the instances' command lines).
    std::string long_text;
    for (int line = 0; line < 10; ++line) {
        long_text += line ? "\u2424" : "";
        for (int word = 0; word < 44; ++word) long_text += "palabra ";
        long_text += "fin";
    }
    ASSERT_GE(long_text.size(), 3500u);
    EXPECT_EQ(aliceApp_.Ask({"send", long_text}), (std::vector<std::string>{"send", ""}));
    ASSERT_TRUE(ShowsRow(bobApp_, long_text));
    ASSERT_TRUE(ShowsRow(aliceApp_, long_text));
    // Bob's last echo reaches him as his message reached Alice; give it time to land twice if it would.
    g_usleep(500 * 1000);

    const std::vector<std::string> aliceRows = RowsOf(aliceApp_);
    const std::vector<std::string> bobRows = RowsOf(bobApp_);
    EXPECT_EQ(aliceRows.size(), 7u);
    EXPECT_EQ(bobRows.size(), 7u);
    for (const std::string& text : fromAlice) {
        EXPECT_EQ(CountUnder(aliceRows, text, "AliceShown"), 1) << text;
        EXPECT_EQ(CountUnder(bobRows, text, alice_.username), 1) << text;
    }
    for (const std::string& text : fromBob) {
        EXPECT_EQ(CountUnder(aliceRows, text, bob_.username), 1) << text;
        EXPECT_EQ(CountUnder(bobRows, text, alice_.username), 1) << text;
    }
}

// The service stopped for a while and started again with the same data and
// ports: both windows say so, come back without being touched within 3 s of
// its return, and show each message once: one a third member said right
// after the return, one after the windows were back, and one Alice typed
// while the service was away (pending until then, and sent once).
TEST_F(TwoAppInstancesTest, AfterAServiceRestartBothChatsComeBackWithEveryMessageOnce) {
    const TestUser carol = SignUp(service_, "carol@example.com");
    JoinByCode(service_, carol, InviteCodeOf(service_, alice_, spaceId_));
    ASSERT_TRUE(StartAppInstance(&aliceApp_, aliceData_.Path(), aliceWork_.Path(), {&service_, alice_, "", 1}));
    ASSERT_TRUE(StartAppInstance(&bobApp_, bobData_.Path(), bobWork_.Path(), {&service_, bob_, "", 1}));
    EXPECT_EQ(aliceApp_.Ask({"open", "Shared"}), (std::vector<std::string>{"open", "Shared", "1"}));
    EXPECT_EQ(bobApp_.Ask({"open", "Shared"}), (std::vector<std::string>{"open", "Shared", "1"}));
    EXPECT_EQ(aliceApp_.Ask({"send", "before the outage"}), (std::vector<std::string>{"send", ""}));
    ASSERT_TRUE(ShowsRow(bobApp_, "before the outage"));

    LocalService_Stop(&service_);
    for (ChatPeer* app : {&aliceApp_, &bobApp_})
        EXPECT_TRUE(BannerSays(*app, "Connection lost — reconnecting…", 3000));
    EXPECT_EQ(aliceApp_.Ask({"send", "typed in the outage"}), (std::vector<std::string>{"send", ""}));
    const std::vector<std::string> waiting = RowsOf(aliceApp_);
    ASSERT_FALSE(waiting.empty());
    EXPECT_NE(waiting.back().find(" · sending…|typed in the outage"), std::string::npos) << waiting.back() << " of " << waiting.size();
    g_usleep(3000 * 1000);

    ASSERT_TRUE(LocalService_Restart(&service_));
    WsClient third;
    ASSERT_TRUE(third.Connect("ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"));
    ASSERT_TRUE(third.AuthAndJoin(carol.token, spaceId_));
    third.Send(SessionMessage("message:send", spaceId_, carol.token, ",\"text\":\"said while they came back\""));
    ASSERT_FALSE(third.WaitFor("message:new").empty());
    for (ChatPeer* app : {&aliceApp_, &bobApp_}) EXPECT_TRUE(BannerSays(*app, "Reconnected", 3000));
    ASSERT_TRUE(ShowsRow(aliceApp_, "said while they came back"));
    ASSERT_TRUE(ShowsRow(bobApp_, "said while they came back"));
    ASSERT_TRUE(ShowsRow(bobApp_, "typed in the outage"));
    third.Send(SessionMessage("message:send", spaceId_, carol.token, ",\"text\":\"said after\""));
    ASSERT_TRUE(ShowsRow(aliceApp_, "said after"));
    ASSERT_TRUE(ShowsRow(bobApp_, "said after"));
    g_usleep(500 * 1000);  // a late duplicate would land by now

    for (ChatPeer* app : {&aliceApp_, &bobApp_}) {
        const std::vector<std::string> rows = RowsOf(*app);
        for (const char* text : {"before the outage", "typed in the outage", "said while they came back", "said after"})
            EXPECT_EQ(CountUnder(rows, text, ""), 1) << text;
    }
    EXPECT_EQ(CountUnder(RowsOf(aliceApp_), "typed in the outage", alice_.username), 1) << "no longer pending";
}

}  // namespace
