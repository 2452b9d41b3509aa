// Who gets into the voice server of a real velto-server, started on its own
// loopback address, seen from other loopback addresses over plain UDP: one
// address cannot fill the server, session ids are random and unknown to the
// room, and a forger of source addresses neither takes over a session nor
// turns the server into an amplifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "local_service.h"
#include "voice_admission_checks.h"

namespace {

class VoiceServiceAdmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Open joins: a forger would need no ticket either, had it a session.
        LocalServiceOptions options;
        options.voiceOpen = true;
        ASSERT_TRUE(LocalService_Start(&service_, options));
    }
    void TearDown() override { LocalService_Stop(&service_); }
    VoiceServerEndpoint Endpoint() const { return {service_.address, service_.voicePort}; }
    LocalService service_;
};

TEST_F(VoiceServiceAdmissionTest, SessionAndPeerIdsAreRandomAndUnrelated) {
    CheckSessionAndPeerIdsAreRandomAndUnrelated(Endpoint(), "127.0.6.1");
}

TEST_F(VoiceServiceAdmissionTest, OneAddressHoldsOnlyAFewSessions) {
    CheckOneAddressHoldsOnlyAFewSessions(Endpoint(), "127.0.6.2", "127.0.6.3");
}

TEST_F(VoiceServiceAdmissionTest, AForgedSourceCanNeitherTakeOverASessionNorAmplify) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    CheckForgedSourceCanNeitherTakeOverNorAmplify(Endpoint(), raw, "127.0.6.4", "127.0.6.77");
    close(raw);
    // Nor did the service take the forger's joins for a moment.
    EXPECT_EQ(LocalService_ReadLog(service_).find(" as eve"), std::string::npos);
}

}  // namespace
