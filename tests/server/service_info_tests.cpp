// The discovery answer, GET /api/service: what the service lists, and that
// the addresses it names are the ones that work.
#include "service_client.h"

#include "backend/service_caps.h"

namespace {

using ServiceInfoTest = ServiceTest;

// Asks a service for its description without a session token and compares the answer with the
// address and ports the test knows. The first test then uses that answer: the client's parser
// reads the same body, and a chat socket connects to the address it names and joins a space there.
// The public-host test starts services of its own, because the host name is a start argument and
// the fixture's service is already running when a test body begins.
TEST_F(ServiceInfoTest, ListsItsExtensionsAndAddressesWithoutASession) {
    HttpAnswer answer = Http(service_, "GET", "/api/service");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType.rfind("application/json", 0), 0u);
    EXPECT_EQ(JsonAt(answer.body, "name"), "velto-server");
    // The position is checked along with the name, so a feature added to the service has to go
    // behind these eight.
    EXPECT_EQ(JsonAt(answer.body, "features.0"), "voice-tickets");
    EXPECT_EQ(JsonAt(answer.body, "features.1"), "logout");
    EXPECT_EQ(JsonAt(answer.body, "features.2"), "voice-nodes");
    EXPECT_EQ(JsonAt(answer.body, "features.3"), "call-state");
    EXPECT_EQ(JsonAt(answer.body, "features.4"), "opus");
    EXPECT_EQ(JsonAt(answer.body, "features.5"), "long-messages");
    EXPECT_EQ(JsonAt(answer.body, "features.6"), "chat-resume");
    EXPECT_EQ(JsonAt(answer.body, "features.7"), "voice-crypto");
    // This is the /ws path on the HTTP port, not the separate WebSocket port that WsUrl gives.
    const std::string chatUrl = "ws://" + service_.address + ":" + std::to_string(service_.httpPort) + "/ws";
    EXPECT_EQ(JsonAt(answer.body, "chatUrl"), chatUrl);
    EXPECT_EQ(JsonAt(answer.body, "voiceAddress"), service_.address + ":" + std::to_string(service_.voicePort));
    EXPECT_LT(answer.body.size(), 512u);

    // The client reads it as it stands.
    ServiceCaps caps;
    ASSERT_TRUE(service_caps_parse(answer.body.c_str(), &caps));
    // Compares the whole set of bits: a name the parser misses fails here, and so does a bit
    // nobody expected.
    EXPECT_EQ(caps.features, SERVICE_FEATURE_VOICE_TICKETS | SERVICE_FEATURE_LOGOUT | SERVICE_FEATURE_VOICE_NODES |
                                 SERVICE_FEATURE_CALL_STATE | SERVICE_FEATURE_OPUS |
                                 SERVICE_FEATURE_LONG_MESSAGES | SERVICE_FEATURE_CHAT_RESUME | SERVICE_FEATURE_VOICE_CRYPTO);
    EXPECT_EQ(caps.chat_url, chatUrl);

    // The chat it names takes a session.
    TestUser ana = SignUp(service_, "ana@example.com");
    std::string spaceId = CreateSpace(service_, ana, "Listed");
    WsClient chat;
    ASSERT_TRUE(chat.Connect(chatUrl));
    EXPECT_TRUE(chat.AuthAndJoin(ana.token, spaceId));
}

TEST(ServiceInfoPublicHost, NamesTheAddressesUnderThePublicHost) {
    LocalService service;
    LocalServiceOptions options;
    options.extraArgs = {"--public-host", "velto.lan"};
    ASSERT_TRUE(LocalService_Start(&service, options));
    HttpAnswer answer = Http(service, "GET", "/api/service");
    // Both addresses are compared as text and never connected to, so the name does not have to
    // resolve.
    EXPECT_EQ(JsonAt(answer.body, "chatUrl"), "ws://velto.lan:8080/ws");
    EXPECT_EQ(JsonAt(answer.body, "voiceAddress"), "velto.lan:3602");
    LocalService_Stop(&service);

    // In turn: a space, a leading hyphen, an empty part between dots, and a URL in place of a
    // host. The log has to give the reason, so a start that fails for another cause does not pass.
    for (const char* bad : {"velto lan", "-velto", "a..b", "http://velto.lan"}) {
        SCOPED_TRACE(bad);
        options.extraArgs = {"--public-host", bad};
        LocalService refused;
        EXPECT_FALSE(LocalService_Start(&refused, options));
        EXPECT_NE(LocalService_ReadLog(refused).find("not a host name or address"), std::string::npos);
    }
}

TEST_F(ServiceInfoTest, OtherMethodsAndPathsAreRefused) {
    EXPECT_EQ(Http(service_, "POST", "/api/service", "{}").status, 405);
    EXPECT_EQ(Http(service_, "DELETE", "/api/service").status, 405);
    // The route matches the whole path and not its beginning, so a longer path is unknown: 404,
    // where a wrong method on the right path gives 405.
    EXPECT_EQ(Http(service_, "GET", "/api/service/x").status, 404);
}

}  // namespace
