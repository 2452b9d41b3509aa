// The authentication calls against a scripted backend: request shapes,
// which fields are read, fallbacks, the registration path fallback, the
// Google polling, and every error text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend/local_files.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "platform/manual_event.h"
#include "platform/text.h"
#include "tests/backend/auth_outputs.h"
#include "tests/backend/scripted_http_server.h"

namespace {

// Runs the sign-in calls of the backend client against an HTTP server that each test scripts, then
// checks the texts and fields they hand back, the global user id and the requests the server
// recorded. A test first scripts a reply under a method and path, then makes a call through one of
// the short wrappers, which write into the fixture's output buffers. The backend address, language
// and user id are globals, so they are set afresh before each test. A derived fixture adds browser
// launching and polling for the Google sign-in, with a fake launcher and a poll counter in place
// of a real browser.
class AuthApiTest : public ::testing::Test {
protected:
    // The server has to be started before its address is copied into g_backend_url. The user id is
    // given a recognisable value so that tests can tell a call that left it alone
    // ("previous-user") from one that cleared it ("") or replaced it.
    void SetUp() override {
        g_language = 0;  // the texts below are the Spanish ones
        ASSERT_TRUE(m_backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        Text_Copy(g_user_id, sizeof(g_user_id), "previous-user");
    }
    // The launcher and the polling figures are set through functions and outlive the fixture
    // object, so they are put back here. Otherwise a Google test's 120 polls or its recording
    // launcher would carry over into whichever test runs next in this process.
    void TearDown() override {
        backend_auth_set_uri_launcher(nullptr);
        backend_auth_set_google_polling(0, 0);
    }

    bool Login(const char* email = "ana@example.com", const char* password = "pw") {
        return LoginInto(&m_out, email, password);
    }
    bool Register(const char* email = "ana@example.com") { return RegisterInto(&m_out, email, "pw"); }
    bool Restore(const char* token = "tok-1") { return RestoreInto(&m_out, token); }
    bool Google() { return GoogleInto(&m_out); }

    ScriptedBackend m_backend;
    AuthOutputs m_out;
};

/* --- Login --- */

TEST_F(AuthApiTest, LoginSendsEscapedCredentialsAndReadsTheAnswer) {
    m_backend.On("POST /api/auth/login", 200,
                 R"({"id":"u-7","username":"ana","email":"ana@example.com","sessionToken":"tok-1"})");
    // The password is the five characters p"w\d. Its quote and backslash must each gain a
    // backslash in the JSON body, which the exact comparison of the body below checks.
    ASSERT_TRUE(Login("ana@example.com", "p\"w\\d"));
    EXPECT_STREQ(m_out.username, "ana");
    EXPECT_STREQ(m_out.email, "ana@example.com");
    EXPECT_STREQ(m_out.token, "tok-1");
    EXPECT_STREQ(g_user_id, "u-7");
    ASSERT_EQ(m_backend.Requests().size(), 1u);
    EXPECT_EQ(m_backend.Requests()[0].body, R"({"email":"ana@example.com","password":"p\"w\\d"})");
    EXPECT_EQ(m_backend.Requests()[0].Header("content-type"), "application/json");
}

// The answer holds nothing but a token, which is enough for a login: the typed address stands in
// for both the name and the email. A success without an id must empty g_user_id, or the new
// session would run under the earlier account's id.
TEST_F(AuthApiTest, LoginFallsBackToTheTypedEmailAndClearsTheUserId) {
    m_backend.On("POST /api/auth/login", 200, R"({"sessionToken":"tok-1"})");
    ASSERT_TRUE(Login("ana@example.com"));
    EXPECT_STREQ(m_out.username, "ana@example.com");
    EXPECT_STREQ(m_out.email, "ana@example.com");
    EXPECT_STREQ(g_user_id, "");  // not the previous user's id
}

// The caller may pass a null email buffer of size 0 when it has no use for the address. The answer
// carries no email either, so the fallback to the typed address meets the null buffer too.
TEST_F(AuthApiTest, LoginWithoutEmailOutput) {
    m_backend.On("POST /api/auth/login", 200, R"({"username":"ana","sessionToken":"tok-1"})");
    AuthOutputs out;
    EXPECT_TRUE(backend_auth_login("a@b.c", "pw", out.username, sizeof(out.username), nullptr, 0, out.token,
                                   sizeof(out.token), out.error, sizeof(out.error)));
    EXPECT_STREQ(out.username, "ana");
}

// A token is what makes a 200 a success; a name alone is not enough. For other statuses the
// service's own text wins if it is not empty, else a text with the HTTP status is made up. In each
// case the user id stays as it was, unlike after a success without an id.
TEST_F(AuthApiTest, LoginFailures) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* error;
    } cases[] = {
        {"200 without token, even with a name", 200, R"({"username":"ana"})", "Backend no devolvió sessionToken"},
        {"200 with an empty token", 200, R"({"username":"ana","sessionToken":""})", "Backend no devolvió sessionToken"},
        {"401 with the service's text", 401, R"({"error":"Credenciales incorrectas"})", "Credenciales incorrectas"},
        {"401 without a body", 401, "", "Login rechazado (HTTP 401)"},
        {"500 with an empty error", 500, R"({"error":""})", "Login rechazado (HTTP 500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.On("POST /api/auth/login", c.status, c.body);
        // Fresh buffers keep an error text left by the case before from satisfying this one.
        m_out = AuthOutputs{};
        EXPECT_FALSE(Login());
        EXPECT_STREQ(m_out.error, c.error);
        EXPECT_STREQ(g_user_id, "previous-user");
    }
}

TEST_F(AuthApiTest, LongServiceErrorIsCutOnACharacterBoundary) {
    // 254 letters and the two bytes of é make 256 bytes. A plain cut after 255 would keep C3
    // without A9, which is broken UTF-8, so the expected text ends after the 254th letter.
    std::string text(254, 'x');
    text += "\xC3\xA9";  // the two bytes would end at 256: the letter must go whole
    m_backend.On("POST /api/auth/login", 403, R"({"error":")" + text + R"("})");
    EXPECT_FALSE(Login());
    EXPECT_EQ(std::string(m_out.error), std::string(254, 'x'));
}

TEST_F(AuthApiTest, UnreachableBackendGivesEachCallsTransportText) {
    // g_backend_url still points at the port that was just closed, so each call fails to get an
    // HTTP answer and must use its own transport text. Google fails on its start request, before
    // any browser or polling is involved.
    m_backend.Stop();
    EXPECT_FALSE(Login());
    EXPECT_STREQ(m_out.error, "No se pudo conectar al backend auth");
    EXPECT_FALSE(Register());
    EXPECT_STREQ(m_out.error, "No se pudo conectar al backend auth");
    EXPECT_FALSE(Restore());
    EXPECT_STREQ(m_out.error, "No se pudo validar sesión con backend");
    EXPECT_FALSE(Google());
    EXPECT_STREQ(m_out.error, "No se pudo iniciar OAuth con backend");
    EXPECT_STREQ(g_user_id, "previous-user");
}

/* --- Registration --- */

TEST_F(AuthApiTest, RegistrationPaths) {
    // The second path is tried after a 404 on the first and in no other case: a 409 ends the
    // attempt even though the register path is scripted to succeed. When both give 404, the error
    // comes from the second answer. Only 201 counts as success here, whereas login expects 200.
    struct Case {
        const char* name;
        int signup_status;
        std::string signup_body;
        int register_status;  // 0: not scripted (404 without body)
        std::string register_body;
        bool ok;
        const char* error;
        std::vector<std::string> targets;
    } cases[] = {
        {"signup answers 201", 201, R"({"id":"u1","username":"ana","sessionToken":"t"})", 0, "", true, "",
         {"POST /api/auth/signup"}},
        {"signup 404, register 201", 404, "", 201, R"({"username":"ana","sessionToken":"t"})", true, "",
         {"POST /api/auth/signup", "POST /api/auth/register"}},
        {"200 is not success", 200, R"({"sessionToken":"t"})", 0, "", false, "Registro rechazado (HTTP 200)",
         {"POST /api/auth/signup"}},
        {"both 404", 404, R"({"error":"first path text is not used"})", 0, "", false, "Registro rechazado (HTTP 404)",
         {"POST /api/auth/signup", "POST /api/auth/register"}},
        {"both 404, second with a text", 404, "", 404, R"({"error":"Registro cerrado"})", false, "Registro cerrado",
         {"POST /api/auth/signup", "POST /api/auth/register"}},
        {"409 on signup is final", 409, R"({"error":"Ya existe"})", 201, R"({"sessionToken":"t"})", false, "Ya existe",
         {"POST /api/auth/signup"}},
        {"201 without token", 201, R"({"username":"ana"})", 0, "", false, "Backend no devolvió sessionToken",
         {"POST /api/auth/signup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, because the recorded targets are compared as a whole list
        // and a register reply scripted for one case must not answer in the next. The address is
        // redirected to it before the call.
        ScriptedBackend backend;
        ASSERT_TRUE(backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), backend.BaseUrl().c_str());
        backend.On("POST /api/auth/signup", c.signup_status, c.signup_body);
        if (c.register_status) backend.On("POST /api/auth/register", c.register_status, c.register_body);
        m_out = AuthOutputs{};
        EXPECT_EQ(Register(), c.ok);
        EXPECT_STREQ(m_out.error, c.error);
        EXPECT_EQ(backend.Targets(), c.targets);
        // Both successful cases answer with the same token and name, so fixed values are enough
        // here.
        if (c.ok) {
            EXPECT_STREQ(m_out.token, "t");
            EXPECT_STREQ(m_out.username, "ana");
        }
    }
}

TEST_F(AuthApiTest, RegistrationWithoutNameUsesTheEmailAndSendsTheSameBodyTwice) {
    // The signup path is left unscripted, so it answers 404 and the call moves on to this one.
    // That gives two recorded requests: index 0 is signup, index 1 is register.
    m_backend.On("POST /api/auth/register", 201, R"({"sessionToken":"t","id":"u9"})");
    ASSERT_TRUE(Register("new@example.com"));
    EXPECT_STREQ(m_out.username, "new@example.com");
    EXPECT_STREQ(g_user_id, "u9");
    auto requests = m_backend.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[1].body, R"({"email":"new@example.com","password":"pw"})");
}

/* --- Restore --- */

TEST_F(AuthApiTest, RestoreWithOnlyAName) {
    m_backend.On("POST /api/auth/session/restore", 200, R"({"username":"ana"})");
    // Old contents are planted so that the empty strings expected below prove the call wrote to
    // these buffers. Fields absent from the answer must come back empty, not keep what the caller
    // had there.
    strcpy(m_out.email, "stale");
    strcpy(m_out.token, "stale");
    ASSERT_TRUE(Restore("tok\"1"));
    EXPECT_STREQ(m_out.username, "ana");
    EXPECT_STREQ(m_out.email, "");
    EXPECT_STREQ(m_out.token, "");
    EXPECT_STREQ(g_user_id, "");
    EXPECT_EQ(m_backend.Requests()[0].body, R"({"sessionToken":"tok\"1"})");
}

// The token sent is tok-1 and the one returned is "fresh": the caller must receive the one from
// the answer, since the service may replace it.
TEST_F(AuthApiTest, RestoreReadsEveryField) {
    m_backend.On("POST /api/auth/session/restore", 200,
                 R"({"id":"u-2","username":"ana","email":"a@b.c","sessionToken":"fresh"})");
    ASSERT_TRUE(Restore());
    EXPECT_STREQ(m_out.email, "a@b.c");
    EXPECT_STREQ(m_out.token, "fresh");
    EXPECT_STREQ(g_user_id, "u-2");
}

// Restoring needs a name in the answer, while a token is optional: the first case has an email and
// a token and still fails. Login differs on both points, as it requires the token and replaces a
// missing name with the typed email.
TEST_F(AuthApiTest, RestoreFailures) {
    struct Case {
        int status;
        std::string body;
        const char* error;
    } cases[] = {
        {200, R"({"email":"a@b.c","sessionToken":"t"})", "Respuesta de sesión sin username"},
        {401, R"({"error":"Sesión caducada"})", "Sesión caducada"},
        {401, "", "Sesión inválida (HTTP 401)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        m_backend.On("POST /api/auth/session/restore", c.status, c.body);
        EXPECT_FALSE(Restore());
        EXPECT_STREQ(m_out.error, c.error);
        EXPECT_STREQ(g_user_id, "previous-user");
    }
}

/* --- Google --- */

std::mutex g_launched_mutex;
// The mutex covers the append in record_launch. The tests read and clear the list without it, so
// they may do so only while no Google sign-in is running.
std::vector<std::string> g_launched;

// Notes the address and reports success, so the flow goes on to polling without a browser being
// opened.
bool record_launch(const char* uri) {
    std::lock_guard<std::mutex> lock(g_launched_mutex);
    g_launched.emplace_back(uri);
    return true;
}

// Reports that the browser could not be opened, which ends the sign-in before the first poll.
bool refuse_launch(const char*) { return false; }

class GoogleAuthTest : public AuthApiTest {
protected:
    // The base set-up comes first because it starts the server and sets the globals. The polling
    // is then set to 120 attempts with no wait between them, so a test can use up all of them
    // quickly.
    void SetUp() override {
        AuthApiTest::SetUp();
        g_launched.clear();
        backend_auth_set_uri_launcher(record_launch);
        backend_auth_set_google_polling(120, 0);
    }
    // The values are pasted into the JSON without escaping, so pass text that needs none. The two
    // are independent: a test that changes only the id still gets the default address with
    // requestId=req-1.
    void ScriptStart(const std::string& id = "req-1", const std::string& url = "http://127.0.0.1/auth/google?requestId=req-1") {
        m_backend.On("POST /api/auth/google/session/start", 201,
                     R"({"authUrl":")" + url + R"(","authRequestId":")" + id + R"("})");
    }
    // The poll answers pending until the attempt given, then the final answer.
    void ScriptPolls(const std::string& target, int final_attempt, const std::string& final_body) {
        // The values are captured by copy because the handler runs after this function has
        // returned. The count is raised before the comparison, so final_attempt 1 gives the final
        // answer at once and 120 gives 119 pending answers first.
        m_backend.On("GET " + target, [this, final_attempt, final_body](const RecordedRequest&) {
            return ++m_polls >= final_attempt ? HttpReply(200, final_body) : HttpReply(200, R"({"status":"pending"})");
        });
    }
    // Atomic because the server's handler raises it while a test's own threads may be reading it.
    std::atomic<int> m_polls{0};
};

// 119 polls answer pending and the 120th completes. This fixes the upper edge of the limit: the
// last permitted answer must still be evaluated before the call gives up.
TEST_F(GoogleAuthTest, CompletedOnTheLastAttempt) {
    ScriptStart();
    ScriptPolls("/api/auth/google/session/req-1", 120,
                R"({"status":"completed","id":"g-1","username":"ana","email":"ana@gmail.com","sessionToken":"gt"})");
    ASSERT_TRUE(Google());
    EXPECT_EQ(m_polls.load(), 120);
    EXPECT_STREQ(m_out.username, "ana");
    EXPECT_STREQ(m_out.email, "ana@gmail.com");
    EXPECT_STREQ(m_out.token, "gt");
    EXPECT_STREQ(g_user_id, "g-1");
    ASSERT_EQ(g_launched.size(), 1u);
    EXPECT_EQ(g_launched[0], "http://127.0.0.1/auth/google?requestId=req-1");
    EXPECT_EQ(m_backend.Requests()[0].body, "{}");
}

// The final answer is set for attempt 121, one past the limit, so it is never served and the call
// must stop after exactly 120 requests.
TEST_F(GoogleAuthTest, TimesOutAfterTheLastPendingAttempt) {
    ScriptStart();
    ScriptPolls("/api/auth/google/session/req-1", 121, R"({"status":"completed"})");
    EXPECT_FALSE(Google());
    EXPECT_EQ(m_polls.load(), 120);
    EXPECT_STREQ(m_out.error, "Timeout esperando completar OAuth de Google");
    EXPECT_STREQ(g_user_id, "previous-user");
}

// Four answers in a row must not end the wait: a dropped connection, a 502 whose body claims
// completion, an unknown status and a body without a status. The 502 shows that the HTTP status is
// checked before the body is believed. The fifth poll succeeds, and since it has no email or id,
// both are cleared.
TEST_F(GoogleAuthTest, PassingTroubleAndUnknownStatesAreFollowedByTheNextPoll) {
    ScriptStart();
    m_backend.On("GET /api/auth/google/session/req-1", [this](const RecordedRequest&) {
        ScriptedReply dropped;  // the connection closes without an answer
        switch (++m_polls) {
            case 1: return dropped;
            case 2: return HttpReply(502, R"({"status":"completed"})");
            case 3: return HttpReply(200, R"({"status":"waiting"})");
            case 4: return HttpReply(200, R"({"other":1})");
            default: return HttpReply(200, R"({"status":"completed","username":"ana","sessionToken":"gt"})");
        }
    });
    strcpy(m_out.email, "stale");
    ASSERT_TRUE(Google());
    EXPECT_EQ(m_polls.load(), 5);
    EXPECT_STREQ(m_out.email, "");
    EXPECT_STREQ(g_user_id, "");
}

TEST_F(GoogleAuthTest, RequestIdIsPercentEncodedInThePollPath) {
    // Pasted in raw, this id would climb out of the session path and turn x=1 into a query.
    // Encoded, each slash becomes %2F, the question mark %3F and the equals sign %3D, so it stays
    // a single path segment. Only that encoded path is scripted to complete.
    ScriptStart("../../auth/login?x=1");
    ScriptPolls("/api/auth/google/session/..%2F..%2Fauth%2Flogin%3Fx%3D1", 1,
                R"({"status":"completed","username":"ana","sessionToken":"gt"})");
    EXPECT_TRUE(Google());
    EXPECT_EQ(m_polls.load(), 1);
}

// Percent-encoding leaves dots as they are, so an id of ".." would still act as a step up in the
// path. It has to be refused outright, before the browser opens and before any poll, as the single
// recorded request shows.
TEST_F(GoogleAuthTest, DotDotRequestIdIsRefused) {
    ScriptStart("..");
    m_backend.On("GET /api/auth/google/session", 200, R"({"status":"completed","username":"x","sessionToken":"y"})");
    EXPECT_FALSE(Google());
    EXPECT_STREQ(m_out.error, "Respuesta OAuth inválida desde backend");
    EXPECT_EQ(m_backend.Targets(), std::vector<std::string>{"POST /api/auth/google/session/start"});
    EXPECT_TRUE(g_launched.empty());
}

TEST_F(GoogleAuthTest, Failures) {
    struct Case {
        const char* name;
        int start_status;
        std::string start_body;
        std::string poll_body;  // empty: not polled
        const char* error;
        bool launched;
    } cases[] = {
        {"start rejected with a text", 503, R"({"error":"Google no disponible"})", "", "Google no disponible", false},
        {"start rejected", 200, R"({"authUrl":"http://x","authRequestId":"r"})", "", "Inicio OAuth rechazado (HTTP 200)",
         false},
        {"no request id", 201, R"({"authUrl":"https://accounts.example.com/"})", "",
         "Respuesta OAuth inválida desde backend", false},
        {"empty auth url", 201, R"({"authUrl":"","authRequestId":"r"})", "", "Respuesta OAuth inválida desde backend",
         false},
        {"auth url is a local file", 201, R"({"authUrl":"file:///etc/passwd","authRequestId":"r"})", "",
         "Respuesta OAuth inválida desde backend", false},
        {"auth url is a command", 201, R"({"authUrl":"calc.exe","authRequestId":"r"})", "",
         "Respuesta OAuth inválida desde backend", false},
        {"error with a text", 201, R"({"authUrl":"https://a/","authRequestId":"r"})",
         R"({"status":"error","error":"Cuenta bloqueada"})", "Cuenta bloqueada", true},
        {"error without a text", 201, R"({"authUrl":"https://a/","authRequestId":"r"})", R"({"status":"error"})",
         "Google OAuth terminó con error", true},
        {"completed without name", 201, R"({"authUrl":"https://a/","authRequestId":"r"})",
         R"({"status":"completed","sessionToken":"gt"})", "OAuth completado pero sin username", true},
        {"completed without token", 201, R"({"authUrl":"https://a/","authRequestId":"r"})",
         R"({"status":"completed","username":"ana"})", "OAuth completado pero sin sessionToken", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_launched.clear();
        m_backend.On("POST /api/auth/google/session/start", c.start_status, c.start_body);
        // Scripted for each case, also where no poll is expected. The path ends in r because that
        // is the id in each start body that has one.
        m_backend.On("GET /api/auth/google/session/r", 200, c.poll_body);
        m_out = AuthOutputs{};
        EXPECT_FALSE(Google());
        EXPECT_STREQ(m_out.error, c.error);
        EXPECT_EQ(!g_launched.empty(), c.launched);
        EXPECT_STREQ(g_user_id, "previous-user");
    }
}

TEST_F(GoogleAuthTest, BrowserThatCannotOpen) {
    // Replaces the recording launcher installed by the set-up. The address is opened before
    // polling begins, so the start request is the only one the server sees.
    backend_auth_set_uri_launcher(refuse_launch);
    ScriptStart();
    EXPECT_FALSE(Google());
    EXPECT_STREQ(m_out.error, "No se pudo abrir el navegador para Google OAuth");
    EXPECT_EQ(m_backend.Targets(), std::vector<std::string>{"POST /api/auth/google/session/start"});
}

TEST_F(GoogleAuthTest, AStopEndsTheWaitAtOnce) {
    ScriptStart();
    // Completion is placed at attempt 1000, far beyond the 120 allowed, so within this test the
    // stop is what can end the wait early.
    ScriptPolls("/api/auth/google/session/req-1", 1000, R"({"status":"completed"})");
    backend_auth_set_google_polling(120, 1000);  // two minutes, unless stopped
    ManualResetEvent stop;
    // Waiting for the first poll makes sure the stop arrives after the browser step, while the
    // call is polling or in the one-second pause between polls.
    std::thread stopper([&] {
        while (m_polls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.Set();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend_auth_google_oauth_until_stopped(&stop, m_out.username, sizeof(m_out.username), nullptr, 0,
                                                         m_out.token, sizeof(m_out.token), m_out.error,
                                                         sizeof(m_out.error)));
    stopper.join();
    // 120 polls a second apart would take about 120 s. Ending within 10 s shows that the pause
    // itself is interrupted, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_STREQ(m_out.error, "OAuth de Google cancelado");
    EXPECT_STREQ(g_user_id, "previous-user");

    // Stopped before the browser would open: nothing is opened.
    g_launched.clear();
    // The event is still set from the first part, so this call finds the stop already requested.
    EXPECT_FALSE(backend_auth_google_oauth_until_stopped(&stop, m_out.username, sizeof(m_out.username), nullptr, 0,
                                                         m_out.token, sizeof(m_out.token), m_out.error,
                                                         sizeof(m_out.error)));
    EXPECT_STREQ(m_out.error, "OAuth de Google cancelado");
    EXPECT_TRUE(g_launched.empty());
}

}  // namespace
