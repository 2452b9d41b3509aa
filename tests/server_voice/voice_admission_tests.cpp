// Who gets into the voice server: random session and peer ids that a forger
// cannot guess, a few sessions per client address, and joins that need a
// voice ticket for their room when tickets are required.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "server/voice/voice_server.h"
#include "server/voice/voice_tickets.h"
#include "voice/packet.h"
#include "voice_admission_checks.h"

namespace {

constexpr int kWaitMs = 1000;

class VoiceAdmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        VoiceTickets_Clear();
        ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
        port = VoiceServer_GetPort();
    }
    void TearDown() override {
        VoiceServer_Stop();
        VoiceTickets_SetRequired(false);
        VoiceTickets_Clear();
    }
    std::unique_ptr<VoiceTestClient> Connected(const std::string& source = "127.0.0.1") {
        return ConnectedVoiceClient(Endpoint(), source);
    }
    VoiceServerEndpoint Endpoint() const { return {"127.0.0.1", port}; }
    int port = 0;
};

TEST_F(VoiceAdmissionTest, SessionAndPeerIdsAreRandomAndUnrelated) {
    CheckSessionAndPeerIdsAreRandomAndUnrelated(Endpoint(), "127.0.0.1");
}

TEST_F(VoiceAdmissionTest, OneAddressHoldsOnlyAFewSessions) {
    CheckOneAddressHoldsOnlyAFewSessions(Endpoint(), "127.0.0.9", "127.0.0.10");
}

TEST_F(VoiceAdmissionTest, JoinNeedsAValidTicketForItsRoom) {
    VoiceTickets_SetRequired(true);
    const VoiceTicketHolder ana{"usr_1", "ana", {}};
    // Both tickets name the same holder, so ticket-other can only be refused for its room.
    VoiceTickets_Add("ticket-lobby", "lobby", ana);
    VoiceTickets_Add("ticket-other", "other", ana);
    auto member = Connected();
    struct Case {
        std::string ticketMember;  // "" for none
        const char* error;         // null: joined
    } cases[] = {
        {"", "This voice room needs a voice ticket"},
        {",\"ticket\":\"forged\"", "The voice ticket is not valid or has expired"},
        {",\"ticket\":\"ticket-other\"", "The voice ticket is for another room"},
        {",\"ticket\":\"ticket-lobby\"", nullptr},
        {",\"ticket\":\"ticket-lobby\"", nullptr},  // the same client sending its join again
    };
    // One client sends every case in order: the refusals must leave it able to join, and the last
    // case comes when it is already a member.
    for (const Case& c : cases) {
        member->SendText(MSG_JOIN_ROOM, "{\"roomId\":\"lobby\",\"username\":\"ana\"" + c.ticketMember + "}");
        auto answer = member->Receive(kWaitMs);
        ASSERT_TRUE(answer) << c.ticketMember;
        if (c.error) {
            EXPECT_EQ(answer->type, MSG_ERROR) << c.ticketMember;
            EXPECT_EQ(answer->Text(), c.error);
        } else {
            EXPECT_EQ(answer->type, MSG_JOIN_ROOM) << c.ticketMember;
        }
    }
    // Nobody else can use a ticket once it was used.
    auto other = Connected("127.0.0.11");
    other->SendText(MSG_JOIN_ROOM, "{\"roomId\":\"lobby\",\"username\":\"eve\",\"ticket\":\"ticket-lobby\"}");
    auto refused = other->ReceiveType(MSG_ERROR, kWaitMs);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Text(), "The voice ticket was used by another connection");
}

TEST_F(VoiceAdmissionTest, AForgedSourceCanNeitherTakeOverASessionNorAmplify) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    CheckForgedSourceCanNeitherTakeOverNorAmplify(Endpoint(), raw, "127.0.0.1", "127.0.0.77");
    close(raw);
}

TEST_F(VoiceAdmissionTest, AForgedConnectFromAMemberSocketLeavesItsSessionAlone) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    // The check has to outlast the retry window, so the window is cut to 200 ms; the same number
    // goes to the check as its retryWindowMs.
    VoiceServer_SetConnectRetryWindowMs(200);
    CheckForgedConnectLeavesTheSessionOfItsSocketAlone(Endpoint(), raw, "127.0.0.12", 200);
    // TearDown does not touch the window, so it is set here. A fatal assertion inside the check
    // returns only from the check, so this line and the close still run.
    VoiceServer_SetConnectRetryWindowMs(5000);
    close(raw);
}

TEST_F(VoiceAdmissionTest, SilentConnectsFromAnAddressDoNotShutItOut) {
    CheckSilentConnectsFromAnAddressDoNotShutItOut(Endpoint(), "127.0.0.13");
}

TEST_F(VoiceAdmissionTest, ForgedConnectsCannotFillTheServer) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    CheckForgedConnectsCannotFillTheServer(Endpoint(), raw, "127.0.8.");
    close(raw);
    // Read here because TearDown stops the server. Of the 1,024 forged connects at most 256, a
    // quarter, may be held at once.
    VoiceServerStats stats;
    ASSERT_TRUE(VoiceServer_GetStats(&stats));
    EXPECT_LE(stats.unconfirmedSessions, 256u) << "the table of unconfirmed sessions is bounded";
    EXPECT_EQ(stats.sessions, 1u) << "only the one that confirmed counts";
}

}  // namespace
