// velto-server's options: the configuration file's lines (good ones and the
// errors they give), the command line over the file, and the log sink's
// levels and log file.
#include "server/log_sink.h"
#include "server/server_options.h"

#include "file_checks.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ApplyText(const std::string& text, ServerOptions* options, std::string* error) {
    return ServerOptions_ApplyConfigText(text, "test.conf", options, error);
}

bool ParseArgs(std::vector<std::string> args, ServerOptions* options, std::string* error) {
    args.insert(args.begin(), "velto-server");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return ServerOptions_Parse(static_cast<int>(argv.size()), argv.data(), options, error);
}

std::string WriteTempFile(const std::string& text) {
    gchar* path = nullptr;
    int fd = g_file_open_tmp("velto-conf-XXXXXX", &path, nullptr);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(g_file_set_contents(path, text.c_str(), -1, nullptr));
    std::string result = path;
    g_free(path);
    return result;
}

TEST(ConfigFileTest, GoodLinesSetTheirOptions) {
    ServerOptions options;
    std::string error;
    const std::string text =
        "# velto-server.conf\n"
        "\n"
        "; another comment\n"
        "data = /var/lib/velto-server\n"
        "address=127.0.0.9\n"
        "  http-port   =   80  \n"
        "ws-port = 3613\r\n"
        "voice-port = 3612\n"
        "demo = yes\n"
        "voice-open = off\n"
        "google-standin = TRUE\n"
        "demo-password = a#b = c;d\n"
        "header-timeout = 2.5\n"
        "idle-timeout = 30\n"
        "body-timeout = 0.25\n"
        "max-connections = 100\n"
        "log-file = /var/log/velto-server.log";  // no newline at the end
    ASSERT_TRUE(ApplyText(text, &options, &error)) << error;
    EXPECT_EQ(options.dataDir, "/var/lib/velto-server");
    EXPECT_EQ(options.address, "127.0.0.9");
    EXPECT_EQ(options.httpPort, 80);
    EXPECT_EQ(options.wsPort, 3613);
    EXPECT_EQ(options.voicePort, 3612);
    EXPECT_TRUE(options.demo);
    EXPECT_FALSE(options.voiceOpen);
    EXPECT_TRUE(options.googleStandin);
    EXPECT_EQ(options.demoPassword, "a#b = c;d");  // the value runs to the end of the line
    EXPECT_EQ(options.headerTimeoutMs, 2500);
    EXPECT_EQ(options.idleTimeoutMs, 30000);
    EXPECT_EQ(options.bodyTimeoutMs, 250);
    EXPECT_EQ(options.maxConnections, 100);
    EXPECT_EQ(options.logFile, "/var/log/velto-server.log");
}

TEST(ConfigFileTest, BadLinesNameTheFileTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"http-port = 80\nbogus = 1\n", "test.conf:2: unknown key bogus"},
        {"--http-port = 80\n", "test.conf:1: unknown key --http-port"},
        {"= 80\n", "test.conf:1: unknown key (empty)"},
        {"http-port 80\n", "test.conf:1: expected `name = value`: http-port 80"},
        {"http-port = 80\n\nhttp-port = 81\n", "test.conf:3: http-port is already set on line 1"},
        {"http-port = 0\n", "test.conf:1: bad port for http-port: 0"},
        {"ws-port = 65536\n", "test.conf:1: bad port for ws-port: 65536"},
        {"voice-port =\n", "test.conf:1: bad port for voice-port: "},
        {"voice-port = 12x\n", "test.conf:1: bad port for voice-port: 12x"},
        {"address = example.com\n", "test.conf:1: not an IP address for address: example.com"},
        {"data =\n", "test.conf:1: empty data folder for data: "},
        {"demo = maybe\n", "test.conf:1: expected yes or no for demo: maybe"},
        {"header-timeout = 0\n", "test.conf:1: bad time-out for header-timeout: 0"},
        {"idle-timeout = 3601\n", "test.conf:1: bad time-out for idle-timeout: 3601"},
        {"max-connections = -5\n", "test.conf:1: bad number for max-connections: -5"},
        {"max-connections = 99999999999999999999\n", "test.conf:1: bad number for max-connections: 99999999999999999999"},
        {"log-file =\n", "test.conf:1: empty file name for log-file: "},
        {"config = /etc/other.conf\n", "test.conf:1: config is only taken on the command line"},
        {"help = yes\n", "test.conf:1: help is only taken on the command line"},
    };
    for (const Case& c : cases) {
        ServerOptions options;
        std::string error;
        EXPECT_FALSE(ApplyText(c.text, &options, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(ConfigFileTest, TheCommandLineWinsOverTheFileWhereverConfigStands) {
    const std::string path = WriteTempFile("http-port = 8000\nws-port = 8001\ndemo = yes\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--http-port", "9000", "--config", path},
                                                 std::vector<std::string>{"--config=" + path, "--http-port=9000"}}) {
        ServerOptions options;
        std::string error;
        ASSERT_TRUE(ParseArgs(args, &options, &error)) << error;
        EXPECT_EQ(options.httpPort, 9000);
        EXPECT_EQ(options.wsPort, 8001);
        EXPECT_TRUE(options.demo);
        EXPECT_TRUE(options.googleStandin);  // --demo brings the stand-in, from the file too
        EXPECT_EQ(options.configFile, path);
    }
    ServerOptions options;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--config", path, "--demo=no"}, &options, &error)) << error;
    EXPECT_FALSE(options.demo);
    remove(path.c_str());
}

TEST(ConfigFileTest, CommandLineAndFileErrors) {
    const std::string bad = WriteTempFile("# line 1\nhttp-port = eighty\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"bogus"}, "unknown option bogus"},
        {{"--http-port"}, "missing value for --http-port"},
        {{"--http-port", "x"}, "bad port for --http-port: x"},
        {{"--address=::1x"}, "not an IP address for --address: ::1x"},
        {{"--voice-open=perhaps"}, "expected yes or no for --voice-open: perhaps"},
        {{"--config", bad}, bad + ":2: bad port for http-port: eighty"},
        {{"--config", bad + ".missing"}, "cannot read the configuration file"},
    };
    for (const Case& c : cases) {
        ServerOptions options;
        std::string error;
        EXPECT_FALSE(ParseArgs(c.args, &options, &error)) << c.args[0];
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    }
    remove(bad.c_str());
}

// Every option is in the help text, and every one that is not command-line
// only is taken by the file under the same name.
TEST(ConfigFileTest, EveryOptionIsInTheHelpAndTheFile) {
    const std::string usage = ServerOptions_Usage();
    for (const std::string& name : ServerOptions_Names()) {
        EXPECT_NE(usage.find("  --" + name + " "), std::string::npos) << name;
        if (name == "help" || name == "config") continue;
        ServerOptions options;
        std::string error;
        ApplyText(name + " = x\n", &options, &error);
        EXPECT_EQ(error.find("unknown key"), std::string::npos) << name << ": " << error;
    }
}

// The installed manual page lists the same options.
TEST(ConfigFileTest, TheManualPageListsEveryOption) {
    const std::string page = ReadWholeFile(VELTO_SERVER_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << VELTO_SERVER_MAN_PAGE;
    for (const std::string& name : ServerOptions_Names()) {
        std::string roff;
        for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find("\\fB\\-\\-" + roff + "\\fR"), std::string::npos) << "--" << name << " is not in the page";
    }
}

TEST(LogSinkTest, TheLevelComesFromTheLinesPrefix) {
    struct Case {
        const char* text;
        LogLevel level;
    };
    const Case cases[] = {
        {"Error: cannot listen", LogLevel::Error},
        {"voice error: could not bind UDP", LogLevel::Error},
        {"Warning: the stand-in is on", LogLevel::Warning},
        {"REST listening on 127.0.0.1:8080", LogLevel::Info},
        {"Errors: none", LogLevel::Info},
        {"", LogLevel::Info},
    };
    for (const Case& c : cases) EXPECT_EQ(LogSink_LevelOf(c.text), c.level) << c.text;
}

// After a rotation moved the file away, a reopen starts a new one under the
// old name; lines carry their level.
TEST(LogSinkTest, ReopenStartsANewFileAfterARotation) {
    gchar* folder = g_dir_make_tmp("velto-log-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    const std::string path = std::string(folder) + "/service.log";
    std::string error;
    ASSERT_TRUE(LogSink_OpenFile(path, &error)) << error;
    LogSink_Write("before the rotation");
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    LogSink_Write("Warning: still into the moved file");
    ASSERT_TRUE(LogSink_ReopenFile(&error)) << error;
    LogSink_Write("after the rotation");
    LogSink_CloseFile();
    LogSink_Write("only on standard error");

    const std::string old = ReadWholeFile(path + ".1"), fresh = ReadWholeFile(path);
    EXPECT_NE(old.find("Z [info] before the rotation\n"), std::string::npos) << old;
    EXPECT_NE(old.find("Z [warning] Warning: still into the moved file\n"), std::string::npos) << old;
    EXPECT_EQ(old.find("after"), std::string::npos) << old;
    EXPECT_NE(fresh.find("Z [info] after the rotation\n"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("before"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("only on standard error"), std::string::npos) << fresh;

    EXPECT_FALSE(LogSink_OpenFile(std::string(folder) + "/missing/service.log", &error));
    EXPECT_NE(error.find("cannot open the log file"), std::string::npos) << error;
    remove(path.c_str());
    remove((path + ".1").c_str());
    g_rmdir(folder);
    g_free(folder);
}

}  // namespace
