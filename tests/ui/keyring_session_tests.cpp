// The session token in the keyring, through the app's window: a GNOME
// Keyring daemon on the window's session bus; signing in on the login page
// puts the token there, the next start opens the hub from it once the
// keyring answers, and signing out takes it away. After each step no file
// of the data folder and no log holds the token.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/token_keyring.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "local_service.h"
#include "private_keyring.h"
#include "ui/views/login_page.h"
#include "ui/views/session_lifecycle.h"
#include "ui/shell/gui_shell.h"

namespace {

class KeyringSessionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus) << "the window tests' wrapper gives each test a session bus";
        m_keyring.emplace(bus);
        std::string error;
        ASSERT_TRUE(m_keyring->Start(KeyringDaemon::kUnlocked, &error)) << error;
        ASSERT_TRUE(LocalService_Start(&m_service, AccountServiceOptions()));
        setenv("VELTO_BACKEND_URL", m_service.BackendUrl().c_str(), 1);
    }
    void TearDown() override {
        if (m_service.pid > 0) LocalService_Stop(&m_service);
        g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
    }

    std::string KeyringToken() const {
        int status = -1;
        std::string token = m_keyring->SecretTool(
            "lookup backend_url '" + m_service.BackendUrl() + "' username '" + m_username + "'", &status);
        return status == 0 ? token : "";
    }
    std::string SessionFile() const {
        char path[512];
        return get_session_file_path(path, sizeof(path)) ? path : "";
    }
    static std::string Page() { return gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)); }

    // No file in the data folder or the working folder (the app's logs) holds text.
    void ExpectNowhereInFiles(const std::string& text) const {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(FilesHolding({m_work.Path(), m_data.File("TolvanePro")}, text), std::vector<std::string>{});
    }

    std::optional<KeyringDaemon> m_keyring;
    LocalService m_service;
    std::string m_username;
};

TEST_F(KeyringSessionTest, SignInRestartAndSignOutThroughTheWindow) {
    std::string token;
    RunInsideApplication([&] {
        ASSERT_EQ(Page(), "login");
        ASSERT_TRUE(TypeText(g_username_entry, kLocalServiceDemoEmail));
        ASSERT_TRUE(TypeText(g_password_entry, kLocalServiceDemoPassword));
        ASSERT_TRUE(ClickButton(g_login_btn));
        ASSERT_TRUE(PumpUntil([] { return Page() == "hub"; }, 10000)) << "the sign-in did not open the hub";
        m_username = g_username;
        token = g_session_token;
        ASSERT_TRUE(PumpUntil([] { return keyring_pending_operations() == 0; }, 10000));
    });
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(KeyringToken(), token);
    EXPECT_EQ(ReadWholeFile(SessionFile()).find("session_token"), std::string::npos);
    ExpectNowhereInFiles(token);

    // A new start: the login page first, the hub once the keyring has answered.
    g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
    std::string restored;
    RunInsideApplication([&] {
        ASSERT_TRUE(PumpUntil([] { return Page() == "hub"; }, 10000)) << "the stored session did not open the hub";
        restored = g_session_token;
        ASSERT_TRUE(PumpUntil([] { return keyring_pending_operations() == 0; }, 10000));
        perform_logout();
        EXPECT_EQ(Page(), "login");
        ASSERT_TRUE(PumpUntil([] { return keyring_pending_operations() == 0; }, 10000));
    });
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(KeyringToken(), "");
    EXPECT_FALSE(FileExists(SessionFile()));
    ExpectNowhereInFiles(token);
    ExpectNowhereInFiles(restored);

    // Signed out: the next start stays on the login page.
    RunInsideApplication([&] {
        PumpFor(500);
        EXPECT_EQ(Page(), "login");
    });
}

}  // namespace
