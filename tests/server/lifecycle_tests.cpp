// velto-server as a system service runs it: a stop signal with clients
// connected, the log file reopened on SIGHUP, options from a configuration
// file, and log levels as the journal reads them.
#include "file_checks.h"
#include "raw_client.h"
#include "service_client.h"
#include "poll_until.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

// A stop is "within a few seconds"; far more than a loaded machine needs.
constexpr int kStopLimitMs = 5000;

bool WriteText(const std::string& path, const std::string& text) {
    return g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr);
}

// Waits for the child to end; its wait status, or -1 after limitMs.
int WaitExit(int pid, int limitMs) {
    int status = -1;
    bool ended = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limitMs, 10);
    return ended ? status : -1;
}

// Runs velto-server to its end with standard error into errPath; env adds
// "NAME=value" entries. Its wait status, or -1 when it did not end in 10 s.
int RunServer(const std::vector<std::string>& args, const std::string& errPath,
              const std::vector<std::string>& env = {}) {
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errFd < 0) return -1;
    struct stat info{};
    fstat(errFd, &info);
    std::vector<std::string> argvText = {VELTO_SERVER_BINARY};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, "VELTO_SERVER_FAST_KDF", "1", TRUE);
    environment = g_environ_unsetenv(environment, "JOURNAL_STREAM");
    for (const std::string& entry : env) {
        size_t equals = entry.find('=');
        std::string value = entry.substr(equals + 1);
        // "@ERR" stands for the device and inode of the error file, as systemd names its stream.
        if (value == "@ERR") value = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        environment = g_environ_setenv(environment, entry.substr(0, equals).c_str(), value.c_str(), TRUE);
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(errFd, STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execve(argv[0], argv.data(), environment);
        _exit(127);
    }
    g_strfreev(environment);
    close(errFd);
    int status = WaitExit(pid, 10000);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

// With a signed-in chat socket and a kept-alive HTTP connection open, a stop
// signal ends the service within seconds with status 0;
// every client sees its connection end, and what was written just before
// the signal is there after a restart.
TEST(ServiceLifecycle, AStopSignalClosesTheConnectionsAndKeepsTheData) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        LocalService service;
        LocalServiceOptions options;
        ASSERT_TRUE(LocalService_Start(&service, options));
        TestUser user = SignUp(service, "stop@example.com");
        std::string spaceId = CreateSpace(service, user, "Kept");

        RawWsClient chat;
        ASSERT_TRUE(chat.Connect(service, service.wsPort));
        chat.SendText("{\"type\":\"auth\",\"sessionToken\":\"" + user.token + "\"}");
        ASSERT_FALSE(chat.WaitForType("auth:ok").empty());
        chat.SendText(SessionMessage("chat:join", spaceId, user.token));
        ASSERT_FALSE(chat.WaitForType("chat:joined").empty());
        chat.SendText(SessionMessage("message:send", spaceId, user.token, ",\"text\":\"last words\""));
        ASSERT_FALSE(chat.WaitForType("message:new").empty());

        int keptAlive = ConnectTcp(service, service.httpPort);
        ASSERT_GE(keptAlive, 0);
        ASSERT_TRUE(SendAll(keptAlive, "GET /api/spaces HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user.token +
                                           "\r\n\r\n"));
        ASSERT_EQ(HttpStatusOf(ReadHttpAnswer(keptAlive, 3000)), 200);

        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(service.pid, signalNumber), 0);
        const int status = WaitExit(service.pid, kStopLimitMs);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  signalled).count();
        if (status == -1) {
            kill(service.pid, SIGKILL);
            waitpid(service.pid, nullptr, 0);
        }
        service.pid = -1;
        ASSERT_NE(status, -1) << "not stopped within " << kStopLimitMs << " ms\n" << LocalService_ReadLog(service);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(WaitPeerClosed(keptAlive, 1000));
        EXPECT_TRUE(WaitPeerClosed(chat.Fd(), 1000));
        close(keptAlive);
        const std::string log = LocalService_ReadLog(service);
        EXPECT_NE(log.find("[info] velto-server stopped\n"), std::string::npos) << log;
        RecordProperty(std::string("stop_ms_") + strsignal(signalNumber), static_cast<int>(tookMs));

        ASSERT_TRUE(LocalService_Restart(&service, options));
        WsClient again;
        ASSERT_TRUE(again.Connect("ws://" + service.address + ":" + std::to_string(service.wsPort) + "/"));
        ASSERT_TRUE(again.AuthAndJoin(user.token, spaceId));
        again.Send(SessionMessage("messages:history", spaceId, user.token, ",\"limit\":10"));
        EXPECT_EQ(JsonAt(again.WaitFor("messages:history"), "messages.0.text"), "last words");
        LocalService_Stop(&service);
    }
}

// logrotate moves the file away and sends SIGHUP: the lines after it go
// into a new file under the old name.
TEST(ServiceLifecycle, SighupReopensTheLogFileAfterARotation) {
    TempDir folder("velto-logs");
    const std::string path = folder.File("velto-server.log");
    LocalService service;
    LocalServiceOptions options;
    options.extraArgs = {"--log-file", path};
    ASSERT_TRUE(LocalService_Start(&service, options));
    EXPECT_NE(ReadWholeFile(path).find("listening on"), std::string::npos) << ReadWholeFile(path);
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_EQ(kill(service.pid, SIGHUP), 0);
    const std::string reopened = "[info] log file reopened: " + path + "\n";
    EXPECT_TRUE(PollUntil([&] { return ReadWholeFile(path).find(reopened) != std::string::npos; }, 3000, 10));
    SignUp(service, "after@example.com");  // the service keeps serving
    LocalService_Stop(&service);
    EXPECT_NE(ReadWholeFile(path).find("velto-server stopped"), std::string::npos) << ReadWholeFile(path);
    EXPECT_EQ(ReadWholeFile(path + ".1").find("velto-server stopped"), std::string::npos);
    // Standard error has every line, as the journal would.
    EXPECT_NE(LocalService_ReadLog(service).find("velto-server stopped"), std::string::npos);
}

// The options of a configuration file take effect; the command line (here
// the fixture's address and ports) wins over it.
TEST(ServiceLifecycle, ItRunsOnTheOptionsOfAConfigurationFile) {
    TempDir folder("velto-conf");
    const std::string conf = folder.File("velto-server.conf");
    ASSERT_TRUE(WriteText(conf, "# test\naddress = 127.0.0.1\nmax-connections = 50\nvoice-open = yes\nlog-file = " +
                                    folder.File("service.log") + "\n"));
    LocalService service;
    LocalServiceOptions options;
    options.extraArgs = {"--config", conf};
    ASSERT_TRUE(LocalService_Start(&service, options));
    const std::string log = ReadWholeFile(folder.File("service.log"));
    EXPECT_NE(log.find("[info] options read from " + conf + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("at most 50 connections"), std::string::npos) << log;
    EXPECT_NE(log.find("[warning] Warning: voice joins need no voice ticket"), std::string::npos) << log;
    EXPECT_NE(log.find("REST listening on " + service.address), std::string::npos) << log;
    EXPECT_EQ(SignUp(service, "conf@example.com").username, "conf");
    LocalService_Stop(&service);
}

TEST(ServiceLifecycle, ABadConfigurationFileStopsTheStartWithItsLine) {
    TempDir folder("velto-conf");
    const std::string conf = folder.File("velto-server.conf");
    ASSERT_TRUE(WriteText(conf, "data = " + folder.File("data") + "\nhttp-port = 8080\nhttp-port = 8081\n"));
    const int status = RunServer({"--config", conf}, folder.File("err.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadWholeFile(folder.File("err.txt")),
              "velto-server: " + conf + ":3: http-port is already set on line 2\n"
              "(velto-server --help lists the options)\n");
    EXPECT_FALSE(g_file_test(folder.File("data").c_str(), G_FILE_TEST_EXISTS));
}

// Under systemd standard error is the journal's stream: each line carries its
// syslog priority as "<N>" and no time stamp of its own.
TEST(ServiceLifecycle, UnderTheJournalLinesCarryTheirPriority) {
    TempDir folder("velto-journal");
    // 192.0.2.1 is on no interface here: the bind fails at once, nothing is sent.
    const std::vector<std::string> args = {"--data", folder.File("data"), "--address", "192.0.2.1"};
    const std::string err = folder.File("err.txt");
    int status = RunServer(args, err, {"JOURNAL_STREAM=@ERR"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    std::string text = ReadWholeFile(err);
    EXPECT_EQ(text.find("<6>data folder " + folder.File("data") + " (new)\n"), 0u) << text;
    EXPECT_NE(text.find("\n<3>Error: cannot listen for REST on 192.0.2.1:8080: Cannot assign requested address\n"), std::string::npos) << text;

    // A stream of another file is not the journal's: time stamps and levels in words.
    status = RunServer(args, err, {"JOURNAL_STREAM=1:1"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    text = ReadWholeFile(err);
    EXPECT_NE(text.find("Z [error] Error: cannot listen for REST on 192.0.2.1:8080: "), std::string::npos) << text;
    EXPECT_EQ(text.find("<3>"), std::string::npos) << text;
}

}  // namespace
