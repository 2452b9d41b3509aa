// The service over TLS (--tls-cert, --tls-key): REST and the chat WebSocket
// on the HTTP port and the chat port, a discovery answer that names wss://,
// the same head time-out for a handshake that never finishes, nothing for a
// client that does not speak TLS or does not trust the certificate, and a
// clear refusal of certificate files that do not load.
#include "raw_client.h"
#include "service_client.h"
#include "temp_dir.h"
#include "test_ca.h"

#include <unistd.h>

#include <chrono>

namespace {

// The certificates are made once and shared by the suite, while each test starts its own service,
// so options such as the header time-out can differ between tests.
class TlsServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new TempDir("velto-tls");
        std::string error;
        ASSERT_TRUE(TestCa_Make(s_folder->Path(), TestCa_LoopbackNames(), &s_ca, &error)) << error;
    }
    static void TearDownTestSuite() {
        // The folder may go only after the last test, since every start reads the certificate
        // files named in s_ca.
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override { ServiceClient_TrustCa(s_ca.caCert); }
    void TearDown() override {
        // The trusted CA outlives a single test, so it is reset here. TearDown also runs after a
        // failed assertion, and after the test that starts only local services and leaves service_
        // unstarted.
        ServiceClient_TrustCa("");
        LocalService_Stop(&service_);
    }

    bool Start(std::vector<std::string> extraArgs = {}) {
        LocalServiceOptions options;
        options.tlsCert = s_ca.serverCert;
        options.tlsKey = s_ca.serverKey;
        options.extraArgs = std::move(extraArgs);
        return LocalService_Start(&service_, options);
    }
    std::string ChatUrl(int port) const {
        return "wss://" + service_.address + ":" + std::to_string(port) + "/ws";
    }

    static TempDir* s_folder;
    static TestCa s_ca;
    LocalService service_;
};

TempDir* TlsServiceTest::s_folder = nullptr;
TestCa TlsServiceTest::s_ca;

TEST_F(TlsServiceTest, RestAndChatGoThroughTls) {
    ASSERT_TRUE(Start());
    HttpAnswer info = Http(service_, "GET", "/api/service");
    ASSERT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(JsonAt(info.body, "chatUrl"), ChatUrl(service_.httpPort));

    TestUser ana = SignUp(service_, "ana@example.com");
    ASSERT_FALSE(ana.token.empty());
    std::string spaceId = CreateSpace(service_, ana, "Secure");
    // Both ports must carry the same chat. The client is created inside the loop, so each port
    // gets its own handshake, login and join, and the sender must receive its own message back.
    for (int port : {service_.httpPort, service_.wsPort}) {
        SCOPED_TRACE(port);
        WsClient chat;
        ASSERT_TRUE(chat.Connect(ChatUrl(port)));
        ASSERT_TRUE(chat.AuthAndJoin(ana.token, spaceId));
        chat.Send(SessionMessage("message:send", spaceId, ana.token, ",\"text\":\"over tls\""));
        EXPECT_NE(chat.WaitFor("message:new").find("over tls"), std::string::npos);
    }
}

TEST_F(TlsServiceTest, ClientsThatDoNotSpeakTlsOrDoNotTrustTheCertificateGetNothing) {
    ASSERT_TRUE(Start());
    int fd = ConnectTcp(service_, service_.httpPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /api/service HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string answer = ReadAll(fd, 3000);
    // The test looks for an HTTP status line rather than for an empty answer, because a TLS server
    // may send an alert record before it closes.
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos) << "plain HTTP is not answered in the clear";
    close(fd);

    ServiceClient_TrustCa("");  // the system's CAs know nothing of the test CA
    // Status 0 stands for no HTTP answer at all: the client gives up during the handshake.
    // Trusting the CA again afterwards shows that the certificate was the only obstacle.
    EXPECT_EQ(Http(service_, "GET", "/api/service").status, 0);
    ServiceClient_TrustCa(s_ca.caCert);
    EXPECT_EQ(Http(service_, "GET", "/api/service").status, 200) << "the service goes on serving";
}

TEST_F(TlsServiceTest, AHandshakeThatNeverFinishesRunsOnTheHeadClock) {
    ASSERT_TRUE(Start({"--header-timeout", "1"}));
    // Silent, and a ClientHello cut after its record header.
    int silent = ConnectTcp(service_, service_.httpPort);
    int partial = ConnectTcp(service_, service_.httpPort);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    // The explicit length 6 keeps the zero byte from ending the string. The record header
    // announces 0x0200 = 512 bytes and only one follows, so the service is left waiting for the
    // rest.
    ASSERT_TRUE(SendAll(partial, std::string("\x16\x03\x01\x02\x00\x01", 6)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitPeerClosed(silent, 4000));
    EXPECT_TRUE(WaitPeerClosed(partial, 4000));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The clock starts after both connections are open, so a one-second limit may measure slightly
    // less; 700 ms allows for that. Both limits run side by side, so the two waits together still
    // end well below 3500 ms.
    EXPECT_GE(waited.count(), 700);
    EXPECT_LT(waited.count(), 3500);
    close(silent);
    close(partial);
    EXPECT_EQ(Http(service_, "GET", "/api/service").status, 200);
}

// The cases are a missing certificate file, a certificate given as the key, and a key given as the
// certificate. Each must stop the start and leave the reason in the log.
TEST_F(TlsServiceTest, CertificateFilesThatDoNotLoadStopTheStart) {
    const std::string missing = s_folder->File("missing.pem");
    struct Case {
        std::string cert, key;
    } cases[] = {
        {missing, s_ca.serverKey},
        {s_ca.serverCert, s_ca.serverCert},  // no key in it
        {s_ca.serverKey, s_ca.serverKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        LocalServiceOptions options;
        options.tlsCert = c.cert;
        options.tlsKey = c.key;
        LocalService service;
        EXPECT_FALSE(LocalService_Start(&service, options));
        EXPECT_NE(LocalService_ReadLog(service).find("cannot load the TLS certificate"), std::string::npos);
    }
    LocalServiceOptions half;
    // Only the certificate option is passed, through extraArgs, with tlsCert and tlsKey left
    // unset. The file itself is good, so the refusal must name the missing partner, not a loading
    // error.
    half.extraArgs = {"--tls-cert", s_ca.serverCert};
    LocalService service;
    EXPECT_FALSE(LocalService_Start(&service, half));
    EXPECT_NE(LocalService_ReadLog(service).find("--tls-cert and --tls-key go together"), std::string::npos);
}

}  // namespace
