// The backend client against the real local service: the transport, every
// sign-in path including Google approval through the service's own page,
// the start-up restore, and a check that no log holds a secret.
#include <gtest/gtest.h>

#include <dirent.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "ui/flows/session_restore.h"
#include "file_checks.h"
#include "local_service.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "tests/backend/auth_outputs.h"

namespace {

// Sent by every registration here and searched for again in the files of the last test, so that
// scan looks for the exact text that went over the wire.
constexpr char kPassword[] = "Str0ng-Pass!word";

// Every regular file below folder, recursively.
void list_files(const std::string& folder, std::vector<std::string>* files) {
    // A folder that cannot be opened adds nothing and reports nothing, so a caller has to check
    // for itself that the scan found something.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Without this skip the recursion would enter the same folder, or its parent, again and
        // again.
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat info;
        // lstat does not follow links: a symbolic link is neither a folder nor a regular file
        // here, so it is passed over and cannot lead the walk out of the tree or round in a
        // circle.
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) list_files(path, files);
        else if (S_ISREG(info.st_mode)) files->push_back(path);
    }
    closedir(dir);
}

using Account = AuthOutputs;

// Each test gets a fresh temporary root, a working folder inside it and a running service, and the
// backend globals are pointed at that service. The order in SetUp matters: the folders come first,
// then the service, and only then the URLs, since the service's address is asked for once it runs.
// A failed ASSERT in SetUp skips the test body, but TearDown still runs.
class BackendServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Made());
        m_root = m_dir.Path();
        // Logs of this test go to a folder of its own; the data folder too.
        m_workdir = m_root + "/work";
        // The guard on the next line enters this folder, so it must exist by then.
        mkdir(m_workdir.c_str(), 0700);
        m_inside.emplace(m_workdir);
        ASSERT_TRUE(m_inside->Entered());
        // The environment belongs to the whole process; the final 1 makes setenv overwrite the
        // root that an earlier test left there.
        setenv("APPDATA", m_root.c_str(), 1);
        ASSERT_TRUE(LocalService_Start(&m_service));
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_service.BackendUrl().c_str());
        // Voice and chat addresses are globals of their own, so copying the backend URL is not
        // enough: they are derived from it here.
        sync_voice_server_from_backend_url(g_backend_url);
    }
    void TearDown() override {
        // The start-up restore test has already stopped the service itself, so for that test this
        // is a second stop.
        LocalService_Stop(&m_service);
        // The launcher and the polling figures outlive the fixture; left as they are, a later test
        // would inherit the fake browser or the short wait.
        backend_auth_set_uri_launcher(nullptr);
        backend_auth_set_google_polling(0, 0);
    }

    bool Register(const char* email, Account* account) { return RegisterInto(account, email, kPassword); }
    bool Login(const char* email, const char* password, Account* account) {
        return LoginInto(account, email, password);
    }
    bool Restore(const char* token, Account* account) { return RestoreInto(account, token); }

    LocalService m_service;
    // Must stay declared above m_inside: members are destroyed in reverse order of declaration,
    // and that alone makes the guard go first.
    TempDir m_dir{"velto-backend"};
    std::optional<WorkingDirectoryGuard> m_inside;  // left before m_dir is removed
    std::string m_root, m_workdir;
};

TEST_F(BackendServiceTest, TransportAgainstTheService) {
    uint32_t status = 0;
    char body[1024] = "";
    // The return value only says that an answer arrived; a refusal such as 404 is still a true
    // return, with the status in its own output.
    ASSERT_TRUE(http_get((m_service.BackendUrl() + "/api/no/such/path").c_str(), &status, body, sizeof(body)));
    EXPECT_EQ(status, 404u);
    ASSERT_TRUE(http_post_json((m_service.BackendUrl() + "/api/auth/login").c_str(), "{not json", &status, body,
                               sizeof(body)));
    // Any 4xx will do: a malformed body has to be answered as the client's mistake, not as a
    // failure inside the service.
    EXPECT_GE(status, 400u);
    EXPECT_LT(status, 500u);
    char error[256];
    EXPECT_TRUE(extract_json_string_field(body, "error", error, sizeof(error)) || body[0] == '\0');
    // Starts as null so that the free() below is harmless even if the call allocates nothing;
    // whatever buffer it hands out is the caller's to free.
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(http_get_binary((m_service.BackendUrl() + "/api/no/such/image").c_str(), &status, &data, &length));
    EXPECT_EQ(status, 404u);
    free(data);
}

TEST_F(BackendServiceTest, RegisterLoginRestoreAndRefusals) {
    Account registered;
    ASSERT_TRUE(Register("ana@example.com", &registered)) << registered.error;
    EXPECT_STRNE(registered.token, "");
    EXPECT_STRNE(registered.username, "");
    EXPECT_STRNE(g_user_id, "");
    // Copied by value, because later sign-ins write the same global and the checks below compare
    // against the id given at registration.
    const std::string user_id = g_user_id;

    // Each attempt gets its own Account, so text left by an earlier call cannot satisfy a later
    // check.
    Account again;
    EXPECT_FALSE(Register("ana@example.com", &again));
    EXPECT_STRNE(again.error, "");  // the service's own wording
    EXPECT_EQ(std::string(again.error).find("(HTTP"), std::string::npos);

    Account signed_in;
    ASSERT_TRUE(Login("ana@example.com", kPassword, &signed_in)) << signed_in.error;
    EXPECT_STREQ(signed_in.email, "ana@example.com");
    EXPECT_STREQ(signed_in.username, registered.username);
    EXPECT_EQ(g_user_id, user_id);

    Account wrong;
    EXPECT_FALSE(Login("ana@example.com", "Wrong-Pass!word1", &wrong));
    EXPECT_STRNE(wrong.error, "");
    // A refused login must not disturb the identity already held.
    EXPECT_EQ(g_user_id, user_id);

    Account restored;
    // Uses the token of the login, not the one from registration, so the login's own token is
    // shown to work.
    ASSERT_TRUE(Restore(signed_in.token, &restored)) << restored.error;
    EXPECT_STREQ(restored.username, registered.username);
    EXPECT_STREQ(restored.email, "ana@example.com");

    Account bogus;
    EXPECT_FALSE(Restore("not-a-token", &bogus));
    EXPECT_STRNE(bogus.error, "");
}

// Plays the user in the browser: opens the service's consent page and
// approves it with a form POST, as the page's own form does.
void approve_in_browser(std::string auth_url) {
    // Runs on its own thread with blocking requests and makes no test assertions. If a step fails,
    // no approval is sent, and the failure shows up in the sign-in that is waiting for it. The URL
    // is taken by value because the thread may outlive the caller's string.
    SoupSession* session = soup_session_new();
    SoupMessage* page = soup_message_new("GET", auth_url.c_str());
    GBytes* html = soup_session_send_and_read(session, page, nullptr, nullptr);
    bool has_form = html && strstr(static_cast<const char*>(g_bytes_get_data(html, nullptr)), "/auth/google/approve");
    if (html) g_bytes_unref(html);
    GUri* uri = g_uri_parse(auth_url.c_str(), G_URI_FLAGS_NONE, nullptr);
    GHashTable* query = uri ? g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
    // Points into the query table's memory, so that table is destroyed only at the end, after the
    // form has been encoded.
    const char* request_id = query ? static_cast<const char*>(g_hash_table_lookup(query, "requestId")) : nullptr;
    if (has_form && request_id) {
        // Keeps scheme, host and port of the opened page and replaces path and query. The URL has
        // to name its port: g_uri_get_port returns -1 when there is none.
        std::string approve_url = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri) + ":" +
                                  std::to_string(g_uri_get_port(uri)) + "/auth/google/approve";
        // Created without free functions, so the table owns neither keys nor values: they are
        // literals, or belong to the query table.
        GHashTable* form = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(form, const_cast<char*>("requestId"), const_cast<char*>(request_id));
        g_hash_table_insert(form, const_cast<char*>("email"), const_cast<char*>("gina@gmail.com"));
        g_hash_table_insert(form, const_cast<char*>("name"), const_cast<char*>("Gina"));
        // The message takes over the encoded string, so it is not freed here, and the form table
        // can go at once.
        SoupMessage* approve = soup_message_new_from_encoded_form("POST", approve_url.c_str(), soup_form_encode_hash(form));
        g_hash_table_destroy(form);
        // The answer is not examined; whether the approval counted is decided by the sign-in's
        // result.
        GBytes* answer = soup_session_send_and_read(session, approve, nullptr, nullptr);
        if (answer) g_bytes_unref(answer);
        g_object_unref(approve);
    }
    if (query) g_hash_table_destroy(query);
    if (uri) g_uri_unref(uri);
    g_object_unref(page);
    g_object_unref(session);
}

std::string g_opened_url;
// Has to be joined before it is assigned again or destroyed: std::thread ends the process if it is
// still joinable at either point.
std::thread g_browser;

// Returns at once while the approval goes on in the background, as a real browser launch would, so
// the sign-in can start to wait for it.
bool open_in_test_browser(const char* uri) {
    g_opened_url = uri;
    g_browser = std::thread(approve_in_browser, std::string(uri));
    return true;
}

TEST_F(BackendServiceTest, GoogleSignInApprovedThroughTheServicePage) {
    backend_auth_set_uri_launcher(open_in_test_browser);
    backend_auth_set_google_polling(120, 100);
    Account google;
    bool ok = GoogleInto(&google);
    // Joined before the ASSERT, which would leave the test at once with the thread still running.
    // The joinable() check covers a sign-in that failed before it opened any URL.
    if (g_browser.joinable()) g_browser.join();
    ASSERT_TRUE(ok) << google.error;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(g_opened_url.rfind(m_service.BackendUrl() + "/auth/google?requestId=", 0), 0u);
    EXPECT_STREQ(google.email, "gina@gmail.com");
    EXPECT_STRNE(google.username, "");
    EXPECT_STRNE(g_user_id, "");
    Account restored;
    ASSERT_TRUE(Restore(google.token, &restored)) << restored.error;
    EXPECT_STREQ(restored.email, "gina@gmail.com");
}

// Reports success but approves nothing, so the sign-in can end only by giving up.
bool open_nothing(const char*) { return true; }

TEST_F(BackendServiceTest, GoogleSignInNobodyApprovesTimesOut) {
    backend_auth_set_uri_launcher(open_nothing);
    backend_auth_set_google_polling(3, 50);
    Account google;
    EXPECT_FALSE(backend_auth_google_oauth(google.username, sizeof(google.username), nullptr, 0, google.token,
                                           sizeof(google.token), google.error, sizeof(google.error)));
    // The exact text tells running out of time apart from any other reason for a false return.
    EXPECT_STREQ(google.error, "Timeout esperando completar OAuth de Google");
}

TEST_F(BackendServiceTest, StartUpRestoreAndServiceGone) {
    Account account;
    ASSERT_TRUE(Register("bea@example.com", &account)) << account.error;
    ASSERT_TRUE(save_local_session(m_service.BackendUrl().c_str(), account.username, account.token));
    // A wrong address is planted on purpose: the check after the restore can hold only if the
    // restore takes the backend from the saved session.
    Text_Copy(g_backend_url, sizeof(g_backend_url), "http://elsewhere.example");
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_EQ(g_backend_url, m_service.BackendUrl());
    EXPECT_EQ(g_server_url, m_service.address + ":3602");
    // The restored session asked the service again: its chat is where it lists it.
    EXPECT_EQ(g_chat_ws_url, "ws://" + m_service.address + ":8080/ws");
    EXPECT_TRUE(service_has(SERVICE_FEATURE_LOGOUT));
    EXPECT_STREQ(g_username, account.username);
    EXPECT_STREQ(g_user_email, "bea@example.com");
    EXPECT_STRNE(g_session_token, "");

    // With the service gone the session cannot be confirmed, but it was not
    // refused either: it stays for the next start.
    LocalService_Stop(&m_service);
    // False alone does not mean the session was refused; the file check below tells the two cases
    // apart.
    EXPECT_FALSE(try_auto_restore_session());
    char path[512];
    ASSERT_TRUE(get_session_file_path(path, sizeof(path)));
    EXPECT_EQ(access(path, F_OK), 0);
}

TEST_F(BackendServiceTest, NoLogOrOtherFileHoldsTheTokenOrThePassword) {
    // Success and failure of both login and restore are exercised before the files are read, so
    // whatever those paths log is already there to be searched.
    Account account;
    ASSERT_TRUE(Register("cara@example.com", &account)) << account.error;
    Account signed_in;
    ASSERT_TRUE(Login("cara@example.com", kPassword, &signed_in)) << signed_in.error;
    ASSERT_TRUE(save_local_session(g_backend_url, signed_in.username, signed_in.token));
    ASSERT_TRUE(try_auto_restore_session());
    Account failed;
    EXPECT_FALSE(Login("cara@example.com", "Wrong-Pass!word1", &failed));
    EXPECT_FALSE(Restore("bad-token", &failed));
    // Logging out: the session file goes.
    clear_local_session();

    const std::string token = signed_in.token;
    // The restore may have left a different token from the saved one, so both are searched for.
    const std::string restored_token = g_session_token;
    // Searching for an empty string matches at position 0 of any content, so an empty token would
    // show up as a false find in each file; stop here instead.
    ASSERT_FALSE(token.empty());
    std::vector<std::string> files;
    list_files(m_root, &files);  // the working folder with its logs, the data folder
    // Cuts the last path component: a data folder /tmp/x/data gives /tmp/x, so files beside the
    // data folder are listed as well.
    std::string service_folder = m_service.dataDir.substr(0, m_service.dataDir.rfind('/'));
    list_files(service_folder, &files);
    size_t logs = 0;
    for (const std::string& path : files) {
        bool is_log = path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0;
        bool ours = path.rfind(m_root, 0) == 0;
        // Below the test's own root each file is searched whatever its name; in the service's
        // folder only names ending in .log are.
        if (!is_log && !ours) continue;  // the service's database is not a log
        logs += is_log;
        std::string content = ReadWholeFile(path);
        EXPECT_EQ(content.find(token), std::string::npos) << path;
        EXPECT_EQ(content.find(restored_token), std::string::npos) << path;
        EXPECT_EQ(content.find(kPassword), std::string::npos) << path;
        EXPECT_EQ(content.find("Wrong-Pass!word1"), std::string::npos) << path;
    }
    EXPECT_GE(logs, 1u);  // at least the service's own log was checked
}

}  // namespace
