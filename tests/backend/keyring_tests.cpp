// The session token in the Secret Service: sign-in, restart and sign-out
// against the real local service with a GNOME Keyring daemon on a private
// session bus; a file of an earlier version moved into the keyring; no
// Secret Service (a bus without one, no bus at all) keeping the file as
// before; a locked keyring that cannot ask the user. After each journey no
// file of the data folder and no log holds the token.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/token_keyring.h"
#include "file_checks.h"
#include "local_service.h"
#include "platform/text.h"
#include "private_keyring.h"
#include "temp_dir.h"
#include "tests/backend/auth_outputs.h"
#include "ui/flows/session_restore.h"

namespace {

constexpr char kPassword[] = "Str0ng-Pass!word";

enum class Keyring { Unlocked, Locked, NoneOnTheBus, NoBus };

// Runs the main context until the keyring has answered everything asked (10 s limit).
bool DrainKeyring() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keyring_pending_operations() > 0 && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return keyring_pending_operations() == 0;
}

class KeyringTest : public ::testing::Test {
protected:
    // Every test is a process of its own (one bus per process for GLib).
    void Start(Keyring keyring) {
        ASSERT_TRUE(m_dir.Made());
        m_inside.emplace(m_dir.Path());  // the logs go here
        ASSERT_TRUE(m_inside->Entered());
        setenv("APPDATA", m_dir.Path().c_str(), 1);
        if (keyring == Keyring::NoBus) {
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir.File("no-bus")).c_str(), 1);
            return;
        }
        std::string error;
        ASSERT_TRUE(m_bus.Start(&error)) << error;
        if (keyring == Keyring::NoneOnTheBus) return;
        m_keyring.emplace(m_bus);
        if (keyring == Keyring::Locked) {
            // The login keyring exists (made unlocked once), and this start leaves it locked.
            ASSERT_TRUE(m_keyring->Start(KeyringDaemon::kUnlocked, &error)) << error;
            m_keyring->Stop();
            ASSERT_TRUE(m_keyring->Start(KeyringDaemon::kLocked, &error)) << error;
        } else {
            ASSERT_TRUE(m_keyring->Start(KeyringDaemon::kUnlocked, &error)) << error;
        }
    }
    void TearDown() override {
        EXPECT_TRUE(DrainKeyring());  // nothing left asked when the process ends
        if (m_service.pid > 0) LocalService_Stop(&m_service);
    }

    void StartService() {
        ASSERT_TRUE(LocalService_Start(&m_service));
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_service.BackendUrl().c_str());
    }
    // A fresh account signed in, its session stored as a sign-in does.
    void SignIn(const char* email, AuthOutputs* account) {
        ASSERT_TRUE(RegisterInto(account, email, kPassword)) << account->error;
        ASSERT_TRUE(LoginInto(account, email, kPassword)) << account->error;
        Text_Copy(g_session_token, sizeof(g_session_token), account->token);
        ASSERT_TRUE(save_local_session(g_backend_url, account->username, account->token));
        ASSERT_TRUE(DrainKeyring());
    }
    // What a new start of the app begins with: nobody signed in.
    static void ForgetIdentity() {
        g_session_token[0] = g_username[0] = g_user_email[0] = '\0';
    }

    std::string SessionFile() const {
        char path[512];
        return get_session_file_path(path, sizeof(path)) ? path : "";
    }
    std::string KeyringToken(const std::string& username) const {
        int status = -1;
        std::string token = m_keyring->SecretTool("lookup backend_url '" + std::string(g_backend_url) +
                                                      "' username '" + username + "'",
                                                  &status);
        return status == 0 ? token : "";
    }
    // No file in the working folder (the logs) or the data folder holds text.
    void ExpectNowhereInFiles(const std::string& text) const {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(FilesHolding({m_dir.Path(), m_dir.File("TolvanePro")}, text), std::vector<std::string>{});
    }

    TempDir m_dir{"velto-keyring-test"};
    std::optional<WorkingDirectoryGuard> m_inside;
    PrivateSessionBus m_bus;
    std::optional<KeyringDaemon> m_keyring;
    LocalService m_service;
};

TEST_F(KeyringTest, SignInRestartRestoreAndSignOutKeepTheTokenInTheKeyringOnly) {
    Start(Keyring::Unlocked);
    StartService();
    ASSERT_TRUE(keyring_available());
    AuthOutputs account;
    SignIn("ana@example.com", &account);

    // The keyring holds the token under a label a person recognises; the file only the rest.
    EXPECT_EQ(KeyringToken(account.username), account.token);
    const std::string listing = m_keyring->SecretTool("search --all username '" + std::string(account.username) + "'");
    EXPECT_NE(listing.find("label = Velto Voice Chat session of " + std::string(account.username)), std::string::npos)
        << listing;
    const std::string file = ReadWholeFile(SessionFile());
    EXPECT_NE(file.find("backend_url=" + m_service.BackendUrl() + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find("username=" + std::string(account.username) + "\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("session_token"), std::string::npos) << file;
    struct stat info;
    ASSERT_EQ(stat(SessionFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ExpectNowhereInFiles(account.token);

    // A new start restores from the keyring.
    ForgetIdentity();
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_STREQ(g_username, account.username);
    EXPECT_STRNE(g_session_token, "");
    const std::string restored = g_session_token;
    ASSERT_TRUE(DrainKeyring());
    EXPECT_EQ(KeyringToken(account.username), restored);
    ExpectNowhereInFiles(account.token);
    ExpectNowhereInFiles(restored);

    // Signing out deletes the item and the file.
    clear_local_session();
    ASSERT_TRUE(DrainKeyring());
    EXPECT_EQ(KeyringToken(account.username), "");
    EXPECT_FALSE(FileExists(SessionFile()));
    ForgetIdentity();
    EXPECT_FALSE(try_auto_restore_session());
    ExpectNowhereInFiles(restored);
}

TEST_F(KeyringTest, ATokenTheServiceRefusesLeavesTheKeyringToo) {
    Start(Keyring::Unlocked);
    StartService();
    ASSERT_TRUE(save_local_session(g_backend_url, "ghost", "no-such-session-token"));
    ASSERT_TRUE(DrainKeyring());
    ASSERT_EQ(KeyringToken("ghost"), "no-such-session-token");
    ForgetIdentity();
    EXPECT_FALSE(try_auto_restore_session());
    ASSERT_TRUE(DrainKeyring());
    EXPECT_EQ(KeyringToken("ghost"), "");
    EXPECT_FALSE(FileExists(SessionFile()));
}

TEST_F(KeyringTest, AnEarlierVersionsFileIsMovedIntoTheKeyring) {
    Start(Keyring::Unlocked);
    StartService();
    AuthOutputs account;
    ASSERT_TRUE(RegisterInto(&account, "old@example.com", kPassword)) << account.error;
    // The three lines an earlier version wrote.
    mkdir(m_dir.File("TolvanePro").c_str(), 0700);
    std::ofstream(SessionFile()) << "backend_url=" << m_service.BackendUrl() << "\nusername=" << account.username
                                 << "\nsession_token=" << account.token << "\n";
    chmod(SessionFile().c_str(), 0600);

    ForgetIdentity();
    ASSERT_TRUE(try_auto_restore_session());
    ASSERT_TRUE(DrainKeyring());
    EXPECT_STREQ(g_username, account.username);
    EXPECT_EQ(KeyringToken(account.username), g_session_token);
    const std::string file = ReadWholeFile(SessionFile());
    EXPECT_EQ(file.find("session_token"), std::string::npos) << file;
    EXPECT_NE(file.find("username=" + std::string(account.username)), std::string::npos) << file;
    EXPECT_NE(ReadWholeFile(m_dir.File("tolvane_debug.log")).find("moved from auth_session.txt into the keyring"),
              std::string::npos);
    ExpectNowhereInFiles(account.token);

    // And the next start reads it from there.
    ForgetIdentity();
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_STREQ(g_username, account.username);
}

// Without a Secret Service the file holds the token as it always did, and the log says so once per write.
class NoSecretServiceTest : public KeyringTest, public ::testing::WithParamInterface<Keyring> {};

TEST_P(NoSecretServiceTest, TheFileKeepsTheTokenAsBefore) {
    Start(GetParam());
    StartService();
    EXPECT_FALSE(keyring_available());
    AuthOutputs account;
    SignIn("nokeyring@example.com", &account);
    EXPECT_EQ(keyring_pending_operations(), 0);
    const std::string file = ReadWholeFile(SessionFile());
    EXPECT_EQ(file, "backend_url=" + m_service.BackendUrl() + "\nusername=" + account.username +
                        "\nsession_token=" + account.token + "\n");
    struct stat info;
    ASSERT_EQ(stat(SessionFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(ReadWholeFile(m_dir.File("tolvane_debug.log"))
                  .find("No Secret Service on the session bus: the session token is kept in auth_session.txt"),
              std::string::npos);

    ForgetIdentity();
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_STREQ(g_username, account.username);
    clear_local_session();
    EXPECT_FALSE(FileExists(SessionFile()));
    EXPECT_EQ(ReadWholeFile(m_dir.File("tolvane_debug.log")).find(account.token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Buses, NoSecretServiceTest, ::testing::Values(Keyring::NoneOnTheBus, Keyring::NoBus),
                         [](const auto& info) {
                             return std::string(info.param == Keyring::NoBus ? "NoBusAtAll" : "BusWithoutKeyring");
                         });

// A locked keyring whose unlock prompt cannot be shown (no desktop to ask
// through): the sign-in works for this run, the token is nowhere, and the
// next start shows the sign-in page instead of hanging.
TEST_F(KeyringTest, ALockedKeyringThatCannotAskMeansSigningInAgain) {
    Start(Keyring::Locked);
    StartService();
    ASSERT_TRUE(keyring_available());
    AuthOutputs account;
    SignIn("locked@example.com", &account);
    const std::string file = ReadWholeFile(SessionFile());
    EXPECT_EQ(file.find("session_token"), std::string::npos) << file;
    EXPECT_NE(ReadWholeFile(m_dir.File("tolvane_debug.log")).find("the next start asks to sign in"), std::string::npos);

    ForgetIdentity();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(try_auto_restore_session());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_STREQ(g_session_token, "");
    ExpectNowhereInFiles(account.token);
}

}  // namespace
