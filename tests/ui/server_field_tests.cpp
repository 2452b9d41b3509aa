// The sign-in page's server field in a real window: a typed server is
// checked and named, signed in to and remembered after a restart; bad forms
// and servers that do not answer as a Velto service are named and get no
// password; a server that lists nothing is signed in to only once the user
// says so.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "ui/views/login_page.h"
#include "ui/views/server_field.h"
#include "ui/model/localization.h"

namespace {

// Gives each test a sign-in page with no remembered server, no address from the environment and no
// known service features. SignInTo drives the page, StatusIs waits for the verdict on the typed
// server, and Targets shows what a scripted server was really asked.
class ServerFieldTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be looked for
        // here before going on.
        if (IsSkipped()) return;
        g_server_address[0] = '\0';
        unsetenv("VELTO_BACKEND_URL");  // the built-in server is the field's default
        // A value-initialised ServiceCaps replaces what an earlier sign-in may have learnt about
        // its service.
        service_caps_set_current(ServiceCaps{});
    }
    void TearDown() override {
        g_server_address[0] = '\0';
        AccountWindowTest::TearDown();
    }

    static bool StatusIs(const std::string& text) {
        // The server is checked while the main loop runs, so the status is polled for up to 5
        // seconds; false means that the text did not appear in that time.
        return PumpUntil([&] { return ShownText(g_server_status_label) == text; }, 5000);
    }
    // Types the credentials and presses "Log in", with the server typed first.
    static void SignInTo(const std::string& server) {
        TypeText(g_server_entry, server.c_str());
        TypeText(g_username_entry, "ana@example.com");
        TypeText(g_password_entry, "Secret-pass1!");
        ClickButton(g_login_btn);
    }
    // Gives the requests in the order received, as "GET /api/service", so a test can compare both
    // what was sent and what was not.
    static std::vector<std::string> Targets(const ScriptedHttpServer& server) {
        std::vector<std::string> targets;
        for (const RecordedRequest& request : server.Requests()) targets.push_back(request.method + " " + request.target);
        return targets;
    }
};

// Runs the application twice over the same data directory: the first run signs in to a typed
// server, the second has to find that server in the settings file.
TEST_F(ServerFieldTest, ATypedServerIsNamedSignedInToAndRememberedAfterARestart) {
    ASSERT_TRUE(LocalService_Start(&m_service, AccountServiceOptions()));
    const std::string typed = m_service.address + ":8080";
    const std::string url = "http://" + typed;
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        EXPECT_EQ(ShownText(g_server_label), "Servidor:");
        EXPECT_EQ(ShownText(g_server_entry), "[http://127.0.0.1:8080]") << "the built-in server";
        TypeText(g_server_entry, typed.c_str());
        EXPECT_TRUE(StatusIs("Servicio Velto: velto-server"));
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        EXPECT_EQ(g_backend_url, url);
        EXPECT_EQ(g_chat_ws_url, "ws://" + m_service.address + ":8080/ws");  // as the service lists it
        EXPECT_EQ(g_server_url, m_service.address + ":3602");
        EXPECT_TRUE(service_has(SERVICE_FEATURE_VOICE_TICKETS));
        EXPECT_EQ(dialogs.Count(), 0u);
    });
    // The line breaks on both sides make this match a whole line, so a longer address or another
    // key ending in "server" does not count.
    EXPECT_NE(ReadWholeFile(m_data.File("TolvanePro/settings.txt")).find("\nserver=" + url + "\n"), std::string::npos);

    // The next start, signed out: the field shows the remembered server and names it.
    clear_local_session();
    // Both runs share one process, so the globals are emptied by hand. What the field shows next
    // must then come from the file.
    g_server_address[0] = g_session_token[0] = '\0';
    RunInsideApplication([&] {
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_EQ(ShownText(g_server_entry), url);
        EXPECT_TRUE(StatusIs("Servicio Velto: velto-server"));
        // Emptied, the field means the built-in server again.
        TypeText(g_server_entry, "");
        // Read directly after the typing: the empty field maps to the built-in address without
        // waiting for a check.
        EXPECT_EQ(server_field_backend_url(), std::string("http://127.0.0.1:8080"));
    });
}

// Registers and then signs in against the same typed server; the new account opening the hub shows
// that both requests went there.
TEST_F(ServerFieldTest, RegistrationGoesToTheTypedServerToo) {
    ASSERT_TRUE(LocalService_Start(&m_service, AccountServiceOptions()));
    const std::string url = m_service.BackendUrl();
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_server_entry, url.c_str());
        // The email is typed only here. The registration form is submitted without typing one, and
        // the later sign-in types only the password, so the address has to carry over.
        TypeText(g_username_entry, "nueva@example.com");
        ClickButton(g_register_btn);
        TypeText(g_register_password_entry, "Fresh-Account-2026!");
        TypeText(g_register_confirm_password_entry, "Fresh-Account-2026!");
        ClickButton(g_register_create_btn);  // the server's check is still on its way: the page waits for it
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() == 1; }, 5000));
        EXPECT_EQ(dialogs.Last().text, "Cuenta creada. Ahora inicia sesión con tu email y contraseña.");
        EXPECT_EQ(g_backend_url, url);
        TypeText(g_password_entry, "Fresh-Account-2026!");
        ClickButton(g_login_btn);
        EXPECT_EQ(VisiblePage(), "hub") << "the account is on the typed server";
    });
}

// Malformed addresses are refused by their form alone, before a connection is tried, and each kind
// of mistake has its own message.
TEST_F(ServerFieldTest, BadFormsAreNamedAndNothingIsSent) {
    ASSERT_TRUE(m_scripted.Start([](const RecordedRequest&) { return HttpReply(500, ""); }));
    // One reason each: a scheme that is not accepted, a port above 65535, a path after the host,
    // and an IPv6 literal in brackets.
    const struct {
        const char* typed;
        const char* key;
    } cases[] = {
        {"ftp://velto.example.com", "server_bad_scheme"},
        {"velto.example.com:99999", "server_bad_port"},
        {"velto.example.com/velto", "server_bad_address"},
        {"[::1]:8080", "server_bad_address"},
    };
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            // Guards the comparisons below: if tr gave the key back for lack of a text, a page
            // showing the bare key would pass them.
            ASSERT_STRNE(tr(c.key), c.key) << "a text of its own";
            dialogs.Clear();
            SignInTo(c.typed);
            // No pumping before this: the refusal comes within the click itself, as a warning (1).
            ExpectOneDialog(dialogs, "Servidor", tr(c.key), 1);
            EXPECT_TRUE(StatusIs(tr(c.key))) << "the status line names it too";
            EXPECT_EQ(VisiblePage(), "login");
        }
    });
    EXPECT_TRUE(m_scripted.Requests().empty());
}

TEST_F(ServerFieldTest, ServersThatDoNotAnswerAsAVeltoServiceGetAMessageAndNoPassword) {
    // A server is started and stopped again to get an address with a real port on which nothing
    // listens any more.
    ScriptedHttpServer closed;
    ASSERT_TRUE(closed.Start([](const RecordedRequest&) { return HttpReply(200, "{}"); }));
    const std::string closedUrl = closed.BaseUrl();
    closed.Stop();
    struct Case {
        const char* name;
        ScriptedReply reply;  // empty bytes: the closed port
        const char* key;
    } cases[] = {
        {"a web page", HttpReply(200, "<html><body>It works!</body></html>", "text/html"), "server_not_velto"},
        {"a redirect",
         {"HTTP/1.1 301 Moved Permanently\r\nLocation: https://elsewhere.example/\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n"},
         "server_redirected"},
        {"nothing listening", {}, "server_unreachable"},
    };
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh server for each case, so the recorded requests belong to this case alone.
            ScriptedHttpServer server;
            const bool listening = !c.reply.bytes.empty();
            if (listening) {
                // Captured by value, so the handler has its own reply and does not depend on the
                // loop variable.
                ScriptedReply reply = c.reply;
                ASSERT_TRUE(server.Start([reply](const RecordedRequest&) { return reply; }));
            }
            dialogs.Clear();
            SignInTo(listening ? server.BaseUrl() : closedUrl);
            // These verdicts need a network answer or its failure, so unlike the bad forms they
            // are waited for, up to 12 seconds, and come as errors (3).
            ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() > 0; }, 12000));
            ExpectOneDialog(dialogs, "Servidor", tr(c.key), 3);
            EXPECT_EQ(ShownText(g_server_status_label), tr(c.key));
            EXPECT_EQ(VisiblePage(), "login");
            if (listening) {
                // The check is the one request made. The login request that would carry the
                // password does not follow it.
                EXPECT_EQ(Targets(server), std::vector<std::string>{"GET /api/service"});
            }
        }
    });
}

// The server works but does not describe itself. The user is asked first: "No" must leave the
// login unsent, "Sí" must let it through.
TEST_F(ServerFieldTest, AServerThatListsNothingGetsTheSignInOnlyOnceTheUserSaysSo) {
    // A service that speaks only the base protocol.
    ASSERT_TRUE(m_scripted.Start([](const RecordedRequest& request) {
        if (request.method == "POST" && request.target == "/api/auth/login") {
            return HttpReply(200, R"({"id":"u1","username":"ana","email":"ana@example.com","sessionToken":"tok"})");
        }
        // rfind with position 0 is a prefix test, so the space list and the paths below it all get
        // an empty list.
        if (request.method == "GET" && request.target.rfind("/api/spaces", 0) == 0) return HttpReply(200, "[]");
        // This also answers GET /api/service, which is what makes the server one that lists
        // nothing.
        return HttpReply(404, R"({"error":"Not found"})");
    }));
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_server_entry, m_scripted.BaseUrl().c_str());
        EXPECT_TRUE(StatusIs(tr("server_not_listed")));
        dialogs.AnswerWith(0);  // "No"
        SignInTo(m_scripted.BaseUrl());
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() == 1; }, 3000));
        EXPECT_EQ(dialogs.Last().title, "Servidor desconocido");
        EXPECT_EQ(dialogs.Last().kind, 2);
        EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"No", "Sí"}));
        // Leaves time for a sign-in that went on in spite of "No" to show itself before the page
        // and the requests are checked.
        PumpFor(100);
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_EQ(Targets(m_scripted), std::vector<std::string>{"GET /api/service"});

        dialogs.AnswerWith(1);  // "Sí"
        // The server and the credentials are still in their fields, so pressing the button again
        // is enough.
        ClickButton(g_login_btn);
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 3000));
        // The recorder was not cleared in between: one question from the first try and one from
        // this, so the earlier "No" is not remembered.
        EXPECT_EQ(dialogs.Count(), 2u);
        EXPECT_FALSE(service_has(SERVICE_FEATURE_LOGOUT));
        std::vector<std::string> targets = Targets(m_scripted);
        ASSERT_GE(targets.size(), 2u);
        // The login is the second request, directly after the check, so the second try uses the
        // first one's verdict. Later requests belong to the hub, hence the "at least 2" above.
        EXPECT_EQ(targets[0], "GET /api/service") << "asked once";
        EXPECT_EQ(targets[1], "POST /api/auth/login");
    });
}

}  // namespace
