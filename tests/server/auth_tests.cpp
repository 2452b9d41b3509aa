// Accounts: sign-up, sign-in, session restore and sign-out, the simulated
// Google sign-in, and how secrets are kept.
#include "service_client.h"

#include <glib.h>

namespace {

// Both values are pasted into the JSON without escaping, so callers must not pass quotes or
// backslashes. Braces pass through unchanged, which the sign-up cases make use of.
std::string Credentials(const std::string& email, const std::string& password) {
    return "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}";
}

// Adds nothing of its own. It gives the tests below a suite name that can be instantiated at the
// end of the file, and service_ comes from the base.
class AuthTest : public OnBothStores<ServiceTest> {};

TEST_P(AuthTest, SignUpAnswersTheSessionWithTheUserIdFirst) {
    // Both paths must create an account in the same way, so each gets the full set of checks.
    for (const char* path : {"/api/auth/signup", "/api/auth/register"}) {
        // Index 10 is the first letter after "/api/auth/": 's' for signup gives "1", 'r' for
        // register gives "2". The second round needs its own address, because a repeated one is
        // answered with 409.
        std::string digit = path[10] == 's' ? "1" : "2";
        HttpAnswer answer = Http(service_, "POST", path, Credentials("Ann" + digit + "@Example.com", kTestPassword));
        ASSERT_EQ(answer.status, 201) << path << " " << answer.body;
        // rfind with position 0 can only match at the very start, so this demands that id is the
        // first member and has the usr_ prefix.
        EXPECT_EQ(answer.body.rfind("{\"id\":\"usr_", 0), 0u) << answer.body;
        EXPECT_EQ(JsonAt(answer.body, "email"), "ann" + digit + "@example.com");
        EXPECT_EQ(JsonAt(answer.body, "username"), "ann" + digit);
        EXPECT_EQ(JsonAt(answer.body, "sessionToken").size(), 64u);
    }
}

TEST_P(AuthTest, SignUpRefusesBadInputAndDuplicates) {
    SignUp(service_, "taken@example.com");
    struct Case {
        std::string body;
        int status;
        std::string error = "";  // empty: any text
    } cases[] = {
        {Credentials("not-an-email", kTestPassword), 400},
        // Braces would cut the member short in the client's flat brace scan.
        {Credentials("x}y@example.com", kTestPassword), 400, "Please enter a valid email."},
        {Credentials("x{y@example.com", kTestPassword), 400, "Please enter a valid email."},
        {Credentials("a@b", kTestPassword), 400},
        {Credentials("short@example.com", "Sh0rt!"), 400},
        {Credentials("nosymbol@example.com", "NoSymbolsHere123"), 400},
        {Credentials("TAKEN@example.com", kTestPassword), 409},
        {"{\"email\":\"x@example.com\"}", 400},
        {"[1,2]", 400},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = Http(service_, "POST", "/api/auth/signup", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        // Every refusal must carry some error text, even where the table doesn't pin the wording.
        EXPECT_FALSE(JsonAt(answer.body, "error").empty()) << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(JsonAt(answer.body, "error"), c.error) << c.body;
        }
    }
}

TEST_P(AuthTest, LoginChecksThePassword) {
    TestUser user = SignUp(service_, "bob@example.com");
    // The spaces and capitals are deliberate: the address must be trimmed and lower-cased before
    // the lookup to reach bob's account.
    HttpAnswer good = Http(service_, "POST", "/api/auth/login", Credentials(" BOB@example.com ", kTestPassword));
    ASSERT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(JsonAt(good.body, "id"), user.id);
    EXPECT_EQ(JsonAt(good.body, "username"), "bob");
    EXPECT_NE(JsonAt(good.body, "sessionToken"), user.token);  // every sign-in opens its own session

    // A wrong password and an unknown address must get the same status and the same text, so that
    // the answer doesn't tell which addresses are registered.
    for (const std::string& body : {Credentials("bob@example.com", "Wrong-Passw0rd!"),
                                    Credentials("nobody@example.com", kTestPassword)}) {
        HttpAnswer bad = Http(service_, "POST", "/api/auth/login", body);
        EXPECT_EQ(bad.status, 401) << body;
        EXPECT_EQ(JsonAt(bad.body, "error"), "Invalid e-mail or password.");
    }
}

TEST_P(AuthTest, RestoreAcceptsOnlyLiveSessions) {
    TestUser user = SignUp(service_, "carol@example.com");
    HttpAnswer restored =
        Http(service_, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + user.token + "\"}");
    ASSERT_EQ(restored.status, 200);
    EXPECT_EQ(JsonAt(restored.body, "username"), "carol");
    EXPECT_EQ(JsonAt(restored.body, "sessionToken"), user.token);

    // Three ways to have no session: no token at all, one that is too short, and one of the right
    // 64 characters that was never issued.
    for (const std::string& body : {std::string("{}"), std::string("{\"sessionToken\":\"abc\"}"),
                                    "{\"sessionToken\":\"" + std::string(64, 'a') + "\"}"}) {
        HttpAnswer refused = Http(service_, "POST", "/api/auth/session/restore", body);
        EXPECT_EQ(refused.status, 401) << body;
        EXPECT_FALSE(JsonAt(refused.body, "error").empty());
    }

    // Signing out comes last because it ends the session restored above. The same token that was
    // answered with 200 must now give 401.
    ASSERT_EQ(Http(service_, "POST", "/api/auth/logout", "{\"sessionToken\":\"" + user.token + "\"}").status, 200);
    EXPECT_EQ(Http(service_, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + user.token + "\"}").status,
              401);
}

TEST_P(AuthTest, BearerHeaderIsAcceptedLikeTheTokenField) {
    TestUser user = SignUp(service_, "dan@example.com");
    // The request is built with libsoup directly, so that the token travels in the Authorization
    // header and nowhere else.
    SoupSession* session = soup_session_new();
    SoupMessage* msg = soup_message_new("GET", (service_.BackendUrl() + "/api/spaces").c_str());
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 ("Bearer " + user.token).c_str());
    // The call blocks until the answer is in. It returns null on failure, hence the check before
    // the unref, and the status must be read before msg is released.
    GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr);
    EXPECT_EQ(soup_message_get_status(msg), 200u);
    if (body) g_bytes_unref(body);
    g_object_unref(msg);
    g_object_unref(session);
}

/* --- Google sign-in --- */

TEST_P(AuthTest, GoogleSignInCompletesAfterApproval) {
    // The steps depend on their order: the request is pending until the consent form is approved,
    // then one poll returns the session, and after that the request is gone.
    GoogleStart start = StartGoogle(service_);
    EXPECT_EQ(start.authUrl, service_.BackendUrl() + "/auth/google?requestId=" + start.requestId);
    EXPECT_EQ(JsonAt(Poll(service_, start.requestId).body, "status"), "pending");

    HttpAnswer page = Http(service_, "GET", "/auth/google?requestId=" + start.requestId);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.contentType.find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("action=\"/auth/google/approve\""), std::string::npos);
    // The page has to carry the request id, since approving needs it to find the waiting sign-in.
    EXPECT_NE(page.body.find(start.requestId), std::string::npos);

    EXPECT_EQ(Decide(service_, "approve", start.requestId, "Gina@Example.com").status, 200);
    HttpAnswer done = Poll(service_, start.requestId);
    ASSERT_EQ(done.status, 200);
    EXPECT_EQ(JsonAt(done.body, "status"), "completed");
    // The username is not taken from the address here; password sign-up would have made it "gina".
    EXPECT_EQ(JsonAt(done.body, "username"), "GinaG");
    EXPECT_EQ(JsonAt(done.body, "email"), "gina@example.com");
    std::string token = JsonAt(done.body, "sessionToken");
    // The token must work on an ordinary endpoint, just like one from a password sign-in.
    EXPECT_EQ(HttpGet(service_, "/api/spaces", token).status, 200);
    // The result is handed out once.
    EXPECT_EQ(Poll(service_, start.requestId).status, 404);

    // A second Google sign-in reaches the same account.
    GoogleStart again = StartGoogle(service_);
    // This time the address is in lower case. Equal ids show that the account is found by the
    // normalized address and no second one is made.
    Decide(service_, "approve", again.requestId, "gina@example.com");
    EXPECT_EQ(JsonAt(Poll(service_, again.requestId).body, "id"), JsonAt(done.body, "id"));
}

TEST_P(AuthTest, GoogleSignInEndsWithAnErrorWhenRefused) {
    // The address must already belong to a password account for the second case to be refused.
    SignUp(service_, "owner@example.com");
    struct Case {
        const char* decision;
        const char* email;
        const char* error;
    } cases[] = {
        {"deny", "x@example.com", "Google sign-in was cancelled."},
        // The consent page checks no password, so it must not open password accounts.
        {"approve", "owner@example.com", "This e-mail is registered with a password. Sign in with e-mail and password."},
    };
    for (const Case& c : cases) {
        // Each case needs a request of its own, because a decision settles the request it is made
        // for.
        GoogleStart start = StartGoogle(service_);
        Decide(service_, c.decision, start.requestId, c.email);
        HttpAnswer poll = Poll(service_, start.requestId);
        EXPECT_EQ(JsonAt(poll.body, "status"), "error") << c.decision;
        EXPECT_EQ(JsonAt(poll.body, "error"), c.error);
    }
    // The consent form is not JSON: a byte that is not UTF-8 must not reach an answer.
    GoogleStart start = StartGoogle(service_);
    // The form is posted by hand to control the raw bytes: %FF and %FE decode to bytes that never
    // occur in UTF-8, and %40 is the @.
    HttpAnswer bad = Http(service_, "POST", "/auth/google/approve",
                          "requestId=" + start.requestId + "&email=%FF%FE%40example.com&name=x",
                          "application/x-www-form-urlencoded");
    EXPECT_EQ(bad.status, 400);
    // A form refused as malformed is no decision, so the request is still waiting.
    EXPECT_EQ(JsonAt(Poll(service_, start.requestId).body, "status"), "pending");

    EXPECT_EQ(Poll(service_, "unknown").status, 404);
    EXPECT_EQ(Decide(service_, "approve", "unknown", "a@example.com").status, 404);
    // The id decodes to a script tag. It is answered like any other unknown id, with no consent
    // page.
    EXPECT_EQ(Http(service_, "GET", "/auth/google?requestId=%3Cscript%3E").status, 404);
}

// Runs a service of its own instead of the fixture, because it has to stop the service and then
// read its files.
TEST(AuthSecrets, DatabaseKeepsNeitherPasswordsNorTokens) {
    LocalService service;
    ASSERT_TRUE(LocalService_Start(&service));
    TestUser user = SignUp(service, "eve@example.com");
    // Uses the token in a request and in a restore first, so that both paths have had their chance
    // to store or log it.
    HttpGet(service, "/api/spaces", user.token);
    Http(service, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + user.token + "\"}");
    LocalService_Stop(&service);

    std::string stored;
    // SQLite may keep recent rows in the write-ahead file, so both are searched. A file that is
    // absent leaves contents null, which g_free accepts.
    for (const char* name : {"/velto.db", "/velto.db-wal"}) {
        gchar* contents = nullptr;
        gsize length = 0;
        if (g_file_get_contents((service.dataDir + name).c_str(), &contents, &length, nullptr))
            stored.append(contents, length);
        g_free(contents);
    }
    // Proves that the database was really read. Without it, the checks for absent secrets would
    // also pass on an empty string.
    ASSERT_NE(stored.find("eve@example.com"), std::string::npos);
    // Nor does the log.
    gchar* log = nullptr;
    ASSERT_TRUE(g_file_get_contents((service.dataDir + "/../stdout.log").c_str(), &log, nullptr, nullptr));
    EXPECT_EQ(std::string(log).find(user.token), std::string::npos);
    EXPECT_EQ(std::string(log).find(kTestPassword), std::string::npos);
    g_free(log);
    EXPECT_EQ(stored.find(user.token), std::string::npos);
    EXPECT_EQ(stored.find(kTestPassword), std::string::npos);
    // This is the prefix of an encoded Argon2id hash, so the password is kept as a hash.
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
}

TEST(AuthGoogleStandin, ServedOnlyWhenSwitchedOnAndSaidSoInTheLog) {
    struct Case {
        const char* name;
        bool standin;
        bool demo;
        bool served;
    } cases[] = {{"no option", false, false, false}, {"--google-standin", true, false, true}, {"--demo", false, true, true}};
    for (const Case& c : cases) {
        // The options are given at start, so each case starts and stops its own service.
        LocalService service;
        LocalServiceOptions options;
        options.googleStandin = c.standin;
        options.demo = c.demo;
        ASSERT_TRUE(LocalService_Start(&service, options)) << c.name;
        HttpAnswer start = Http(service, "POST", "/api/auth/google/session/start", "{}");
        EXPECT_EQ(start.status, c.served ? 201 : 404) << c.name;
        HttpAnswer page = Http(service, "GET", "/auth/google?requestId=" + JsonAt(start.body, "authRequestId"));
        EXPECT_EQ(page.status, c.served ? 200 : 404) << c.name;
        if (!c.served) {
            EXPECT_EQ(JsonAt(start.body, "error"), "Google sign-in is not offered by this service.");
            EXPECT_EQ(Http(service, "POST", "/auth/google/approve", "requestId=x&email=a%40example.com",
                           "application/x-www-form-urlencoded")
                          .status,
                      404);
        }
        LocalService_Stop(&service);
        // The log is read after the stop, and the warning must appear exactly in the cases where
        // the sign-in was served.
        bool warned = LocalService_ReadLog(service).find("Warning: the Google sign-in stand-in is on") != std::string::npos;
        EXPECT_EQ(warned, c.served) << c.name;
    }
}

// The TEST_P bodies run only through this instantiation; the two plain TESTs don't depend on it.
VELTO_ON_BOTH_STORES(AuthTest);

}  // namespace
