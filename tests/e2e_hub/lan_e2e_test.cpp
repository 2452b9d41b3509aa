// A LAN for real: two network namespaces of the test's own, joined by a
// veth pair, with addresses in a private range that exist only inside them.
// velto-server runs in one, listening on its LAN address with the default
// ports; two instances of the real app run in the other, signed out. Each
// types the server into the sign-in page's server field, sees the service
// named, signs in, and then the two chat both ways and hear each other in a
// voice call. Once over plain HTTP, once over TLS with a certificate
// authority of the test's own, which the clients trust the way a user does
// (the system's certificate list with the CA added, as update-ca-certificates
// writes it; here only inside the clients' own mount namespace).
//
// Needs root (ip netns); skipped with a message where namespaces cannot be made.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "app_instance_driver.h"
#include "file_checks.h"
#include "line_child.h"
#include "temp_dir.h"
#include "test_ca.h"

namespace {

constexpr const char* kServerAddress = "10.231.7.1";
constexpr const char* kClientAddress = "10.231.7.2";

bool Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (std::string& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    bool ran = g_spawn_sync(nullptr, args.data(), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                            nullptr, nullptr, &err, &status, nullptr);
    if (output) *output = err ? err : "";
    g_free(err);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

// The two namespaces and the wire between them; gone with the object.
class TestLan {
public:
    TestLan() {
        const std::string tag = std::to_string(getpid());
        m_server = "velto-srv-" + tag;
        m_clients = "velto-cli-" + tag;
        gchar* ip = g_find_program_in_path("ip");
        m_ip = ip ? ip : "";
        g_free(ip);
    }
    ~TestLan() {
        for (const std::string& name : {m_server, m_clients}) Run({"ip", "netns", "delete", name});
    }

    // False with the reason when the namespaces cannot be made here.
    bool Make(std::string* why) {
        const std::string veth = "vls" + std::to_string(getpid() % 100000), peer = "vlc" + std::to_string(getpid() % 100000);
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", m_server},
            {"ip", "netns", "add", m_clients},
            {"ip", "link", "add", veth, "netns", m_server, "type", "veth", "peer", "name", peer, "netns", m_clients},
            {"ip", "-n", m_server, "address", "add", std::string(kServerAddress) + "/24", "dev", veth},
            {"ip", "-n", m_clients, "address", "add", std::string(kClientAddress) + "/24", "dev", peer},
            {"ip", "-n", m_server, "link", "set", "lo", "up"},
            {"ip", "-n", m_clients, "link", "set", "lo", "up"},
            {"ip", "-n", m_server, "link", "set", veth, "up"},
            {"ip", "-n", m_clients, "link", "set", peer, "up"},
        };
        if (m_ip.empty() || geteuid() != 0) {
            *why = "needs root and the ip tool";
            return false;
        }
        for (const auto& step : steps) {
            std::string output;
            if (!Run(step, &output)) {
                *why = step[0] + " " + step[1] + " " + step[2] + " failed: " + output;
                return false;
            }
        }
        return true;
    }

    // The command prefix that runs a program in a namespace, in a mount
    // namespace of its own (ip netns exec makes one). There the X sockets
    // have a folder of their own: a display in the namespace may take a
    // number that one outside has too, and its socket file must not take
    // the other's place. With a trust bundle, the system's certificate list
    // is that bundle there.
    std::vector<std::string> In(const std::string& name, const std::string& bundle = "") const {
        std::string mounts = "mount -t tmpfs tmpfs /tmp/.X11-unix";
        if (!bundle.empty()) mounts += " && mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt";
        return {m_ip, "netns", "exec", name, "/bin/sh", "-c", mounts + " && exec \"$@\"", bundle.empty() ? "-" : bundle};
    }
    const std::string& Server() const { return m_server; }
    const std::string& Clients() const { return m_clients; }

private:
    std::string m_ip, m_server, m_clients;
};

struct LanCase {
    const char* name;
    bool tls;
};

void PrintTo(const LanCase& c, std::ostream* out) { *out << c.name; }

class LanEndToEnd : public ::testing::TestWithParam<LanCase> {};

// The chat rows on screen, each "sender / time / text" as the driver reads them.
bool ChatShows(AppInstance& app, const std::string& text, int timeoutMs) {
    gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000;
    do {
        if (app.Ask("chat").find(text) != std::string::npos) return true;
        g_usleep(200 * 1000);
    } while (g_get_monotonic_time() < deadline);
    return false;
}

TEST_P(LanEndToEnd, TwoAppsSignInThroughTheServerFieldChatAndTalkAcrossTheLan) {
    const LanCase& c = GetParam();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the sound daemons must not meet on a session bus of the test's own
    unsetenv("VELTO_BACKEND_URL");
    TestLan lan;
    std::string why;
    if (!lan.Make(&why)) GTEST_SKIP() << "no network namespaces for the LAN test: " << why;

    TempDir folder("velto-lan");
    ASSERT_TRUE(folder.Made());
    TestCa ca;
    std::string bundle;
    std::vector<std::string> serverArgs = {VELTO_SERVER_BINARY, "--demo", "--address", kServerAddress, "--data",
                                           folder.File("data")};
    if (c.tls) {
        std::string error;
        ASSERT_TRUE(TestCa_Make(folder.Path(), {std::string("IP:") + kServerAddress}, &ca, &error)) << error;
        bundle = TestCa_TrustBundle(ca, folder.Path());
        ASSERT_FALSE(bundle.empty());
        serverArgs.insert(serverArgs.end(), {"--tls-cert", ca.serverCert, "--tls-key", ca.serverKey});
    }
    std::vector<std::string> serverCommand = lan.In(lan.Server());
    serverCommand.insert(serverCommand.end(), serverArgs.begin(), serverArgs.end());
    LineChild server;
    ASSERT_TRUE(server.Start(serverCommand, {{"VELTO_SERVER_FAST_KDF", "1"}}, folder.Path(), folder.File("server.err")));
    ASSERT_TRUE(server.WaitForLine([](const std::string& line) { return line == "velto-server ready"; }, 15000));

    const std::string typed = c.tls ? std::string("https://") + kServerAddress + ":8080"
                                    : std::string(kServerAddress) + ":8080";
    AppInstance demo("demo"), maria("maria");
    struct Person {
        AppInstance* app;
        const char* email;
    } people[] = {{&demo, "demo@velto.local"}, {&maria, "maria@velto.local"}};
    std::string error;
    for (const Person& person : people) {
        SCOPED_TRACE(person.email);
        ASSERT_TRUE(person.app->StartSound(&error)) << error;
        ASSERT_TRUE(person.app->StartSignedOut(1, lan.In(lan.Clients(), bundle), &error)) << error;
        AppInstance& app = *person.app;
        // Tall enough for the whole sign-in card, server field included.
        ASSERT_EQ(app.Ask("resize 1280 1150"), "ok");
        ASSERT_EQ(app.Ask("fill http://127.0.0.1:8080 = " + typed), "ok");  // the field shows the built-in server
        ASSERT_EQ(app.Ask("wait-shown 15000 Velto service: velto-server"), "ok");
        ASSERT_EQ(app.Ask("fill user@example.com = " + std::string(person.email)), "ok");
        ASSERT_EQ(app.Ask("fill Password... = " + std::string(kLocalServiceDemoPassword)), "ok");
        ASSERT_EQ(app.Ask("press Log in"), "ok");
        ASSERT_EQ(app.Ask("wait-shown 20000 Available spaces"), "ok");
        ASSERT_EQ(app.Ask("resize 1280 800"), "ok");
        ASSERT_EQ(app.Ask("click Velto Lounge"), "ok");
    }
    g_usleep(1000 * 1000);  // both chats joined

    // Live chat both ways: Enter on one side, the Send button on the other.
    ASSERT_EQ(demo.Ask("fill chat = Hello across the LAN"), "ok");
    ASSERT_EQ(demo.Ask("focus Write a message..."), "ok");
    ASSERT_EQ(demo.Ask("key End Return"), "ok");
    EXPECT_TRUE(ChatShows(maria, "Hello across the LAN", 8000)) << maria.Ask("chat");
    ASSERT_EQ(maria.Ask("fill chat = Hi demo, loud and clear"), "ok");
    ASSERT_EQ(maria.Ask("press Send"), "ok");
    EXPECT_TRUE(ChatShows(demo, "Hi demo, loud and clear", 8000)) << demo.Ask("chat");

    // A voice call in the General room, each hearing the other's tone.
    for (AppInstance* app : {&demo, &maria}) ASSERT_EQ(app->Ask("dblclick General"), "ok");
    EXPECT_EQ(demo.Ask("wait-people demo:0,maria:0 15000"), "ok demo:0,maria:0");
    EXPECT_EQ(maria.Ask("wait-people maria:0,demo:0 15000"), "ok maria:0,demo:0");
    EXPECT_GE(HearTone(demo, maria, 440.0f), 0) << "maria heard nothing";
    EXPECT_GE(HearTone(maria, demo, 660.0f), 0) << "demo heard nothing";

    demo.Stop();
    maria.Stop();
    server.Stop(5000);
    // The service logs on standard error.
    const std::string log = ReadWholeFile(folder.File("server.err"));
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_NE(log.find("joined room"), std::string::npos) << log;
    EXPECT_NE(log.find(c.tls ? "listening on 10.231.7.1:8080 (TLS)" : "listening on 10.231.7.1:8080"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, LanEndToEnd, ::testing::Values(LanCase{"Http", false}, LanCase{"Tls", true}),
                         [](const ::testing::TestParamInfo<LanCase>& info) { return std::string(info.param.name); });

}  // namespace
