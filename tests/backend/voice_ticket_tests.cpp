// The client's voice ticket against the real service: asked for over REST,
// kept for the next join and carried by it; a join without one is refused;
// a refused request keeps none; a service that lists no tickets is asked
// for none and still joined, and gets no sign-out call either.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/service_caps.h"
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
        ASSERT_EQ(service_caps_discover(g_backend_url), SERVICE_CAPS_LISTED);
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

    // Until the service has logged count joins of ana (3 s).
    bool WaitForJoins(size_t count) {
        const std::string joined = "joined room " + roomId_ + " as ana";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            const std::string log = LocalService_ReadLog(service_);
            size_t found = 0;
            for (size_t at = log.find(joined); at != std::string::npos; at = log.find(joined, at + 1)) ++found;
            if (found >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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

TEST_F(VoiceTicketTest, AServiceThatListsNothingIsAskedOnlyTheBaseProtocol) {
    // The REST side of a service that knows only the base protocol: 401 for
    // anything else, the discovery request included. Its voice server lets
    // joins in without a ticket.
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    ScriptedBackend parts;
    ASSERT_TRUE(parts.Start());
    parts.On("GET /api/service", 401, R"({"error":"Unauthorized"})");
    select_backend_for_sign_in(parts.BaseUrl().c_str());
    EXPECT_FALSE(service_has(SERVICE_FEATURE_VOICE_TICKETS));
    Text_Copy(g_appState.voiceTicket, sizeof(g_appState.voiceTicket), "stale");
    char error[256] = "";
    EXPECT_TRUE(voice_ticket_prepare_join(spaceId_.c_str(), roomId_.c_str(), error, sizeof(error))) << error;
    EXPECT_STREQ(g_appState.voiceTicket, "");
    std::string joinError;
    EXPECT_TRUE(JoinVoice(roomId_, &joinError)) << joinError;

    backend_auth_logout_in_background();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(parts.Targets(), std::vector<std::string>{"GET /api/service"});
}

// With "voice-crypto" listed the ticket's key seals the session, and the
// service's voice server opens the join with it; a service that lists
// tickets but not the sealing gets the plain join, ticket and all.
TEST_F(VoiceTicketTest, TheTicketsKeySealsTheSessionOnlyWithAServiceThatSeals) {
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    ASSERT_TRUE(service_has(SERVICE_FEATURE_VOICE_CRYPTO));
    const ServiceCaps sealing = service_caps_current();
    size_t joins = 0;
    ServiceCaps plain = sealing;
    plain.features &= ~static_cast<unsigned>(SERVICE_FEATURE_VOICE_CRYPTO);
    for (const ServiceCaps& caps : {sealing, plain}) {
        const bool sealed = (caps.features & SERVICE_FEATURE_VOICE_CRYPTO) != 0;
        service_caps_set_current(caps);
        char error[256] = "";
        ASSERT_TRUE(voice_ticket_prepare_join(spaceId_.c_str(), roomId_.c_str(), error, sizeof(error))) << error;
        std::string joinError;
        EXPECT_TRUE(JoinVoice(roomId_, &joinError)) << joinError << (sealed ? " (sealed)" : " (plain)");
        // Each join is the service's own: the log shows one more.
        EXPECT_TRUE(WaitForJoins(++joins)) << (sealed ? "sealed" : "plain");
        NetworkSealStats stats;
        EXPECT_EQ(Network_GetSealStats(&stats), sealed);
        Network_Disconnect();
    }
}

TEST_F(VoiceTicketTest, TheTicketsVoiceAddressIsUsedOnlyWhenWellFormedAndListed) {
    struct Case {
        const char* features;
        std::string voiceAddress;
        const char* used;
    } cases[] = {
        {R"(["voice-tickets","voice-nodes"])", "10.0.0.7:4602", "10.0.0.7:4602"},
        {R"(["voice-tickets","voice-nodes"])", "voice-2.example.org:3602", "voice-2.example.org:3602"},
        {R"(["voice-tickets"])", "10.0.0.7:4602", ""},
        {R"(["voice-tickets","voice-nodes"])", "", ""},
        {R"(["voice-tickets","voice-nodes"])", "10.0.0.7", ""},
        {R"(["voice-tickets","voice-nodes"])", "10.0.0.7:0", ""},
        {R"(["voice-tickets","voice-nodes"])", "::1:3602", ""},
        {R"(["voice-tickets","voice-nodes"])", "a b:3602", ""},
        {R"(["voice-tickets","voice-nodes"])", std::string(200, 'h') + ":3602", ""},
    };
    for (const Case& c : cases) {
        ScriptedBackend parts;
        ASSERT_TRUE(parts.Start());
        parts.On("GET /api/service", 200, std::string(R"({"name":"nodes","features":)") + c.features + "}");
        std::string answer = R"({"ticket":")" + std::string(64, 'a') + R"(","expiresIn":60)";
        if (!c.voiceAddress.empty()) answer += R"(,"voiceAddress":")" + c.voiceAddress + "\"";
        parts.On("POST /api/spaces/spc_1/rooms/room_1/voice-ticket", 201, answer + "}");
        select_backend_for_sign_in(parts.BaseUrl().c_str());
        char error[256] = "";
        ASSERT_TRUE(voice_ticket_prepare_join("spc_1", "room_1", error, sizeof(error))) << error;
        EXPECT_EQ(strlen(g_appState.voiceTicket), 64u);
        EXPECT_STREQ(voice_ticket_voice_address(), c.used) << c.voiceAddress;
    }
}

TEST_F(VoiceTicketTest, TheLocalServiceListsTicketsAndTheSignOutCall) {
    ASSERT_NO_FATAL_FAILURE(StartService(false));
    EXPECT_TRUE(service_has(SERVICE_FEATURE_VOICE_TICKETS));
    EXPECT_TRUE(service_has(SERVICE_FEATURE_LOGOUT));
    const std::string token = g_session_token;
    backend_auth_logout_in_background();
    // The service forgets the session: its token is refused from then on.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (status != 401 && std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        status = HttpGet(service_, "/api/spaces", token).status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 401);
}

}  // namespace
