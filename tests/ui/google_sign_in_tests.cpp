// Google sign-in end to end in a real window: the client asks the local
// service for a sign-in, GIO opens the authorisation URL with the desktop's
// handler for http(s), and a small script standing in for the browser
// (google_consent_browser.py) acts on the service's consent page. The
// handler lives in a private XDG data folder made before GTK starts; with
// VELTO_TEST_BROWSER=none that folder has no handler at all. Each mode runs
// in its own test process, since GIO reads the desktop files once.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "temp_dir.h"
#include "ui/views/google_sign_in.h"
#include "ui/model/google_sign_in_state.h"
#include "ui/views/login_page.h"
#include "ui/views/server_field.h"
#include "ui/shell/gui_shell.h"

namespace {

// Runs Google sign-ins through the real login window while a script plays the browser. main builds
// a private desktop folder and points the XDG variables at it before any test starts GTK; the
// tests then steer the script through an instructions file and read back the log it leaves. Two
// fixtures split the tests by mode: one needs a browser handler, the other needs there to be none,
// and each skips itself in the wrong mode. The folder, the environment and the polling pace are
// shared by the whole process.
TempDir* g_xdg = nullptr;

// Only the exact value "none" turns the browser off; unset or anything else keeps it.
bool WithBrowser() {
    const char* mode = getenv("VELTO_TEST_BROWSER");
    return !mode || std::string(mode) != "none";
}

std::string InstructionsFile() { return g_xdg->File("browser-instructions"); }
std::string BrowserLog() { return g_xdg->File("browser.log"); }

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// step. Earlier content is replaced, not appended to.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The desktop as GIO sees it: only the folders below, so no browser of the
// machine is ever started. Icons, schemas and MIME data still come from the system.
void MakePrivateDesktop() {
    const std::string data = g_xdg->File("data");
    const std::string system = g_xdg->File("system");
    const std::string config = g_xdg->File("config");
    g_mkdir_with_parents((data + "/applications").c_str(), 0700);
    g_mkdir_with_parents(system.c_str(), 0700);
    g_mkdir_with_parents(config.c_str(), 0700);
    // The links give GTK its shared data without the system's "applications" folder, which would
    // bring the installed browsers back in.
    for (const char* shared : {"icons", "glib-2.0", "mime", "themes"}) {
        symlink((std::string("/usr/share/") + shared).c_str(), (system + "/" + shared).c_str());
    }
    if (WithBrowser()) {
        // GIO replaces %u with the URL to open, so the script receives three arguments: the
        // instructions file, the log and the URL.
        WriteFile(data + "/applications/velto-test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Velto test browser\nNoDisplay=true\n"
                  "Exec=/usr/bin/python3 " VELTO_CONSENT_BROWSER " " + InstructionsFile() + " " + BrowserLog() +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        // Names the script as the default for both schemes, so the choice does not rest on a
        // search through the handlers.
        WriteFile(config + "/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=velto-test-browser.desktop\n"
                  "x-scheme-handler/https=velto-test-browser.desktop\n");
    }
    // The file exists from the start, so a script launched before any Instruct call still finds an
    // instruction.
    WriteFile(InstructionsFile(), "ignore\n");
    // GLib looks these folders up once and keeps the result, so the variables must be set before
    // anything in the process asks for them.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", system.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
}

class GoogleSignInTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so without this check the
        // service would be started for a skipped test.
        if (IsSkipped()) return;
        if (!WithBrowser()) GTEST_SKIP() << "runs with a browser handler (VELTO_TEST_BROWSER unset)";
        ASSERT_TRUE(StartService());
        // A poll every 100 ms keeps the tests quick; a wait still lasts 12 s at most.
        backend_auth_set_google_polling(120, 100);
    }
    void TearDown() override {
        // The pace is a process-wide setting; zeros bring back the default, so the short wait does
        // not carry over into a later test.
        backend_auth_set_google_polling(0, 0);
        AccountWindowTest::TearDown();
    }
    // Call it before the click on the Google button, because that click is what launches the
    // script. Each call replaces the previous instruction.
    static void Instruct(const std::string& what) { WriteFile(InstructionsFile(), what + "\n"); }
};

TEST_F(GoogleSignInTest, ApprovedInTheBrowserOpensTheHub) {
    Instruct("approve gina@gmail.com Gina");
    DialogRecorder dialogs;
    // A failed ASSERT inside the lambda leaves only the lambda; the checks after
    // RunInsideApplication still run.
    RunInsideApplication([&] {
        ASSERT_TRUE(ClickButton(g_google_login_btn));
        // The wait has begun: popup up, button off, still on the login page.
        ASSERT_NE(g_google_connecting_popup, nullptr);
        EXPECT_TRUE(gtk_widget_get_mapped(g_google_connecting_popup));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(g_google_connecting_popup)));
        EXPECT_FALSE(gtk_widget_get_sensitive(g_google_login_btn));
        EXPECT_EQ(VisiblePage(), "login");

        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 15000));
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_EQ(g_google_connecting_popup, nullptr);
        EXPECT_TRUE(gtk_widget_get_sensitive(g_google_login_btn));
        EXPECT_STREQ(g_user_email, "gina@gmail.com");
        EXPECT_STRNE(g_username, "");
        EXPECT_STRNE(g_session_token, "");
    });
    // rfind with position 0 can match only at the start, so this means "the log begins with this
    // URL".
    EXPECT_EQ(ReadWholeFile(BrowserLog()).rfind(m_service.BackendUrl() + "/auth/google?requestId=", 0), 0u);
    // Compares the whole file, so the order of the three lines and the final newline count too.
    EXPECT_EQ(ReadWholeFile(SessionFile()), "backend_url=" + m_service.BackendUrl() + "\nusername=" + g_username +
                                                "\nsession_token=" + g_session_token + "\n");
}

TEST_F(GoogleSignInTest, RefusalsInTheBrowserEndInTheServicesText) {
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        // Two ways to be refused: the person declines, or approves with an e-mail that already
        // belongs to a password account.
        const struct {
            const char* instruction;
            const char* text;
        } cases[] = {
            {"deny", "Google sign-in was cancelled."},
            {"approve demo@velto.local Demo",
             "This e-mail is registered with a password. Sign in with e-mail and password."},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.instruction);
            Instruct(c.instruction);
            // Without this the second round would find the first round's dialog, stop waiting at
            // once and then count two.
            dialogs.Clear();
            ASSERT_TRUE(ClickButton(g_google_login_btn));
            ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() > 0; }, 15000));
            ExpectOneDialog(dialogs, "Google", c.text, 3);
            EXPECT_EQ(VisiblePage(), "login");
            EXPECT_EQ(g_google_connecting_popup, nullptr);
            EXPECT_TRUE(gtk_widget_get_sensitive(g_google_login_btn));  // ready to try again
        }
    });
    EXPECT_FALSE(SessionStored());
    EXPECT_STREQ(g_session_token, "");
}

TEST_F(GoogleSignInTest, TheWindowLivesDuringTheWaitAndClosingItEndsTheWait) {
    Instruct("ignore");                     // the person never answers in the browser
    backend_auth_set_google_polling(0, 0);  // the full two minutes
    DialogRecorder dialogs;
    gint64 closed = 0;
    const int status = RunInsideApplication([&] {
        ASSERT_TRUE(ClickButton(g_google_login_btn));
        // The log appears only once the script has run, so from here on the wait for the browser
        // is really under way.
        ASSERT_TRUE(PumpUntil([] { return FileExists(BrowserLog()); }, 10000));
        // The main loop keeps running: the window follows a resize.
        ASSERT_TRUE(ResizeMainWindow(540, 650));
        EXPECT_TRUE(PumpUntil([] { return g_login_compact_mode; }, 1000));
        // No second sign-in starts meanwhile, by any button.
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, kLocalServiceDemoPassword);
        ClickButton(g_login_btn);
        ActivateEntry(g_username_entry);
        // Calls the handler directly, since a click on the disabled button would not reach it; the
        // running sign-in itself has to turn this one away.
        on_google_login_clicked(nullptr, nullptr);
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_TRUE(google_sign_in_running());

        closed = g_get_monotonic_time();
        gtk_window_close(GTK_WINDOW(g_window));
        EXPECT_TRUE(PumpUntil([] { return g_window == nullptr; }, 5000));
        EXPECT_FALSE(google_sign_in_running());
        EXPECT_EQ(g_google_connecting_popup, nullptr);
    });
    EXPECT_EQ(status, 0);
    // Five seconds against a wait of two minutes: the application can end this soon only if
    // closing the window cut the wait short.
    EXPECT_LT(g_get_monotonic_time() - closed, 5 * G_USEC_PER_SEC);
    PumpFor(200);  // a late outcome would arrive now
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_FALSE(SessionStored());
    EXPECT_STREQ(g_session_token, "");
}

TEST_F(GoogleSignInTest, ACompletedSignInWithoutAnEmailStoresTheNameAsTheEmail) {
    // Every request other than the session start is answered "completed", so the first poll ends
    // the wait whatever the browser does. The reply carries no e-mail, which is the case under
    // test.
    m_scripted.Start([](const RecordedRequest& request) {
        if (request.target == "/api/auth/google/session/start") {
            return HttpReply(201, R"({"authUrl":"http://127.0.0.1:9/consent","authRequestId":"r1"})");
        }
        return HttpReply(200, R"({"status":"completed","username":"gina","sessionToken":"gt"})");
    });
    // Replaces the address that StartService set in SetUp, so this sign-in goes to the scripted
    // backend.
    setenv("VELTO_BACKEND_URL", m_scripted.BaseUrl().c_str(), 1);
    RunInsideApplication([] {
        ASSERT_TRUE(ClickButton(g_google_login_btn));
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 15000));
        EXPECT_STREQ(g_username, "gina");
        EXPECT_STREQ(g_user_email, "gina");
    });
}

TEST_F(GoogleSignInTest, TheTypedServerGetsTheSignInAndTheBuiltInOneNothing) {
    // Stands for the built-in server and records what it is asked; the empty list at the end shows
    // that nothing reached it.
    ScriptedHttpServer builtIn;
    ASSERT_TRUE(builtIn.Start([](const RecordedRequest&) { return HttpReply(404, ""); }));
    setenv("VELTO_BACKEND_URL", builtIn.BaseUrl().c_str(), 1);
    // Starts with no typed server, so the built-in address would be used if the field had no
    // effect.
    g_server_address[0] = '\0';
    Instruct("approve gina@gmail.com Gina");
    RunInsideApplication([&] {
        TypeText(g_server_entry, m_service.BackendUrl().c_str());
        // Waits until the field has recognised the service at the typed address before the sign-in
        // starts.
        ASSERT_TRUE(PumpUntil([] { return ShownText(g_server_status_label) == "Servicio Velto: velto-server"; }, 5000));
        ASSERT_TRUE(ClickButton(g_google_login_btn));
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 15000));
        EXPECT_STREQ(g_user_email, "gina@gmail.com");
    });
    // The address is a global that outlives the window; left set, it would redirect the sign-ins
    // of a later test in this process.
    g_server_address[0] = '\0';
    EXPECT_EQ(ReadWholeFile(BrowserLog()).rfind(m_service.BackendUrl() + "/auth/google?requestId=", 0), 0u);
    EXPECT_EQ(ReadWholeFile(SessionFile()).rfind("backend_url=" + m_service.BackendUrl() + "\n", 0), 0u);
    EXPECT_TRUE(builtIn.Requests().empty());
}

// The counterpart of GoogleSignInTest for VELTO_TEST_BROWSER=none. It leaves the polling pace at
// its default of two minutes, so a dialog within the test's five seconds comes from the failed
// launch and not from a wait that ran out.
class GoogleNoBrowserTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        if (IsSkipped()) return;
        if (WithBrowser()) GTEST_SKIP() << "runs without a browser handler (VELTO_TEST_BROWSER=none)";
        ASSERT_TRUE(StartService());
    }
};

TEST_F(GoogleNoBrowserTest, WithoutABrowserTheSignInEndsAtOnce) {
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        ASSERT_TRUE(ClickButton(g_google_login_btn));
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() > 0; }, 5000));
        ExpectOneDialog(dialogs, "Google", "No se pudo abrir el navegador para Google OAuth", 3);
        EXPECT_EQ(g_google_connecting_popup, nullptr);
        EXPECT_TRUE(gtk_widget_get_sensitive(g_google_login_btn));
        EXPECT_EQ(VisiblePage(), "login");
    });
    EXPECT_FALSE(SessionStored());
}

}  // namespace

int main(int argc, char** argv) {
    // Lives on main's stack until RUN_ALL_TESTS has returned, so g_xdg stays valid for every test.
    TempDir xdg("velto-desktop");
    g_xdg = &xdg;
    MakePrivateDesktop();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
