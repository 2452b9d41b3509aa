// The Google sign-in's wait on its worker, against a scripted backend: the
// outcome reaches the main loop's thread once, a second wait cannot start
// meanwhile, and a stop ends the wait at once and drops its outcome.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "platform/text.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/model/google_sign_in_state.h"

namespace {

// Runs the sign-in against a local HTTP server that plays the backend, with a fake launcher in
// place of the browser. The server answers "pending" until a test sets m_approved, then
// "completed". Outcomes come back through on_done, but only while the test iterates the default
// main context, which PumpUntil does. Results are kept in globals because the launcher and the
// callback are plain functions. The launcher's address has a mutex, as it may be written off the
// test's thread.
std::mutex g_opened_mutex;
std::string g_opened;

bool record_open(const char* uri) {
    std::lock_guard<std::mutex> lock(g_opened_mutex);
    g_opened = uri;
    return true;
}

std::string Opened() {
    std::lock_guard<std::mutex> lock(g_opened_mutex);
    return g_opened;
}

// Not locked: on_done is expected on the thread that pumps the loop, and the first test checks
// this through g_outcome_thread.
int g_outcomes = 0;
GoogleSignInResult g_last;
std::thread::id g_outcome_thread;

void on_done(const GoogleSignInResult& result) {
    ++g_outcomes;
    g_last = result;
    g_outcome_thread = std::this_thread::get_id();
}

// Iterates without blocking and naps for 2 ms when nothing was ready, so the deadline is noticed
// even on a quiet loop. A condition that is always false makes it simply run the loop for the
// whole time.
bool PumpUntil(bool (*condition)(), int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

class GoogleSignInStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_outcomes = 0;
        g_last = GoogleSignInResult{};
        ASSERT_TRUE(m_backend.Start([this](const RecordedRequest& request) {
            if (request.target == "/api/auth/google/session/start") {
                return HttpReply(201, R"({"authUrl":"http://127.0.0.1/consent?requestId=r1","authRequestId":"r1"})");
            }
            if (request.target == "/api/auth/google/session/r1") {
                return m_approved ? HttpReply(200, R"({"status":"completed","username":"gina","sessionToken":"gt"})")
                                  : HttpReply(200, R"({"status":"pending"})");
            }
            // A request to any other path gets a 404, so a wrong address cannot pass for a pending
            // sign-in.
            return HttpReply(404, "");
        }));
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        backend_auth_set_uri_launcher(record_open);
        // 120 polls, 20 ms apart: a wait gives up after about 2.4 s, within the 5 s the tests pump
        // for.
        backend_auth_set_google_polling(120, 20);
    }
    void TearDown() override {
        // Comes first, so that no wait is still running when the launcher and polling change and
        // the server goes away.
        google_sign_in_stop();
        backend_auth_set_uri_launcher(nullptr);
        backend_auth_set_google_polling(0, 0);
    }

    ScriptedHttpServer m_backend;
    // Atomic, since the test sets it while the server's reply callback may be reading it.
    std::atomic<bool> m_approved{false};
};

TEST_F(GoogleSignInStateTest, TheOutcomeArrivesOnTheMainLoopOnce) {
    ASSERT_TRUE(google_sign_in_start(on_done));
    EXPECT_TRUE(google_sign_in_running());
    EXPECT_FALSE(google_sign_in_start(on_done));  // one wait at a time
    ASSERT_TRUE(PumpUntil([] { return !Opened().empty(); }, 5000));
    EXPECT_EQ(Opened(), "http://127.0.0.1/consent?requestId=r1");
    // Long enough for several polls at 20 ms. The single iteration after it would deliver an
    // outcome that had been posted too early.
    g_usleep(100 * 1000);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(g_outcomes, 0);  // still pending: nothing applied yet

    m_approved = true;
    ASSERT_TRUE(PumpUntil([] { return g_outcomes > 0; }, 5000));
    EXPECT_EQ(g_outcome_thread, std::this_thread::get_id());
    EXPECT_FALSE(google_sign_in_running());
    EXPECT_TRUE(g_last.ok);
    EXPECT_STREQ(g_last.username, "gina");
    // The scripted answer has no e-mail, and that must come out as an empty string.
    EXPECT_STREQ(g_last.email, "");
    EXPECT_STREQ(g_last.token, "gt");
    // Gives a second delivery time to show up before the count is checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(g_outcomes, 1);
}

TEST_F(GoogleSignInStateTest, AFailureArrivesWithTheExchangesText) {
    // A launcher that reports failure must end the wait with an error, though the server would go
    // on answering "pending".
    backend_auth_set_uri_launcher([](const char*) { return false; });
    ASSERT_TRUE(google_sign_in_start(on_done));
    ASSERT_TRUE(PumpUntil([] { return g_outcomes > 0; }, 5000));
    EXPECT_FALSE(g_last.ok);
    EXPECT_STREQ(g_last.error, "No se pudo abrir el navegador para Google OAuth");
    // Over: the next wait may start.
    EXPECT_TRUE(google_sign_in_start(on_done));
}

TEST_F(GoogleSignInStateTest, AStopEndsTheWaitAtOnceAndDropsItsOutcome) {
    backend_auth_set_google_polling(120, 1000);  // two minutes, unless stopped
    ASSERT_TRUE(google_sign_in_start(on_done));
    ASSERT_TRUE(PumpUntil([] { return !Opened().empty(); }, 5000));
    const gint64 started = g_get_monotonic_time();
    google_sign_in_stop();
    EXPECT_LT(g_get_monotonic_time() - started, 1000 * 1000);  // the worker was joined, not left waiting
    EXPECT_FALSE(google_sign_in_running());
    // From here the server would answer "completed", so an outcome within the next 200 ms could
    // only come from a wait that outlived its stop.
    m_approved = true;
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(g_outcomes, 0);
    google_sign_in_stop();  // nothing runs: nothing happens
}

}  // namespace
