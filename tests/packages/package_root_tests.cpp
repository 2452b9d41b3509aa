// The Debian packages installed into a throwaway Debian 12 root
// (scripts/package_test.sh makes it and names it in $VELTO_PACKAGE_ROOT):
// the installed app under Xvfb loads its installed style sheet and icons,
// and the installed service, started with the packaged configuration file,
// serves the service tests' smoke requests and stops cleanly. With
// $VELTO_PACKAGE_SYSTEMD=1 the root was booted under systemd with the unit
// enabled, and the requests go to the service that systemd runs.
#include "app_run.h"
#include "file_checks.h"
#include "poll_until.h"
#include "service_client.h"
#include "voice/packet.h"
#include "voice_test_client.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

constexpr char kConfigFile[] = "/etc/velto-server/velto-server.conf";

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

class PackageRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = Env("VELTO_PACKAGE_ROOT");
        if (root_.empty()) GTEST_SKIP() << "no package root: run scripts/package_test.sh";
        // The script put this address into the packaged configuration file.
        service_.address = Env("VELTO_PACKAGE_ADDRESS");
        ASSERT_FALSE(service_.address.empty());
        ASSERT_NE(ReadWholeFile(root_ + kConfigFile).find("\naddress = " + service_.address + "\n"), std::string::npos);
    }
    bool EnterRoot() const { return chroot(root_.c_str()) == 0 && chdir("/") == 0; }

    std::string root_;
    LocalService service_;  // the packaged default ports
};

// What every client does first: accounts, a space joined by code, a room,
// chat and a voice call between two people, a sign-in with the password.
void RunSmokeRequests(const LocalService& service) {
    TestUser admin = SignUp(service, "smoke-admin@example.com");
    TestUser member = SignUp(service, "smoke-member@example.com");
    ASSERT_FALSE(admin.token.empty());
    const std::string spaceId = CreateSpace(service, admin, "Smoke");
    JoinByCode(service, member, InviteCodeOf(service, admin, spaceId));
    HttpAnswer room = Http(service, "POST", "/api/spaces/" + spaceId + "/rooms",
                           "{\"sessionToken\":\"" + admin.token + "\",\"name\":\"Lobby\"}");
    EXPECT_EQ(room.status, 201) << room.body;
    const std::string roomId = JsonAt(room.body, "id");
    EXPECT_GE(JsonLength(HttpGet(service, "/api/spaces/" + spaceId + "/rooms", member.token).body, ""), 1);

    const std::string url = "ws://" + service.address + ":" + std::to_string(service.wsPort) + "/";
    WsClient speaker, listener;
    ASSERT_TRUE(speaker.Connect(url));
    ASSERT_TRUE(listener.Connect(url));
    ASSERT_TRUE(speaker.AuthAndJoin(admin.token, spaceId));
    ASSERT_TRUE(listener.AuthAndJoin(member.token, spaceId));
    speaker.Send(SessionMessage("message:send", spaceId, admin.token, ",\"text\":\"hello from the package\""));
    EXPECT_EQ(JsonAt(listener.WaitFor("message:new"), "text"), "hello from the package");

    // Both in the room's voice call, each with a voice ticket, sealed with the
    // ticket's key as the app does when the service lists "voice-crypto": the
    // talker's frames reach the listener and open there.
    const bool sealed = Http(service, "GET", "/api/service").body.find("\"voice-crypto\"") != std::string::npos;
    EXPECT_TRUE(sealed) << "the installed service does not list voice-crypto";
    VoiceTestClient talker(service.voicePort, "127.0.0.1", service.address);
    VoiceTestClient hearer(service.voicePort, "127.0.0.1", service.address);
    for (auto [client, user] : {std::pair{&talker, &admin}, std::pair{&hearer, &member}}) {
        HttpAnswer ticket = Http(service, "POST", "/api/spaces/" + spaceId + "/rooms/" + roomId + "/voice-ticket",
                                 "{\"sessionToken\":\"" + user->token + "\"}");
        ASSERT_EQ(ticket.status, 201) << ticket.body;
        if (sealed) {
            VoiceKey key;
            ASSERT_TRUE(VoiceSeal_KeyFromHex(JsonAt(ticket.body, "voiceKey").c_str(), &key)) << ticket.body;
            client->UseKey(key);
        }
        ASSERT_TRUE(client->Connect());
        client->SendText(MSG_JOIN_ROOM, "{\"roomId\":\"" + roomId + "\",\"username\":\"" + user->username +
                                            "\",\"ticket\":\"" + JsonAt(ticket.body, "ticket") + "\"}");
        ASSERT_TRUE(client->ReceiveType(MSG_JOIN_ROOM, 2000)) << user->username;
    }
    hearer.Drain(300);
    for (int frame = 0; frame < 5; frame++) talker.SendAudio(1000);
    EXPECT_TRUE(hearer.ReceiveType(MSG_AUDIO, 2000));
    if (sealed) {
        EXPECT_EQ(hearer.Seal()->Unopened(), 0u);
        EXPECT_EQ(talker.Seal()->Unopened(), 0u);
    }

    HttpAnswer login = Http(service, "POST", "/api/auth/login",
                            std::string("{\"email\":\"smoke-member@example.com\",\"password\":\"") + kTestPassword +
                                "\"}");
    EXPECT_EQ(login.status, 200) << login.body;
}

TEST_F(PackageRootTest, TheInstalledAppLoadsItsInstalledStyleSheetAndIcons) {
    const std::string data = root_ + "/usr/share/velto/";
    FileOpenWatch watch;
    for (const char* file : {"style.css", "velto-app-icon.svg", "google-auth.svg"}) {
        ASSERT_TRUE(watch.Add(data + file, file)) << data << file;
    }
    ASSERT_EQ(g_mkdir_with_parents((root_ + "/tmp/velto-app/work").c_str(), 0700), 0);
    // The display and the session bus are the host's (abstract sockets reach
    // into the root); no stored session: the login page with both icons.
    const AppRun run = RunApp("/tmp/velto-app/work", false, "/usr/bin/velto", [&] {
        setenv("HOME", "/tmp/velto-app", 1);
        setenv("APPDATA", "/tmp/velto-app/data", 1);
        return EnterRoot();
    });
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CSS loaded from: /usr/share/velto/style.css\n"), std::string::npos) << run.out;
    const std::set<std::string> opened = watch.Opened();
    for (const char* file : {"style.css", "velto-app-icon.svg", "google-auth.svg"}) {
        EXPECT_EQ(opened.count(file), 1u) << file << " was not opened";
    }
}

TEST_F(PackageRootTest, TheInstalledServiceServesWithThePackagedConfigurationFile) {
    if (Env("VELTO_PACKAGE_SYSTEMD") == "1") GTEST_SKIP() << "systemd runs the service in the root";
    const std::string log = root_ + "/tmp/velto-server.log";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || !EnterRoot()) _exit(120);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        setenv("VELTO_SERVER_FAST_KDF", "1", 1);
        execl("/usr/bin/velto-server", "velto-server", "--config", kConfigFile, static_cast<char*>(nullptr));
        _exit(123);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool ready = PollUntil(
        [&] {
            return ReadWholeFile(log).find("velto-server ready\n") != std::string::npos ||
                   waitpid(pid, &status, WNOHANG) == pid;
        },
        10000, 20);
    ASSERT_TRUE(ready && ReadWholeFile(log).find("velto-server ready\n") != std::string::npos) << ReadWholeFile(log);
    EXPECT_NE(ReadWholeFile(log).find("[info] data folder /var/lib/velto-server"), std::string::npos) << ReadWholeFile(log);

    RunSmokeRequests(service_);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const bool stopped = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000, 10);
    if (!stopped) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_TRUE(stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(log);
}

TEST_F(PackageRootTest, TheServiceSystemdRunsServesTheSmokeRequests) {
    if (Env("VELTO_PACKAGE_SYSTEMD") != "1") GTEST_SKIP() << "the root is not booted under systemd";
    RunSmokeRequests(service_);
}

}  // namespace
