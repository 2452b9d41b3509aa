// Bad clients and operations: malformed and oversized requests, unknown
// routes, data kept across a restart, and the command line.
#include "raw_client.h"
#include "service_client.h"
#include "temp_dir.h"

#include <glib.h>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using RobustnessTest = ServiceTest;

// Sends each of the five bodies to each of the five endpoints, 25 requests in all. Every one must
// get 400 and a JSON error text, so a parse failure can't show up as a server error or an empty
// answer.
TEST_F(RobustnessTest, MalformedBodiesAreRefusedOnEveryJsonEndpoint) {
    TestUser user = SignUp(service_, "mal@example.com");
    std::string spaceId = CreateSpace(service_, user, "Robust");
    const char* paths[] = {"/api/auth/login", "/api/auth/signup", "/api/auth/session/restore", "/api/spaces",
                           "/api/spaces/join-by-code"};
    // The cases are JSON cut short, plain text, bytes that are not UTF-8, nesting that is never
    // closed, and a zero byte inside a string. The last needs its length of 9 spelled out, since a
    // C string would end at the zero byte.
    const std::string bodies[] = {"{\"email\":", "not json at all", "\xff\xfe{}", std::string(100, '{'),
                                  std::string("{\"a\":\"\0\"}", 9)};
    for (const char* path : paths) {
        for (const std::string& body : bodies) {
            HttpAnswer answer = Http(service_, "POST", path, body);
            EXPECT_EQ(answer.status, 400) << path;
            EXPECT_FALSE(JsonAt(answer.body, "error").empty()) << path;
        }
    }
    // Fields of the wrong type count as missing.
    HttpAnswer typed = Http(service_, "POST", "/api/spaces/" + spaceId + "/rooms",
                            "{\"sessionToken\":\"" + user.token + "\",\"name\":[\"General\"]}");
    EXPECT_EQ(typed.status, 400);
    // The same session must still work after all the refusals.
    EXPECT_EQ(HttpGet(service_, "/api/spaces", user.token).status, 200);
}

// Covers both ways of sending a body: with its length declared in the head, and in chunks whose
// total is known only at the end.
TEST_F(RobustnessTest, OversizedBodiesAreCutOff) {
    std::string big(70 * 1024, ' ');
    // The JSON is well formed and 71692 bytes long (71680 blanks and 12 around them), so size is
    // the only reason for a refusal at this stage.
    big = "{\"email\":\"" + big + "\"}";
    EXPECT_EQ(Http(service_, "POST", "/api/auth/login", big).status, 413);

    // A chunked body has no declared length: it is counted as it arrives.
    int sock = ConnectTcp(service_, service_.httpPort);
    ASSERT_GE(sock, 0);
    // Written by hand because Http hands over a body of known size, which would not be sent in
    // chunks.
    std::string request = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char chunk[64];
    // Chunk sizes are hexadecimal: 16384 is written as "4000". Eight such chunks make 131072 bytes
    // of body.
    snprintf(chunk, sizeof chunk, "%x\r\n", 16 * 1024);
    for (int i = 0; i < 8; i++) request += chunk + std::string(16 * 1024, 'a') + "\r\n";
    request += "0\r\n\r\n";
    // The service may answer before it has read everything, so the test insists that the whole
    // request was handed to the system before it looks at the reply.
    ASSERT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char reply[512] = {};
    // One read is enough, as only the status line at the start is checked. The buffer is zeroed
    // and one byte shorter for recv, so the text stays terminated.
    ssize_t got = recv(sock, reply, sizeof reply - 1, 0);
    close(sock);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 413", 0), 0u) << reply;

    // A normal request must succeed afterwards. The expected username is the part of the e-mail
    // before the @.
    EXPECT_EQ(SignUp(service_, "still@example.com").username, "still");
}

TEST_F(RobustnessTest, UnknownRoutesAndMethodsAnswerWithErrors) {
    TestUser user = SignUp(service_, "routes@example.com");
    // The wanted status differs by case: a known path with a wrong method may give 404 (GET on
    // login) or 405 (PUT on spaces). The path with percent-encoded quotes must be looked up as a
    // plain id that matches no space, not change the query.
    struct Case {
        const char* method;
        std::string path;
        int status;
    } cases[] = {
        {"GET", "/", 404},
        {"GET", "/api/nothing", 404},
        {"GET", "/api/auth/login", 404},
        {"PUT", "/api/spaces?sessionToken=" + user.token, 405},
        {"GET", "/api/spaces/x/y/z/w?sessionToken=" + user.token, 404},
        {"GET", "/api/spaces/spc_none/members?sessionToken=" + user.token, 404},
        {"GET", "/api/spaces/x%27%20OR%20%271%27=%271/members?sessionToken=" + user.token, 404},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = Http(service_, c.method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_FALSE(JsonAt(answer.body, "error").empty()) << c.path;
    }
}

// Six connections: three kinds of junk on each of the two ports. No particular answer is expected,
// only that the service ends each connection and goes on working.
TEST_F(RobustnessTest, GarbageOnTheSocketsLeavesTheServiceRunning) {
    for (int port : {service_.httpPort, service_.wsPort}) {
        // The explicit length of 16 keeps the zero byte and what follows it. Without it the string
        // would stop after four bytes.
        for (const std::string& junk : {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16),
                                        std::string("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"),
                                        std::string(8192, 'Z')}) {
            int sock = ConnectTcp(service_, port);
            ASSERT_GE(sock, 0);
            // The result is ignored on purpose: the service may hang up before it has taken all
            // the junk.
            send(sock, junk.data(), junk.size(), MSG_NOSIGNAL);
            // Closes only the sending side. The service sees the end of input, while its answer
            // can still be read.
            shutdown(sock, SHUT_WR);
            char sink[256];
            // Reads until the service closes or resets the connection. There is no time-out here,
            // so a service that kept the connection open would hang the test.
            while (recv(sock, sink, sizeof sink, 0) > 0) {
            }
            close(sock);
        }
    }
    EXPECT_EQ(SignUp(service_, "alive@example.com").username, "alive");
}

// What a restart keeps, on either store.
class RestartTest : public OnBothStores<ServiceTest> {};

TEST_P(RestartTest, DataAndSessionsSurviveARestart) {
    LocalService& service = service_;
    TestUser user = SignUp(service, "keep@example.com");
    std::string spaceId = CreateSpace(service, user, "Kept");
    ASSERT_EQ(Http(service, "POST", "/api/spaces/" + spaceId + "/rooms",
                   "{\"sessionToken\":\"" + user.token + "\",\"name\":\"Second\"}")
                  .status,
              201);
    {
        WsClient client;
        ASSERT_TRUE(client.Connect("ws://" + service.address + ":3603/"));
        ASSERT_TRUE(client.AuthAndJoin(user.token, spaceId));
        client.Send(SessionMessage("message:send", spaceId, user.token, ",\"text\":\"remember me\""));
        ASSERT_FALSE(client.WaitFor("message:new").empty());
    }
    std::string dataDir = service.dataDir;
    LocalService_Stop(&service);

    LocalServiceOptions options = options_;
    options.dataDir = dataDir;
    ASSERT_TRUE(LocalService_Start(&service, options));
    EXPECT_EQ(Http(service, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + user.token + "\"}").status,
              200);
    std::string rooms = HttpGet(service, "/api/spaces/" + spaceId + "/rooms", user.token).body;
    EXPECT_EQ(JsonLength(rooms, ""), 2);
    EXPECT_EQ(JsonAt(rooms, "1.name"), "Second");
    WsClient client;
    ASSERT_TRUE(client.Connect("ws://" + service.address + ":3603/"));
    ASSERT_TRUE(client.AuthAndJoin(user.token, spaceId));
    client.Send(SessionMessage("messages:history", spaceId, user.token, ",\"limit\":10"));
    EXPECT_EQ(JsonAt(client.WaitFor("messages:history"), "messages.0.text"), "remember me");
    HttpAnswer login = Http(service, "POST", "/api/auth/login",
                            std::string("{\"email\":\"keep@example.com\",\"password\":\"") + kTestPassword + "\"}");
    EXPECT_EQ(login.status, 200);
    LocalService_Stop(&service);
}

TEST(RobustnessDemo, DemoSeedsOnceAndItsAccountSignsIn) {
    LocalService service;
    LocalServiceOptions options;
    options.demo = true;
    ASSERT_TRUE(LocalService_Start(&service, options));
    HttpAnswer login = Http(service, "POST", "/api/auth/login",
                            std::string("{\"email\":\"") + kLocalServiceDemoEmail + "\",\"password\":\"" +
                                kLocalServiceDemoPassword + "\"}");
    ASSERT_EQ(login.status, 200) << login.body;
    std::string token = JsonAt(login.body, "sessionToken");
    std::string spaces = HttpGet(service, "/api/spaces", token).body;
    // An assertion, since the lines below index into this list.
    ASSERT_EQ(JsonLength(spaces, ""), 3);
    EXPECT_EQ(JsonAt(spaces, "0.knownBy"), "owner");
    EXPECT_EQ(JsonAt(spaces, "2.knownBy"), "invited");
    std::string lounge = JsonAt(spaces, "0.id");
    EXPECT_GE(JsonLength(HttpGet(service, "/api/spaces/" + lounge + "/rooms", token).body, ""), 3);
    LocalService_Stop(&service);

    // The second start gets the folder that was already seeded. A second seeding would show as
    // more than three spaces in the last check.
    options.dataDir = service.dataDir;
    ASSERT_TRUE(LocalService_Start(&service, options));
    login = Http(service, "POST", "/api/auth/login",
                 std::string("{\"email\":\"") + kLocalServiceDemoEmail + "\",\"password\":\"" +
                     kLocalServiceDemoPassword + "\"}");
    EXPECT_EQ(JsonLength(HttpGet(service, "/api/spaces", JsonAt(login.body, "sessionToken")).body, ""), 3);
    LocalService_Stop(&service);
}

// Runs two starts for each of the two passwords. The log must name the demo account each time, but
// show the password only when it is the built-in one.
TEST(RobustnessDemo, OnlyTheBuiltInDemoPasswordIsPrinted) {
    struct Case {
        std::string password;  // empty: the built-in one
        bool printed;
    } cases[] = {{"", true}, {"Operator-Chosen-Pass-7731!", false}};
    for (const Case& c : cases) {
        // The option stays empty in the first case, so the service falls back to its own password.
        // The login needs the real text.
        std::string password = c.password.empty() ? kLocalServiceDemoPassword : c.password;
        LocalService service;
        LocalServiceOptions options;
        options.demo = true;
        options.demoPassword = c.password;
        // The second start finds the seeded folder and checks the password again.
        for (int start = 0; start < 2; start++) {
            ASSERT_TRUE(LocalService_Start(&service, options)) << password;
            // Set after the first start, so the second one reuses its folder.
            options.dataDir = service.dataDir;
            HttpAnswer login = Http(service, "POST", "/api/auth/login",
                                    std::string("{\"email\":\"") + kLocalServiceDemoEmail + "\",\"password\":\"" +
                                        password + "\"}");
            EXPECT_EQ(login.status, 200) << password << " " << login.body;
            LocalService_Stop(&service);
            // Read once the service has stopped, so the log is complete.
            std::string log = LocalService_ReadLog(service);
            EXPECT_NE(log.find(std::string("demo account: e-mail ") + kLocalServiceDemoEmail), std::string::npos)
                << log;
            // Compares two booleans, so it fails both when the chosen password leaks into the log
            // and when the built-in one is missing from it.
            EXPECT_EQ(log.find(password) != std::string::npos, c.printed) << log;
        }
        // Searches the raw database file for the password, which must not be stored as plain text.
        // The length is passed on because the file holds zero bytes.
        gchar* stored = nullptr;
        gsize length = 0;
        ASSERT_TRUE(g_file_get_contents((service.dataDir + "/velto.db").c_str(), &stored, &length, nullptr));
        EXPECT_EQ(std::string(stored, length).find(password), std::string::npos);
        g_free(stored);
    }
}

/* --- Command line --- */

struct RunResult {
    // Stays -1 when the program could not be started or was ended by a signal, so it can't be
    // mistaken for an exit code.
    int status = -1;
    std::string output;
};

// Runs the server program to its end and collects both output streams, standard output first. The
// call blocks until the program exits, so it suits only arguments that make it stop by itself.
RunResult RunServer(std::vector<std::string> args) {
    args.insert(args.begin(), VELTO_SERVER_BINARY);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here on. That is
    // why the program's path is inserted first.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    RunResult result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    int wait = 0;
    // g_environ_setenv takes over the list it is given and returns the one to use, so only the
    // result is freed. The variable is set for the child alone.
    gchar** env = g_environ_setenv(g_get_environ(), "VELTO_SERVER_FAST_KDF", "1", TRUE);
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, nullptr)) {
        // The wait status is not the exit code itself: the macros take the code out after a normal
        // exit.
        result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        result.output = std::string(out ? out : "") + (err ? err : "");
    }
    g_strfreev(env);
    g_free(out);
    g_free(err);
    return result;
}

// Three exit codes are told apart: 0 for help, 1 for options that are refused, 2 when the server
// cannot take its address and ports.
TEST(RobustnessCommandLine, HelpBadOptionsAndBusyPorts) {
    RunResult help = RunServer({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--data", "--address", "--http-port", "--ws-port", "--voice-port", "--demo",
                               "--google-standin", "--voice-open", "--header-timeout", "--idle-timeout",
                               "--body-timeout", "--max-connections"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;

    // Ten argument lists: an unknown option, an option without its value, and values out of range
    // or of the wrong form, such as port 70000 above the limit of 65535. The first list spells out
    // its type because bare nested braces give the compiler nothing to deduce it from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--http-port", "0"}, {"--http-port", "70000"}, {"--address", "nohost"},
          {"--data"}, {"--header-timeout", "0"}, {"--idle-timeout", "soon"}, {"--body-timeout", "7200"},
          {"--max-connections", "0"}, {"--max-connections", "-3"}}) {
        EXPECT_EQ(RunServer(args).status, 1) << args[0];
    }

    LocalService service;
    ASSERT_TRUE(LocalService_Start(&service));
    // The second server gets a folder of its own, so that it can clash with the running one only
    // over the address and ports.
    TempDir dir("velto-busy");
    ASSERT_TRUE(dir.Made());
    RunResult busy = RunServer({"--data", dir.Path(), "--address", service.address});
    EXPECT_EQ(busy.status, 2) << busy.output;
    // The ready line must not appear when the server failed to start, or something that waits for
    // it would go on too early.
    EXPECT_EQ(busy.output.find("velto-server ready"), std::string::npos);
    LocalService_Stop(&service);
}

VELTO_ON_BOTH_STORES(RestartTest);

}  // namespace
