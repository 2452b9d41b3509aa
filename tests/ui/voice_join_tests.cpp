// Joining voice rooms from the hub in a real window, against the local
// service's voice server: a second room while in a first (as the server sees
// it), the room the user is already in, the name the user joins under, an
// unreachable voice server, and the service ending the session mid-call:
// the call comes back by itself when the service does, unless the service
// then refuses the user.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "tests/backend/scripted_http_server.h"
#include "core/event_glue.h"
#include "dialog_recorder.h"
#include "gtk_test_support.h"
#include "live_hub_support.h"
#include "raw_client.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/session_lifecycle.h"
#include "ui/views/voice_join.h"
#include "ui/model/voice_join_state.h"
#include "ui/shell/voice_rejoin.h"
#include "ui/views/call_bar.h"
#include "ui/views/connection_banner.h"
#include "voice/network.h"

namespace {

// A voice server that never answers: a UDP socket on host:port (port 0:
// one the system picks).
struct SilentVoiceServer {
    // Nothing ever reads the socket, so a client's packets go unanswered and it has to wait,
    // whereas an unbound port could be refused at once. After a failure fd is -1 while url is
    // still filled in, so callers check fd before using it.
    SilentVoiceServer(const std::string& host, int wanted_port) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(wanted_port));
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        socklen_t length = sizeof(address);
        // The bind comes first; getsockname then overwrites address with the port really bound,
        // which makes url right for port 0 too.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(fd);
            fd = -1;
        }
        url = "udp://" + host + ":" + std::to_string(ntohs(address.sin_port));
    }
    ~SilentVoiceServer() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    std::string url;
};

class VoiceJoinTest : public LiveHubTest {
protected:
    // Where text stands in the service's log, from `from` on; npos when absent.
    size_t LogAt(const std::string& text, size_t from = 0) const { return ServiceLog().find(text, from); }
};

TEST_F(VoiceJoinTest, JoiningRoomBWhileInRoomAEndsAsSessionBeforeBsConnects) {
    OnLiveHub([&] {
        // The space is opened before the recorder exists, so only popups of the join itself are
        // recorded.
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        PopupRecorder popups;
        JoinLoungeRoom("General");
        const std::string general = RoomId("Velto Lounge", "General");
        const std::string gaming = RoomId("Velto Lounge", "Gaming");
        ASSERT_TRUE(g_is_connected);
        EXPECT_EQ(std::string(g_hub_presence_room_id), general);
        // The client counts as connected as soon as the activation returns, but the service writes
        // its log in its own time, so log lines are waited for.
        ASSERT_TRUE(PumpUntil([&] { return LogAt("joined room " + general + " as demo") != std::string::npos; }, 3000))
            << "no display name: the user name";
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Joining room..."});
        EXPECT_EQ(g_loading_popup, nullptr);
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"});

        // Changing the name between the joins also shows that it is read at each join, not once
        // per sign-in.
        Text_Copy(g_display_name, sizeof(g_display_name), "Ana");
        JoinLoungeRoom("Gaming");
        ASSERT_TRUE(PumpUntil([&] { return LogAt("joined room " + gaming + " as Ana") != std::string::npos; }, 3000));
        const size_t a_joined = LogAt("joined room " + general);
        // Both searches start at A's join. A's own "connected from" line stands before that point
        // and would otherwise be taken for B's.
        const size_t a_ended = LogAt("ended (disconnected)", a_joined);
        const size_t b_connected = LogAt(" connected from ", a_joined);
        const size_t b_joined = LogAt("joined room " + gaming);
        ASSERT_NE(a_ended, std::string::npos) << ServiceLog();
        // A missing line is npos, the largest size_t. A missing b_connected would pass this
        // comparison but fail the next one, so the pair still catches it.
        EXPECT_LT(a_ended, b_connected) << "A's MSG_DISCONNECT before B's MSG_CONNECT";
        EXPECT_LT(b_connected, b_joined);
        EXPECT_EQ(ServiceLogCount(" connected from "), 2);
        EXPECT_EQ(std::string(g_hub_presence_room_id), gaming);
        EXPECT_EQ(g_selected_room_index, 1);
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"Ana"}) << "only under the new room";
        EXPECT_EQ(Count(HubLog(), "[HUB][DBLCLICK] voice result=ok space=0 room=1"), 1);
    });
}

TEST_F(VoiceJoinTest, DoubleClickingTheRoomTheUserIsInChangesOnlyTheSelection) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        // Set to no room by hand, so the 0 expected below must come from the call.
        g_selected_room_index = -1;
        PopupRecorder popups;
        EXPECT_TRUE(connect_and_join_voice_room_by_index(0));
        EXPECT_EQ(g_selected_room_index, 0);
        EXPECT_TRUE(popups.Texts().empty());
        JoinLoungeRoom("General");
        // Gives a wrongly opened second session time to reach the log before the counts are taken.
        PumpFor(300);
        EXPECT_EQ(ServiceLogCount(" connected from "), 1);
        EXPECT_EQ(ServiceLogCount("joined room "), 1);
        // Two lines for three calls: the double clicks log this result, the direct call above does
        // not.
        EXPECT_EQ(Count(HubLog(), "voice result=ok space=0 room=0"), 2);
        // Valid indexes run from 0 to g_hub_room_count - 1; the neighbours on both sides are
        // refused.
        EXPECT_FALSE(connect_and_join_voice_room_by_index(-1));
        EXPECT_FALSE(connect_and_join_voice_room_by_index(g_hub_room_count));
    });
}

// The service's own voice server listens elsewhere, and the service is
// taken as one that lists nothing (so the client derives the voice address
// from the backend's host): what answers on that host at 3602 is silent.
class SilentVoiceTest : public VoiceJoinTest {
protected:
    void AdjustService(LocalServiceOptions& options) override { options.extraArgs = {"--voice-port", "3612"}; }
    // Once the first room is joined (when wanted), the voice server goes silent.
    void SilenceTheVoiceServer() {
        service_caps_set_current(ServiceCaps{});
        m_silent = std::make_unique<SilentVoiceServer>(m_service.address, 3602);
        ASSERT_GE(m_silent->fd, 0);
    }
    std::unique_ptr<SilentVoiceServer> m_silent;
};

TEST_F(SilentVoiceTest, AnUnreachableVoiceServerCostsAtMostTheHandshakeThenTwoDialogs) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        SilenceTheVoiceServer();
        DialogRecorder dialogs;
        PopupRecorder popups;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "Music")));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::milliseconds(6500));
        ASSERT_EQ(dialogs.Count(), 2u);
        // The engine's texts in the interface's language (English here).
        EXPECT_EQ(dialogs.Dialogs()[0].title, "Connection error");
        EXPECT_EQ(dialogs.Dialogs()[0].text, "Could not connect to the server");
        EXPECT_EQ(dialogs.Dialogs()[1].title, "Error");
        EXPECT_EQ(dialogs.Dialogs()[1].text, "Could not connect to the voice server (udp://" + m_service.address + ":3602)");
        EXPECT_EQ(dialogs.Dialogs()[1].kind, 3);
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Joining room..."});
        EXPECT_EQ(g_loading_popup, nullptr);
        EXPECT_FALSE(g_room_join_loading_active);
        EXPECT_FALSE(g_joining_room_transition);
        EXPECT_FALSE(g_is_connected);
        EXPECT_STREQ(g_hub_presence_room_id, "");
        EXPECT_TRUE(PresenceRows().empty());
        EXPECT_EQ(Count(HubLog(), "[HUB][DBLCLICK] voice result=fail space=0 room=2"), 1);
    });
}

// The core's connect, pointed at a voice server that never answers.
std::string g_silent_url;
// The callback has no argument for extra state, so the URL travels in g_silent_url and the one
// passed in is dropped. The rest of the connect is the real OnConnect.
void ConnectToSilentServer(const char* username, const char*) { OnConnect(username, g_silent_url.c_str()); }

TEST_F(VoiceJoinTest, AFailedJoinFromARoomLeavesTheUserInNoRoom) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_EQ(PresenceRows(), std::vector<std::string>{"demo"});
        // Port 0 avoids a clash with the real voice server, which the first join still needs. The
        // object has to outlive the second join, or its port would close.
        SilentVoiceServer silent("127.0.0.1", 0);
        ASSERT_GE(silent.fd, 0);
        g_silent_url = silent.url;
        // Swapped in for the second join alone and put back right after it, because the callback
        // is shared by the whole process.
        GUI_SetConnectCallback(ConnectToSilentServer);
        DialogRecorder dialogs;
        JoinLoungeRoom("Music");
        GUI_SetConnectCallback(OnConnect);
        EXPECT_EQ(dialogs.Count(), 2u);
        // The old session is closed before the new one is tried, so a failed connect has no room
        // to fall back to.
        EXPECT_FALSE(Network_IsConnected()) << "the old session was closed for the join";
        EXPECT_FALSE(g_is_connected);
        EXPECT_TRUE(PresenceRows().empty()) << "shown in no room";
        // The meter's speaking change draws nobody under any room now.
        GUI_UpdateAudioLevel(0.5f);
        PumpFor(200);
        EXPECT_TRUE(PresenceRows().empty());
        // Back to silence, so the speaking state raised above does not stay on after the test.
        GUI_UpdateAudioLevel(0.0f);
    });
}

// The ticket is asked for before the running session is touched, so a refusal leaves the user
// where they were. This differs from a failed connect, which comes after the old session has been
// closed.
TEST_F(VoiceJoinTest, ARefusedVoiceTicketShowsWhyAndKeepsTheUserInTheirRoom) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        const std::string token = g_session_token;
        // Spoiled only after the first join, so that just the second ticket is refused; the real
        // token returns as soon as that join is over.
        Text_Copy(g_session_token, sizeof(g_session_token), "no-longer-valid");
        DialogRecorder dialogs;
        PopupRecorder popups;
        JoinLoungeRoom("Gaming");
        Text_Copy(g_session_token, sizeof(g_session_token), token.c_str());
        // One dialog, not two: without a ticket no connection is tried, so no connection error is
        // added.
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().title, "Error");
        EXPECT_FALSE(dialogs.Last().text.empty());
        EXPECT_EQ(dialogs.Last().kind, 3);
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Joining room..."});
        EXPECT_EQ(g_loading_popup, nullptr);
        EXPECT_TRUE(g_is_connected);
        EXPECT_TRUE(Network_IsConnected());
        EXPECT_EQ(std::string(g_hub_presence_room_id), RoomId("Velto Lounge", "General"));
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"});
        // A second session would reach the log with a delay, so the count waits for it.
        PumpFor(300);
        EXPECT_EQ(ServiceLogCount(" connected from "), 1) << "no second session";
        // Room 1 is Gaming, the room that was refused, although the user is still in General.
        EXPECT_EQ(Count(HubLog(), "voice result=fail space=0 room=1"), 1);
    });
}

// The service stopped (its voice server ends every session) and started
// again with the same data and ports: the hub keeps the room and its people
// (greyed), says it is reconnecting, and is back in the call within 3 s of
// the service's return, with no dialog and no user action.
TEST_F(VoiceJoinTest, AfterAServiceRestartTheCallComesBackByItself) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        ASSERT_EQ(PresenceRows(), std::vector<std::string>{"demo"});
        const std::string general = RoomId("Velto Lounge", "General");
        DialogRecorder dialogs;
        LocalService_Stop(&m_service);
        ASSERT_TRUE(PumpUntil([] { return voice_rejoin_is_waiting(); }, 5000));
        EXPECT_STREQ(connection_banner_text_for_test(), "Connection lost — reconnecting…");
        EXPECT_TRUE(g_is_connected);
        EXPECT_EQ(std::string(g_hub_presence_room_id), general);
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"}) << "the people stay, greyed";
        EXPECT_TRUE(g_hub_presence_waiting);
        PumpFor(3000);  // attempts fail meanwhile, quietly

        LocalServiceOptions options;
        options.demo = true;
        ASSERT_TRUE(LocalService_Restart(&m_service, options));
        const auto back = std::chrono::steady_clock::now();
        // The service's log goes on across the restart: the second join is the rejoin.
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 2 && !voice_rejoin_is_waiting(); },
                              6000));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
        EXPECT_LT(took.count(), 3000) << "back in the call within 3 s of the service's return";
        EXPECT_TRUE(g_is_connected);
        EXPECT_TRUE(Network_IsConnected());
        EXPECT_EQ(std::string(g_hub_presence_room_id), general);
        EXPECT_FALSE(g_hub_presence_waiting);
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"});
        ASSERT_TRUE(PumpUntil([] { return std::string(connection_banner_text_for_test()) == "Reconnected"; }, 5000));
        ASSERT_TRUE(PumpUntil([] { return std::string(connection_banner_text_for_test()).empty(); },
                              kConnectionBannerBackShownMs + 1000));
        EXPECT_EQ(dialogs.Count(), 0u);
    });
}

// Back after the outage, the service no longer takes the user's session:
// the refused ticket ends the call's return, and says why.
TEST_F(VoiceJoinTest, ARefusedTicketAfterARestartEndsTheRejoin) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        DialogRecorder dialogs;
        LocalService_Stop(&m_service);
        ASSERT_TRUE(PumpUntil([] { return voice_rejoin_is_waiting(); }, 5000));
        const std::string token = g_session_token;
        Text_Copy(g_session_token, sizeof(g_session_token), "no-longer-valid");
        LocalServiceOptions options;
        options.demo = true;
        ASSERT_TRUE(LocalService_Restart(&m_service, options));
        ASSERT_TRUE(PumpUntil([] { return !voice_rejoin_is_waiting(); }, 20000));
        Text_Copy(g_session_token, sizeof(g_session_token), token.c_str());
        EXPECT_FALSE(g_is_connected);
        EXPECT_STREQ(g_hub_presence_room_id, "");
        EXPECT_TRUE(PresenceRows().empty());
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().kind, 3);
        PumpFor(1500);
        // The service's log goes on across the restart: the first session only.
        EXPECT_EQ(ServiceLogCount("joined room "), 1);
        EXPECT_EQ(ServiceLogCount(" connected from "), 1) << "no attempt after the refusal";
    });
}

// The user chose another room: the session the user closed is not brought back.
TEST_F(VoiceJoinTest, ASessionTheUserClosedIsNotRejoined) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        JoinLoungeRoom("Gaming");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 2; }, 3000));
        PumpFor(1500);
        EXPECT_FALSE(voice_rejoin_is_waiting());
        EXPECT_EQ(ServiceLogCount("joined room "), 2);
        EXPECT_STREQ(connection_banner_text_for_test(), "");
    });
}

// A service that speaks only the base protocol: the local service behind a
// gate that passes the base protocol's REST calls through and answers 401 to
// anything else (the discovery request, voice tickets, the sign-out call).
// Its voice server lets joins in without a ticket; chat and voice reach the
// service on the addresses derived from the gate's host.
class BaseProtocolServiceTest : public VoiceJoinTest {
protected:
    void AdjustService(LocalServiceOptions& options) override { options.extraArgs.push_back("--voice-open"); }
    void SetUp() override {
        VoiceJoinTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_gate.Start([this](const RecordedRequest& request) { return Pass(request); },
                                 m_service.address.c_str()));
    }
    void TearDown() override {
        m_gate.Stop();
        VoiceJoinTest::TearDown();
    }
    std::string SignInBackendUrl() const override { return m_gate.BaseUrl(); }

    // "METHOD /path" without the query, for each call of the base protocol.
    static bool IsBaseProtocol(const std::string& call) {
        static const char* const kCalls[] = {
            "POST /api/auth/login",       "POST /api/auth/signup",         "POST /api/auth/register",
            "POST /api/auth/session/restore", "POST /api/auth/google/session/start",
            "GET /api/auth/google/session/*", "GET /api/spaces",           "POST /api/spaces",
            "POST /api/spaces/join-by-code", "GET /api/spaces/*/members",  "GET /api/spaces/*/image",
            "GET /api/spaces/*/rooms",    "POST /api/spaces/*/rooms",      "DELETE /api/spaces/*/rooms/*",
        };
        for (const char* pattern : kCalls) {
            if (g_pattern_match_simple(pattern, call.c_str())) return true;
        }
        return false;
    }
    static std::string CallOf(const RecordedRequest& request) {
        return request.method + " " + request.target.substr(0, request.target.find('?'));
    }
    // The base protocol goes on to the service; the rest is refused here.
    ScriptedReply Pass(const RecordedRequest& request) {
        const std::string call = CallOf(request);
        if (!IsBaseProtocol(call)) {
            return HttpReply(401, R"({"error":"Unauthorized"})");
        }
        int fd = ConnectTcp(m_service, m_service.httpPort);
        if (fd < 0) return HttpReply(502, "");
        std::string text = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + m_service.address +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n" + request.body;
        ScriptedReply reply;
        if (SendAll(fd, text)) reply.bytes = ReadAll(fd, 5000);
        close(fd);
        return reply;
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const RecordedRequest& request : m_gate.Requests()) calls.push_back(CallOf(request));
        return calls;
    }

    ScriptedHttpServer m_gate;
};

TEST_F(BaseProtocolServiceTest, SignInJoinAndSignOutSendOnlyTheBaseProtocolAndTheJoinGoesAhead) {
    OnLiveHub([&] {
        EXPECT_FALSE(service_has(SERVICE_FEATURE_VOICE_TICKETS));
        EXPECT_FALSE(service_has(SERVICE_FEATURE_LOGOUT));
        EXPECT_EQ(std::string(g_server_url), m_service.address + ":3602") << "derived from the gate's host";
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        JoinLoungeRoom("General");
        EXPECT_TRUE(g_is_connected);
        EXPECT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000)) << ServiceLog();
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"});

        DialogRecorder dialogs;
        dialogs.AnswerWith(1);  // "Yes"
        on_logout_clicked(nullptr, nullptr);
        ASSERT_TRUE(PumpUntil([] { return g_session_token[0] == '\0'; }, 3000));
        PumpFor(300);  // a sign-out call would be on its way by now
    });
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "GET /api/service") << "asked once, before the sign-in";
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_TRUE(IsBaseProtocol(calls[i])) << calls[i];
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GET /api/service"), 1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "POST /api/auth/login"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GET /api/spaces"), calls.end());
}


// Leaving from the call bar while the call is coming back: no more attempts,
// and the service, once back, sees no second join.
TEST_F(VoiceJoinTest, LeavingWhileTheCallComesBackStopsTheAttempts) {
    OnLiveHub([&] {
        JoinLoungeRoom("General");
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room ") == 1; }, 3000));
        LocalService_Stop(&m_service);
        ASSERT_TRUE(PumpUntil([] { return voice_rejoin_is_waiting(); }, 5000));
        leave_voice_call();
        EXPECT_FALSE(voice_rejoin_is_waiting());
        EXPECT_FALSE(g_is_connected);
        EXPECT_TRUE(PresenceRows().empty());
        LocalServiceOptions options;
        options.demo = true;
        ASSERT_TRUE(LocalService_Restart(&m_service, options));
        PumpFor(3000);
        EXPECT_EQ(ServiceLogCount("joined room "), 1);
        EXPECT_FALSE(Network_IsConnected());
    });
}

}  // namespace
