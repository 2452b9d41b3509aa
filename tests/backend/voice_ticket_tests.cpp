// The client's voice ticket against the real service: asked for over REST,
// kept for the next join and carried by it; a join without one is refused;
// a refused request keeps none; a service that has no tickets is still joined.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/voice_ticket.h"
#include "core/app_state.h"
#include "core/event_glue.h"
#include "platform/text.h"
#include "scripted_http_server.h"
#include "service_client.h"
#include "tests/core/fake_gui.h"
#include "voice/network.h"

namespace {

class VoiceTicketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Network_Init());
        EventGlue_RegisterNetworkCallbacks();
    }
    static void TearDownTestSuite() { Network_Cleanup(); }

    void SetUp() override {
        AppState_Initialize();
        FakeGui_Reset();
    }
    void TearDown() override {
        Network_Disconnect();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        LocalService_Stop(&service_);
    }

    // A service with a space of the signed-in user ana; the client points at it.
    void StartService(bool voiceOpen) {
        LocalServiceOptions options;
        options.voiceOpen = voiceOpen;
        ASSERT_TRUE(LocalService_Start(&service_, options));
        TestUser ana = SignUp(service_, "ana@example.com");
        spaceId_ = CreateSpace(service_, ana, "Voices");
        roomId_ = JsonAt(HttpGet(service_, "/api/spaces/" + spaceId_ + "/rooms", ana.token).body, "0.id");
        ASSERT_FALSE(roomId_.empty());
        Text_Copy(g_backend_url, sizeof(g_backend_url), service_.BackendUrl().c_str());
        Text_Copy(g_session_token, sizeof(g_session_token), ana.token.c_str());
    }

    // Opens the voice session and joins the room; true once the service logs
    // the join, false when the client showed an error (its text in *error).
    bool JoinVoice(const std::string& roomId, std::string* error) {
        OnConnect("ana", service_.VoiceUrl().c_str());
        OnJoinRoom(roomId.c_str());
        const std::string joined = "joined room " + roomId + " as ana";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            {
                std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
                if (!g_fakeGui.messages.empty()) {
                    *error = g_fakeGui.messages.back().detail;
                    return false;
                }
            }
            if (LocalService_ReadLog(service_).find(joined) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        *error = "time-out";
        return false;
    }

    LocalService service_;
    std::string spaceId_, roomId_;
};

TEST_F(VoiceTicketTest, TheTicketIsKeptForTheNextJoinAndLetsItIn) {
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    char error[256] = "";
    ASSERT_TRUE(voice_ticket_prepare_join(spaceId_.c_str(), roomId_.c_str(), error, sizeof(error))) << error;
    EXPECT_EQ(strlen(g_appState.voiceTicket), 64u);
    std::string joinError;
    EXPECT_TRUE(JoinVoice(roomId_, &joinError)) << joinError;
    EXPECT_STREQ(g_appState.voiceTicket, "") << "a ticket serves one join";
}

TEST_F(VoiceTicketTest, AJoinWithoutATicketIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    std::string error;
    EXPECT_FALSE(JoinVoice(roomId_, &error));
    EXPECT_EQ(error, "This voice room needs a voice ticket");
}

TEST_F(VoiceTicketTest, ARefusedRequestKeepsNoTicketAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    TestUser other = SignUp(service_, "other@example.com");
    std::string otherSpace = CreateSpace(service_, other, "Elsewhere");
    std::string token = g_session_token;
    struct Case {
        std::string spaceId, token;
        const char* error;
    } cases[] = {
        {otherSpace, token, "You are not a member of this space."},
        {spaceId_, std::string(64, 'f'), "Invalid or expired session. Please sign in again."},
    };
    for (const Case& c : cases) {
        Text_Copy(g_appState.voiceTicket, sizeof(g_appState.voiceTicket), "stale");
        Text_Copy(g_session_token, sizeof(g_session_token), c.token.c_str());
        char error[256] = "";
        EXPECT_FALSE(voice_ticket_prepare_join(c.spaceId.c_str(), roomId_.c_str(), error, sizeof(error)));
        EXPECT_STREQ(error, c.error);
        EXPECT_STREQ(g_appState.voiceTicket, "");
    }
}

TEST_F(VoiceTicketTest, AServiceWithoutTicketsIsJoinedWithout) {
    // The REST side of an older service (every ticket request: 404), and a
    // voice server that lets joins in without a ticket.
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    ScriptedHttpServer older;
    ASSERT_TRUE(older.Start([](const RecordedRequest&) { return HttpReply(404, "{\"error\":\"Not found.\"}"); }));
    Text_Copy(g_backend_url, sizeof(g_backend_url), older.BaseUrl().c_str());
    char error[256] = "";
    EXPECT_TRUE(voice_ticket_prepare_join("spc/1 x", "room_?", error, sizeof(error))) << error;
    EXPECT_STREQ(g_appState.voiceTicket, "");
    std::vector<RecordedRequest> requests = older.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/spaces/spc%2F1%20x/rooms/room_%3F/voice-ticket");
    EXPECT_EQ(JsonAt(requests[0].body, "sessionToken"), std::string(g_session_token));
    std::string joinError;
    EXPECT_TRUE(JoinVoice(roomId_, &joinError)) << joinError;
}

}  // namespace
