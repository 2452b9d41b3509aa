// The first page at start-up against the local service: a stored session
// that the service confirms opens the hub with the user's spaces, one it
// rejects the login page (and the stale session file goes); while the
// service cannot be reached the hub says it is reconnecting, the session
// stays, and the restore goes on once the service answers.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "gtk_test_support.h"
#include "local_service.h"
#include "platform/text.h"
#include "file_checks.h"
#include "temp_dir.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/model/localization.h"
#include "ui/views/connection_banner.h"
#include "ui/views/login_page.h"
#include "ui/shell/hub_page.h"
#include "ui/shell/gui_shell.h"

namespace {

class SessionStartTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here before a service is started.
        if (IsSkipped()) return;
        ASSERT_TRUE(LocalService_Start(&m_service, AccountServiceOptions()));
        setenv("VELTO_BACKEND_URL", m_service.BackendUrl().c_str(), 1);
    }

    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no process to
        // stop.
        if (m_service.pid > 0) LocalService_Stop(&m_service);
        g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
        g_language = 0;
    }

    // The session file as a sign-in leaves it, then the signed-in state
    // forgotten, as at a fresh start.
    void StoreSession(const char* token) {
        ASSERT_TRUE(save_local_session(m_service.BackendUrl().c_str(), "demo", token));
        g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
        // Without this the address that SignInToken copied in would still be in memory at the next
        // start.
        g_backend_url[0] = '\0';
    }

    std::string SignInToken() {
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_service.BackendUrl().c_str());
        char name[64], email[128], token[256], error[256];
        // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(backend_auth_login(kLocalServiceDemoEmail, kLocalServiceDemoPassword, name, sizeof(name), email,
                                       sizeof(email), token, sizeof(token), error, sizeof(error)))
            << error;
        return token;
    }

    static std::string FirstPage() {
        std::string page;
        // The name belongs to the stack and is copied into page while the application still runs,
        // since the window is gone once the call returns.
        RunInsideApplication([&] { page = gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)); });
        return page;
    }

    LocalService m_service;
    TempDir m_otherData{"velto-other-service"};
};

TEST_F(SessionStartTest, AcceptedSessionOpensTheHub) {
    const std::string token = SignInToken();
    ASSERT_FALSE(token.empty());
    StoreSession(token.c_str());
    EXPECT_EQ(FirstPage(), "hub");
    // StoreSession emptied the token, so a filled one here came from the start itself.
    EXPECT_STRNE(g_session_token, "");
}

TEST_F(SessionStartTest, DemoAccountOpensOnItsSpacesWithThumbnails) {
    const std::string token = SignInToken();
    StoreSession(token.c_str());
    RunInsideApplication([] {
        ASSERT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)), "hub");
        const std::vector<GtkWidget*> rows = ListRows(g_servers_list);
        // Fatal on purpose: rows[2] below needs three rows.
        ASSERT_EQ(rows.size(), 3u);
        std::vector<std::string> names;
        for (GtkWidget* row : rows) {
            names.push_back(LabelTexts(row)[0]);
            EXPECT_NE(FindWidget(row, [](GtkWidget* w) { return GTK_IS_IMAGE(w); }), nullptr);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Velto Lounge", "Study Group", "Book Club"}));
        // The second label sets a pending invitation apart from a joined space, and the invites
        // button checked below is sensitive with it.
        EXPECT_EQ(LabelTexts(rows[2]), (std::vector<std::string>{"Book Club", "Invitación pendiente"}));
        EXPECT_FALSE(gtk_widget_get_visible(g_empty_spaces_box));
        EXPECT_TRUE(gtk_widget_get_sensitive(g_hub_pending_invites_btn));
    });
}

TEST_F(SessionStartTest, RejectedSessionOpensTheLoginPageAndForgetsTheFile) {
    StoreSession("not-a-token-the-service-issued");
    char path[512];
    ASSERT_TRUE(get_session_file_path(path, sizeof(path)));
    // The file has to be there before the start, or its absence afterwards would prove nothing.
    ASSERT_TRUE(FileExists(path));
    EXPECT_EQ(FirstPage(), "login");
    EXPECT_FALSE(FileExists(path));
}

// A service that does not answer at start-up: the hub opens at once and
// says it is reconnecting, the session file stays, and once the service is
// back the restore goes on by itself: the user's spaces, then "Reconnected".
TEST_F(SessionStartTest, UnreachableServiceOpensTheHubReconnectingAndTheRestoreGoesOnWhenItAnswers) {
    const std::string token = SignInToken();
    StoreSession(token.c_str());
    char path[512];
    ASSERT_TRUE(get_session_file_path(path, sizeof(path)));
    const std::string stored = ReadWholeFile(path);
    LocalService_Stop(&m_service);
    RunInsideApplication(
        [&] {
            ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 3000));
            EXPECT_STREQ(connection_banner_text_for_test(), tr("conn_banner_lost"));
            EXPECT_EQ(ReadWholeFile(path), stored);
            EXPECT_STREQ(g_session_token, "");
            PumpFor(1500);  // attempts fail meanwhile, without a dialog or the sign-in page
            EXPECT_EQ(VisiblePage(), "hub");

            ASSERT_TRUE(LocalService_Restart(&m_service, AccountServiceOptions()));
            ASSERT_TRUE(PumpUntil([&] { return std::string(g_session_token) == token; }, 5000));
            ASSERT_TRUE(PumpUntil([] { return ListRows(g_servers_list).size() == 3u; }, 5000));
            EXPECT_EQ(VisiblePage(), "hub");
            EXPECT_STREQ(connection_banner_text_for_test(), tr("conn_banner_back"));
            EXPECT_TRUE(WaitForAnswers());
        },
        false);
}

// Back, the service no longer takes the stored session: the sign-in page, as
// for a refusal at once, and the file goes.
TEST_F(SessionStartTest, ARefusalOnceTheServiceAnswersLeadsToTheSignInPage) {
    const std::string token = SignInToken();
    StoreSession(token.c_str());
    char path[512];
    ASSERT_TRUE(get_session_file_path(path, sizeof(path)));
    LocalService_Stop(&m_service);
    RunInsideApplication(
        [&] {
            ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub"; }, 3000));
            m_service.dataDir = m_otherData.Path();  // a service that never issued the token
            ASSERT_TRUE(LocalService_Restart(&m_service, AccountServiceOptions()));
            ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "login"; }, 5000));
            EXPECT_FALSE(FileExists(path));
            EXPECT_STREQ(g_session_token, "");
            EXPECT_TRUE(WaitForAnswers());
        },
        false);
}

TEST_F(SessionStartTest, TheWindowComesUpAtOnceAndTheRestoreRunsBehindIt) {
    constexpr int kAnswerMs = 600;
    ScriptedBackend slow;
    ASSERT_TRUE(slow.Start());
    slow.On("POST /api/auth/session/restore", [](const RecordedRequest&) {
        g_usleep(kAnswerMs * 1000);
        return HttpReply(200, R"({"username":"demo","email":"demo@velto.local","sessionToken":"tok"})");
    });
    slow.On("GET /api/spaces?sessionToken=tok", 200, R"([{"id":"spc-1","name":"Slow Space"}])");
    ASSERT_TRUE(save_local_session(slow.BaseUrl().c_str(), "demo", "tok"));
    const gint64 started = g_get_monotonic_time();
    RunInsideApplication(
        [&] {
            // On screen before the service answered: the login page, its buttons waiting.
            EXPECT_LT(g_get_monotonic_time() - started, gint64(kAnswerMs) * 1000);
            EXPECT_EQ(VisiblePage(), "login");
            EXPECT_FALSE(gtk_widget_get_sensitive(g_login_btn));
            MainLoopWatchdog watchdog;
            ASSERT_TRUE(WaitForAnswers());
            EXPECT_LT(watchdog.LongestStallMs(), kAnswerMs / 2) << "the window kept running meanwhile";
            EXPECT_EQ(VisiblePage(), "hub");
            EXPECT_STREQ(g_user_email, "demo@velto.local");
            EXPECT_TRUE(gtk_widget_get_sensitive(g_login_btn));
        },
        false);
    slow.Stop();
}

TEST_F(SessionStartTest, ARestartAfterSignInOpensTheHubStraightAway) {
    RunInsideApplication([] {
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, kLocalServiceDemoPassword);
        ClickButton(g_login_btn);
        EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)), "hub");
    });
    // A copy, because the next line blanks the buffer that the second start has to fill again.
    const std::string name = g_username;
    // This test never calls StoreSession: the file read by the next start is the one the sign-in
    // through the page left behind.
    g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
    EXPECT_EQ(FirstPage(), "hub");
    EXPECT_EQ(g_username, name);
    EXPECT_STREQ(g_user_email, kLocalServiceDemoEmail);
}

}  // namespace
