// Settings and session files in a temporary data folder: line formats,
// reading quirks, file modes, crash-safe replacement, and the start-up restore
// against a scripted backend.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "ui/flows/session_restore.h"
#include "backend/person_volumes.h"
#include "file_checks.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "tests/backend/scripted_http_server.h"

namespace {

// The stream is a temporary, so it is closed at the end of the statement and the file is complete
// when this returns. Binary mode keeps "\r\n" and NUL bytes exactly as a test wrote them.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Names come in readdir order, which is not sorted, so compare the result directly only when at
// most one entry is expected. A folder that cannot be opened gives an empty list.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Points APPDATA at a fresh temporary folder for each test and resets the globals that the
// settings and restore code read and write. The globals and the environment outlive a single test,
// so whatever one test leaves behind would otherwise show up in the next.
class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Made());
        m_root = m_dir.Path();
        setenv("APPDATA", m_root.c_str(), 1);
        m_folder = m_root + "/TolvanePro";
        m_session = m_folder + "/auth_session.txt";
        m_settings = m_folder + "/settings.txt";
        g_language = 0;
        g_display_name[0] = '\0';
        g_username[0] = g_user_email[0] = g_session_token[0] = '\0';
    }
    // The replace hook is process-wide. Left set, it would fire on the first save of a later test.
    void TearDown() override {
        local_files_set_replace_hook(nullptr);
    }
    // Writes the file directly instead of through save_local_session, so tests can supply contents
    // that the saver would never produce. The mkdir result is ignored because the folder may
    // already exist from an earlier turn of a loop.
    void WriteSession(const std::string& content) {
        mkdir(m_folder.c_str(), 0700);
        write_file(m_session, content);
    }

    TempDir m_dir{"velto-files"};
    std::string m_root, m_folder, m_session, m_settings;
};

TEST_F(LocalFilesTest, PathsLiveInTheDataFolder) {
    char path[512];
    // Nothing has created the folder at this point, so the stat below also shows that asking for a
    // path creates it.
    ASSERT_TRUE(get_session_file_path(path, sizeof(path)));
    EXPECT_EQ(path, m_session);
    ASSERT_TRUE(get_settings_file_path(path, sizeof(path)));
    EXPECT_EQ(path, m_settings);
    struct stat info;
    ASSERT_EQ(stat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Ten bytes cannot hold the full path, and the call must report that instead of handing back a
    // shortened one.
    EXPECT_FALSE(get_session_file_path(path, 10));
}

TEST_F(LocalFilesTest, SettingsRoundTrip) {
    g_language = 1;
    Text_Copy(g_display_name, sizeof(g_display_name), "Ana_1");
    save_local_settings();
    EXPECT_EQ(ReadWholeFile(m_settings), "language=en\ndisplay_name=Ana_1\n");
    g_language = 0;
    g_display_name[0] = '\0';
    load_local_settings();
    EXPECT_EQ(g_language, 1);
    EXPECT_STREQ(g_display_name, "Ana_1");
    g_language = 0;
    save_local_settings();
    EXPECT_EQ(ReadWholeFile(m_settings), "language=es\ndisplay_name=Ana_1\n");

    // The server chosen on the sign-in page is an added line, there only
    // while one is chosen.
    Text_Copy(g_server_address, sizeof(g_server_address), "http://10.0.0.5:8080\nlanguage=en");
    save_local_settings();
    EXPECT_EQ(ReadWholeFile(m_settings), "language=es\ndisplay_name=Ana_1\nserver=http://10.0.0.5:8080\n");
    g_server_address[0] = '\0';
    load_local_settings();
    EXPECT_STREQ(g_server_address, "http://10.0.0.5:8080");
    EXPECT_EQ(g_language, 0);
    g_server_address[0] = '\0';
    save_local_settings();
    EXPECT_EQ(ReadWholeFile(m_settings), "language=es\ndisplay_name=Ana_1\n");
}

// Language 1 is written as "en" and 0 as "es". The keys and the value "en" must match exactly:
// "EN", "Language=en" and an indented "  language=en" all leave the language at 0. In the
// sanitized name the space and both bytes of the accented letter are dropped, and its literal is
// split in two because the "a" would otherwise be read as part of the hex escape.
TEST_F(LocalFilesTest, SettingsReading) {
    struct Case {
        const char* name;
        std::string content;
        int language;
        const char* display_name;
    } cases[] = {
        {"windows line ends", "language=en\r\ndisplay_name=Bea\r\n", 1, "Bea"},
        {"capital EN is Spanish", "language=EN\ndisplay_name=Bea\n", 0, "Bea"},
        {"display name sanitized", "display_name=Ana Mar\xC3\xAD" "a\n", 0, "AnaMara"},
        {"empty display name empties it", "display_name=\n", 0, ""},
        {"later line wins, order free", "display_name=One\nlanguage=en\ndisplay_name=Two\nlanguage=es\n", 0, "Two"},
        {"unknown and garbled lines skipped", "x=1\n\n  language=en\nLanguage=en\n\x01\x02\ndisplay_name=Z\n", 0, "Z"},
        {"no final line end", "language=en", 1, "preset"},
        {"long line read in pieces", "display_name=" + std::string(300, 'q') + "\nlanguage=en\n", 1,
         "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkdir(m_folder.c_str(), 0700);
        write_file(m_settings, c.content);
        g_language = 0;
        // The preset tells a missing display_name line, which keeps the old name, from an empty
        // one, which clears it.
        Text_Copy(g_display_name, sizeof(g_display_name), "preset");
        load_local_settings();
        EXPECT_EQ(g_language, c.language);
        EXPECT_STREQ(g_display_name, c.display_name);
    }
}

// The per-person volumes ride along in keys of their own: the old keys read
// and write as before, an unchanged person writes nothing, and bad lines
// are passed over.
TEST_F(LocalFilesTest, PersonVolumesAreRememberedBesideTheSettings) {
    person_volumes_clear();
    g_language = 1;
    Text_Copy(g_display_name, sizeof(g_display_name), "Ana_1");
    EXPECT_TRUE(person_volume_set("u-17", {50, false}));
    EXPECT_TRUE(person_volume_set("u-18", {100, true}));
    EXPECT_TRUE(person_volume_set("u-19", {100, false}));
    EXPECT_TRUE(person_volume_set("u-20", {999, false}));  // kept within 200 %
    EXPECT_FALSE(person_volume_set("bad id", {10, false}));
    EXPECT_FALSE(person_volume_set("", {10, false}));
    save_local_settings();
    EXPECT_EQ(ReadWholeFile(m_settings),
              "language=en\ndisplay_name=Ana_1\nvoice_volume.u-17=50\nvoice_muted.u-18=1\nvoice_volume.u-20=200\n");

    person_volumes_clear();
    write_file(m_settings, ReadWholeFile(m_settings) +
                               "voice_volume.u-21=abc\nvoice_volume.u-22=201\nvoice_volume.=5\nvoice_muted.u-23=yes\n"
                               "voice_volume.u-24=0\n");
    load_local_settings();
    EXPECT_EQ(g_language, 1);
    EXPECT_STREQ(g_display_name, "Ana_1");
    struct Case {
        const char* id;
        int percent;
        bool muted;
        float gain;
    } cases[] = {
        {"u-17", 50, false, 0.5f}, {"u-18", 100, true, 0.0f}, {"u-20", 200, false, 2.0f}, {"u-21", 100, false, 1.0f},
        {"u-22", 100, false, 1.0f}, {"u-23", 100, false, 1.0f}, {"u-24", 0, false, 0.0f}, {"unknown", 100, false, 1.0f},
    };
    for (const Case& c : cases) {
        PersonVolume volume = person_volume_get(c.id);
        EXPECT_EQ(volume.percent, c.percent) << c.id;
        EXPECT_EQ(volume.muted, c.muted) << c.id;
        EXPECT_FLOAT_EQ(person_volume_gain(volume), c.gain) << c.id;
    }
    person_volumes_clear();
}

TEST_F(LocalFilesTest, MissingSettingsChangeNothing) {
    g_language = 1;
    Text_Copy(g_display_name, sizeof(g_display_name), "keep");
    load_local_settings();
    EXPECT_EQ(g_language, 1);
    EXPECT_STREQ(g_display_name, "keep");
}

// The file and folder modes are checked after a save into an existing 0755 folder, so saving must
// tighten a folder it did not create itself.
TEST_F(LocalFilesTest, SessionFileFormatAndMode) {
    mkdir(m_folder.c_str(), 0755);  // made earlier with a looser mode
    ASSERT_TRUE(save_local_session("http://127.0.0.1:8080", "ana", "tok-123"));
    EXPECT_EQ(ReadWholeFile(m_session), "backend_url=http://127.0.0.1:8080\nusername=ana\nsession_token=tok-123\n");
    struct stat info;
    ASSERT_EQ(stat(m_session.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder_entries(m_folder), std::vector<std::string>{"auth_session.txt"});  // no temporary left
}

TEST_F(LocalFilesTest, SessionSaveRefusals) {
    EXPECT_FALSE(save_local_session("http://h", "ana", ""));
    EXPECT_FALSE(save_local_session(nullptr, "ana", "t"));
    EXPECT_FALSE(save_local_session("http://h", nullptr, "t"));
    EXPECT_FALSE(save_local_session("http://h", "ana", nullptr));
    // Has to come before the successful save below, which creates the file.
    EXPECT_FALSE(FileExists(m_session));
    EXPECT_TRUE(save_local_session("http://h", "", "t"));  // a missing name does not matter
}

// Values are cut at their first CR or LF. Reading lets the later line win, so a line break carried
// through from the user name would add a second backend_url line that overrides the real one.
TEST_F(LocalFilesTest, LineBreakInAValueCannotForgeAKey) {
    ASSERT_TRUE(save_local_session("http://good", "ana\nbackend_url=http://evil", "tok\r\nx"));
    EXPECT_EQ(ReadWholeFile(m_session), "backend_url=http://good\nusername=ana\nsession_token=tok\n");
}

// The buffers are filled with whatever was found even when the result is false, so an empty token
// still yields the URL and user name. Success needs a backend URL and a token. The garbage case
// passes its length, 19, because the text starts with a NUL that would otherwise end the string at
// once.
TEST_F(LocalFilesTest, SessionReading) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        const char* url;
        const char* username;
        const char* token;
    } cases[] = {
        {"backend url last", "username=ana\nsession_token=t1\nbackend_url=http://h\n", true, "http://h", "ana", "t1"},
        {"windows line ends", "backend_url=http://h\r\nusername=ana\r\nsession_token=t1\r\n", true, "http://h", "ana",
         "t1"},
        {"empty token", "backend_url=http://h\nusername=ana\nsession_token=\n", false, "http://h", "ana", ""},
        {"no backend url", "username=ana\nsession_token=t1\n", false, "", "ana", "t1"},
        {"no user name is fine", "backend_url=http://h\nsession_token=t1\n", true, "http://h", "", "t1"},
        {"later line wins", "backend_url=http://a\nsession_token=t1\nbackend_url=http://b\n", true, "http://b", "",
         "t1"},
        {"keys are case-sensitive", "Backend_url=http://h\nsession_token=t1\n", false, "", "", "t1"},
        {"values cut to capacity", "backend_url=http://" + std::string(200, 'h') + "\nsession_token=t\n", true,
         nullptr, "", "t"},
        {"binary garbage", std::string("\0\xFF\x01session_token=x\n", 19), false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSession(c.content);
        // Starting from "old" shows that a key missing from the file leaves an empty string
        // behind, not the caller's earlier contents.
        char url[128] = "old", username[64] = "old", token[256] = "old";
        EXPECT_EQ(load_local_session(url, sizeof(url), username, sizeof(username), token, sizeof(token)), c.ok);
        if (c.url) {
            EXPECT_STREQ(url, c.url);
        } else {
            // The stored URL has 7 + 200 = 207 characters, and a buffer of 128 keeps 127 of them
            // plus the terminator.
            EXPECT_EQ(strlen(url), 127u);
        }
        EXPECT_STREQ(username, c.username);
        EXPECT_STREQ(token, c.token);
    }
    char url[8], username[8], token[8];
    EXPECT_FALSE(load_local_session(nullptr, 8, username, 8, token, 8));
    EXPECT_FALSE(load_local_session(url, 0, username, 8, token, 8));
}

TEST_F(LocalFilesTest, ClearDeletesAndToleratesAMissingFile) {
    ASSERT_TRUE(save_local_session("http://h", "ana", "t"));
    clear_local_session();
    EXPECT_FALSE(FileExists(m_session));
    // The second call finds no file and must simply return.
    clear_local_session();
    char url[128], username[64], token[256];
    EXPECT_FALSE(load_local_session(url, sizeof(url), username, sizeof(username), token, sizeof(token)));
}

// Simulates a crash after the new file is written but before it replaces the old one.
void crash_before_replace(const char*) { _exit(3); }

TEST_F(LocalFilesTest, CrashMidWriteLeavesThePreviousSessionWhole) {
    ASSERT_TRUE(save_local_session("http://h", "ana", "old-token"));
    const std::string before = ReadWholeFile(m_session);
    // The crash runs in a child process, so the hook set there never reaches the parent, while
    // both work on the same files on disk.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        local_files_set_replace_hook(crash_before_replace);
        save_local_session("http://h", "ana", "new-token");
        // Reached only if the hook was not called. Status 0 instead of 3 then fails the parent's
        // check. _exit also skips the destructors, so the child does not remove the temporary
        // folder the parent still needs.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadWholeFile(m_session), before);
    // The next save still replaces it whole.
    ASSERT_TRUE(save_local_session("http://h", "ana", "new-token"));
    EXPECT_EQ(ReadWholeFile(m_session), "backend_url=http://h\nusername=ana\nsession_token=new-token\n");
}

std::string g_hooked_path;
mode_t g_hooked_mode = 0;

// The hook is a plain function without a context argument, so its findings go into the two globals
// above. A failed stat gives mode 0, which cannot pass for 0600.
void inspect_temporary(const char* path) {
    g_hooked_path = path;
    struct stat info;
    g_hooked_mode = stat(path, &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST_F(LocalFilesTest, ReplacementIsWrittenPrivatelyBesideTheOldFile) {
    local_files_set_replace_hook(inspect_temporary);
    ASSERT_TRUE(save_local_session("http://h", "ana", "t"));
    // rfind with start position 0 is a prefix test: the temporary must be named after the session
    // file plus a dot, which puts it in the same folder.
    EXPECT_EQ(g_hooked_path.rfind(m_session + ".", 0), 0u);
    EXPECT_EQ(g_hooked_mode, 0600u);  // never readable by others, not even briefly
    EXPECT_FALSE(FileExists(g_hooked_path));
}

/* --- Start-up restore --- */

class AutoRestoreTest : public LocalFilesTest {
protected:
    // The handler reads m_status and m_answer when a request arrives, not when it is installed, so
    // a test may change them between restore attempts. The placeholder backend URL shows later
    // whether a restore replaced it.
    void SetUp() override {
        LocalFilesTest::SetUp();
        ASSERT_TRUE(m_server.Start([this](const RecordedRequest& request) {
            if (request.target != "/api/auth/session/restore") return HttpReply(404, "");
            return HttpReply(m_status, m_answer);
        }));
        Text_Copy(g_backend_url, sizeof(g_backend_url), "http://unused.example");
    }
    // The stored name and token differ from those in the scripted answers, so a check can tell
    // which source a value came from. The server must have been started, since its port is part of
    // the URL; the URL stays available after Stop.
    void StoreSession(const std::string& token = "stored-token") {
        WriteSession("username=stored\nsession_token=" + token + "\nbackend_url=" + m_server.BaseUrl() + "\n");
    }

    ScriptedHttpServer m_server;
    int m_status = 200;
    std::string m_answer;
};

TEST_F(AutoRestoreTest, RestoresAndRewritesTheSession) {
    m_answer = R"({"id":"u1","username":"ana","email":"ana@example.com","sessionToken":"fresh"})";
    StoreSession();
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_EQ(g_backend_url, m_server.BaseUrl());
    // The chat and server addresses take their host from the stored backend URL but not its port.
    EXPECT_STREQ(g_server_url, "127.0.0.1:3602");
    EXPECT_STREQ(g_chat_ws_url, "ws://127.0.0.1:3603");
    EXPECT_STREQ(g_username, "ana");
    EXPECT_STREQ(g_user_email, "ana@example.com");
    EXPECT_STREQ(g_session_token, "fresh");
    EXPECT_EQ(m_server.Requests()[0].body, R"({"sessionToken":"stored-token"})");
    EXPECT_EQ(ReadWholeFile(m_session),
              "backend_url=" + m_server.BaseUrl() + "\nusername=ana\nsession_token=fresh\n");
}

TEST_F(AutoRestoreTest, MissingEmailAndTokenFallBackToTheStoredValues) {
    m_answer = R"({"username":"ana"})";
    StoreSession();
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_STREQ(g_user_email, "stored");  // the stored user name stands in
    EXPECT_STREQ(g_session_token, "stored-token");
}

// Only 401 and 403 count as a refusal. Server errors, unusable answers and a dead connection all
// fail the restore but keep the file for another try.
TEST_F(AutoRestoreTest, OnlyARefusalDeletesTheSession) {
    struct Case {
        const char* name;
        int status;
        const char* answer;
        bool stop_server;
        bool file_deleted;
    } cases[] = {
        {"token refused", 401, R"({"error":"expired"})", false, true},
        {"account refused", 403, "", false, true},
        {"service error", 500, R"({"error":"database busy"})", false, false},
        {"answer without username", 200, R"({"email":"a@b.c"})", false, false},
        {"garbage answer", 200, "<html>gateway</html>", false, false},
        {"service unreachable", 200, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_status = c.status;
        m_answer = c.answer;
        // The server is not started again, so the case that stops it has to stay last in the
        // table.
        if (c.stop_server) m_server.Stop();
        // Stored anew on each turn because the refusal cases delete the file.
        StoreSession();
        g_username[0] = '\0';
        EXPECT_FALSE(try_auto_restore_session());
        EXPECT_EQ(FileExists(m_session), !c.file_deleted);
        EXPECT_STREQ(g_username, "");
        EXPECT_STREQ(g_session_token, "");
    }
}

TEST_F(AutoRestoreTest, AKeptSessionRestoresOnceTheServiceAnswersAgain) {
    m_status = 503;
    StoreSession();
    EXPECT_FALSE(try_auto_restore_session());
    m_status = 200;
    m_answer = R"({"username":"ana","sessionToken":"fresh"})";
    // The file is not stored again, so this succeeds only if the failed attempt left it usable.
    ASSERT_TRUE(try_auto_restore_session());
    EXPECT_STREQ(g_username, "ana");
    EXPECT_STREQ(g_session_token, "fresh");
}

TEST_F(AutoRestoreTest, EmptyTokenRestoresNothingAndKeepsTheFile) {
    StoreSession("");
    EXPECT_FALSE(try_auto_restore_session());
    // An empty token is turned down before any connection is made, and the backend URL stays as it
    // was.
    EXPECT_EQ(m_server.Connections(), 0);
    EXPECT_TRUE(FileExists(m_session));
    EXPECT_STREQ(g_backend_url, "http://unused.example");
}

TEST_F(AutoRestoreTest, NoSessionFile) {
    EXPECT_FALSE(try_auto_restore_session());
    EXPECT_EQ(m_server.Connections(), 0);
}

}  // namespace
