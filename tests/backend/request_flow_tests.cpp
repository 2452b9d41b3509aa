// The screens' requests off the UI thread, without a display, against a
// scripted backend: the steps of a flow go out one after the other and its
// end comes after the last answer; an answer for a screen the user has left,
// or for a session signed out meanwhile, is dropped; a lane knows while its
// request is under way (what keeps a second click from sending again); and
// the main-loop waits of the chat requests.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/request_queue.h"
#include "ui/flows/rooms_api.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/model/space_list_state.h"

namespace {

const char kTwoSpaces[] =
    "[{\"id\":\"spc-1\",\"name\":\"One\",\"knownBy\":\"member\"},{\"id\":\"spc-2\",\"name\":\"Two\"}]";
const char kRooms[] = "[{\"id\":\"room-1\",\"name\":\"General\"},{\"id\":\"room-2\",\"name\":\"Gaming\"}]";

// Iterates the default main context (the UI thread's) until every answer
// was applied or dropped.
bool PumpUntilAnswered(int timeout_ms = 5000) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (RequestQueue_InFlight() > 0) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// What a flow's done saw.
struct Outcome {
    int calls = 0;
    bool ok = false;
    std::string error;
    int rooms_when_done = -1;
    BackendDone Done() {
        return [this](bool answered_ok, const char* text) {
            ++calls;
            ok = answered_ok;
            error = text;
            rooms_when_done = g_hub_room_count;
        };
    }
};

class RequestFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        Text_Copy(g_session_token, sizeof(g_session_token), "tok");
        Text_Copy(g_user_id, sizeof(g_user_id), "usr-me");
        reset_hub_space_list();
    }
    void TearDown() override {
        EXPECT_TRUE(PumpUntilAnswered());
        m_backend.Stop();
        reset_hub_space_list();
        g_session_token[0] = g_user_id[0] = '\0';
    }
    // An answer that takes its time, as on a slow link.
    void OnSlowly(const std::string& route, int status, const std::string& body) {
        m_backend.On(route, [status, body](const RecordedRequest&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return HttpReply(status, body);
        });
    }

    ScriptedBackend m_backend;
    RequestLane m_lane;
};

/* --- Order --- */

TEST_F(RequestFlowTest, AChangeIsFollowedByItsReloadAndTheFlowEndsAfterTheLastAnswer) {
    m_backend.On("POST /api/spaces/spc-1/rooms", 201, "{\"id\":\"room-3\"}");
    OnSlowly("GET /api/spaces/spc-1/rooms?sessionToken=tok", 200, kRooms);
    Outcome outcome;
    backend_create_room_async(m_lane, "spc-1", "Music", outcome.Done());
    EXPECT_EQ(outcome.calls, 0) << "nothing is applied before the answer";
    EXPECT_TRUE(RequestQueue_Busy(m_lane));
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(m_backend.Targets(),
              (std::vector<std::string>{"POST /api/spaces/spc-1/rooms", "GET /api/spaces/spc-1/rooms?sessionToken=tok"}));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.rooms_when_done, 2) << "done comes after the reload was applied";
    EXPECT_FALSE(RequestQueue_Busy(m_lane));
}

TEST_F(RequestFlowTest, AFailedStepEndsTheFlowWithItsTextAndSendsNoFurtherStep) {
    m_backend.On("POST /api/spaces/join-by-code", 404, "{\"error\":\"Código no encontrado\"}");
    Outcome outcome;
    backend_join_space_by_code_async(m_lane, "ABC123", outcome.Done());
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(m_backend.Targets(), std::vector<std::string>{"POST /api/spaces/join-by-code"});
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Código no encontrado");
}

TEST_F(RequestFlowTest, JoiningByCodeReloadsTheListThenLoadsAndSelectsTheJoinedSpace) {
    m_backend.On("POST /api/spaces/join-by-code", 200, "{\"id\":\"spc-2\",\"name\":\"Two\"}");
    m_backend.On("GET /api/spaces?sessionToken=tok", 200, kTwoSpaces);
    m_backend.On("GET /api/spaces/spc-2/rooms?sessionToken=tok", 200, kRooms);
    Outcome outcome;
    backend_join_space_by_code_async(m_lane, "ABC123", outcome.Done());
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(m_backend.Targets(),
              (std::vector<std::string>{"POST /api/spaces/join-by-code", "GET /api/spaces?sessionToken=tok",
                                        "GET /api/spaces/spc-2/rooms?sessionToken=tok"}));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_TRUE(g_hub_servers[1].rooms_cached);
    EXPECT_EQ(outcome.rooms_when_done, 2);
}

/* --- Dropped answers --- */

TEST_F(RequestFlowTest, AnAnswerForAScreenTheUserLeftIsDroppedAndTheNextOneCounts) {
    OnSlowly("GET /api/spaces/spc-1/rooms?sessionToken=tok", 200, kRooms);
    g_hub_room_count = 0;
    Outcome left;
    backend_load_rooms_async(m_lane, "spc-1", left.Done());
    RequestQueue_Advance(m_lane);  // the user opened another space meanwhile
    EXPECT_FALSE(RequestQueue_Busy(m_lane)) << "nothing of the new screen is under way";
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(m_backend.Targets().size(), 1u) << "the request went out";
    EXPECT_EQ(left.calls, 0);
    EXPECT_EQ(g_hub_room_count, 0) << "the late answer wrote nothing";

    Outcome current;
    backend_load_rooms_async(m_lane, "spc-1", current.Done());
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(current.calls, 1);
    EXPECT_EQ(g_hub_room_count, 2);
}

TEST_F(RequestFlowTest, ASignOutDuringARequestDropsEveryAnswerOfThatSession) {
    OnSlowly("GET /api/spaces?sessionToken=tok", 200, kTwoSpaces);
    m_backend.On("POST /api/spaces/spc-1/rooms", 201, "{}");
    Outcome spaces;
    Outcome room;
    RequestLane other;
    backend_load_spaces_async(m_lane, spaces.Done());
    backend_create_room_async(other, "spc-1", "Music", room.Done());
    RequestQueue_EndSession();
    EXPECT_FALSE(RequestQueue_Busy(m_lane));
    EXPECT_FALSE(RequestQueue_Busy(other));
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(spaces.calls + room.calls, 0);
    EXPECT_EQ(g_hub_server_count, 0) << "the signed-out session's spaces never land";
    EXPECT_EQ(m_backend.Targets().size(), 2u) << "no reload after the dropped answer";

    // The next sign-in's requests are applied again.
    backend_load_spaces_async(m_lane, spaces.Done());
    EXPECT_TRUE(RequestQueue_Busy(m_lane));
    ASSERT_TRUE(PumpUntilAnswered());
    EXPECT_EQ(spaces.calls, 1);
    EXPECT_EQ(g_hub_server_count, 2);
}

TEST_F(RequestFlowTest, ARequestThatCannotBeFormedEndsAtOnceWithItsText) {
    g_session_token[0] = '\0';
    Outcome outcome;
    backend_load_spaces_async(m_lane, outcome.Done());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "No hay sesión activa");
    EXPECT_FALSE(RequestQueue_Busy(m_lane));
    EXPECT_TRUE(m_backend.Targets().empty());
}

/* --- Waits on the main loop --- */

TEST_F(RequestFlowTest, AWaitEndsWhenItsFlagIsSetOrItsTimeIsUpAndASignOutDropsIt) {
    struct Case {
        const char* what;
        int set_after_ms;  // -1: never
        uint32_t timeout_ms;
        bool end_session;
        int expected_calls;
        bool expected_flag;
    } cases[] = {
        {"set at once", 0, 1000, false, 1, true},
        {"set later", 60, 1000, false, 1, true},
        {"never set", -1, 80, false, 1, false},
        {"signed out meanwhile", -1, 1000, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool flag = c.set_after_ms == 0;
        int calls = 0;
        bool flag_seen = false;
        const gint64 start = g_get_monotonic_time();
        if (c.set_after_ms > 0) {
            g_timeout_add(c.set_after_ms, [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            }, &flag);
        }
        RequestQueue_WaitFor(m_lane, [&flag] { return flag; }, c.timeout_ms, [&] {
            ++calls;
            flag_seen = flag;
        });
        if (c.end_session) RequestQueue_EndSession();
        ASSERT_TRUE(PumpUntilAnswered());
        EXPECT_EQ(calls, c.expected_calls);
        EXPECT_EQ(flag_seen, c.expected_flag);
        if (c.set_after_ms > 0) {
            EXPECT_GE(g_get_monotonic_time() - start, gint64(c.set_after_ms) * 1000);
        }
        // A timer of a case that outlived its wait must not fire into the next one.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

}  // namespace
