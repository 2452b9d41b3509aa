// Who gets into the voice server of a real velto-server, started on its own
// loopback address, seen from other loopback addresses over plain UDP: one
// address cannot fill the server, session ids are random and unknown to the
// room, and a forger of source addresses neither takes over a session nor
// turns the server into an amplifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "local_service.h"
#include "service_client.h"
#include "voice/packet.h"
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

TEST_F(VoiceServiceAdmissionTest, AForgedConnectFromAMemberSocketLeavesItsSessionAlone) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    // The service takes a connect from a session's socket for a retry for 5 s.
    CheckForgedConnectLeavesTheSessionOfItsSocketAlone(Endpoint(), raw, "127.0.6.5", 5000);
    close(raw);
}

TEST_F(VoiceServiceAdmissionTest, SilentConnectsFromAnAddressDoNotShutItOut) {
    CheckSilentConnectsFromAnAddressDoNotShutItOut(Endpoint(), "127.0.6.6");
}

TEST_F(VoiceServiceAdmissionTest, ForgedConnectsCannotFillTheServer) {
    int raw = OpenForgingSocket();
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    CheckForgedConnectsCannotFillTheServer(Endpoint(), raw, "127.0.9.");
    close(raw);
}

/* --- Names under a ticket --- */

// Tickets required, as velto-server runs by default.
class VoiceServiceTicketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LocalService_Start(&service_)); }
    void TearDown() override { LocalService_Stop(&service_); }
    std::string Ticket(const TestUser& user, const std::string& spaceId, const std::string& roomId) {
        HttpAnswer issued = Http(service_, "POST", "/api/spaces/" + spaceId + "/rooms/" + roomId + "/voice-ticket",
                                 "{\"sessionToken\":\"" + user.token + "\"}");
        EXPECT_EQ(issued.status, 201) << issued.body;
        return JsonAt(issued.body, "ticket");
    }
    // The answer to a join under the ticket: the join answer or an error.
    static std::optional<VoiceDatagram> JoinAs(VoiceTestClient* client, const std::string& roomId,
                                               const std::string& name, const std::string& ticket) {
        client->SendText(MSG_JOIN_ROOM,
                         "{\"roomId\":\"" + roomId + "\",\"username\":\"" + name + "\",\"ticket\":\"" + ticket + "\"}");
        for (;;) {
            auto answer = client->Receive(1000);
            if (!answer || answer->type == MSG_JOIN_ROOM || answer->type == MSG_ERROR) return answer;
        }
    }
    VoiceServerEndpoint Endpoint() const { return {service_.address, service_.voicePort}; }
    LocalService service_;
};

TEST_F(VoiceServiceTicketTest, NobodySpeaksUnderAnotherMembersName) {
    TestUser demo = SignUp(service_, "demo@example.com");
    TestUser maria = SignUp(service_, "maria@example.com");
    const std::string spaceId = CreateSpace(service_, demo, "Lounge");
    JoinByCode(service_, maria, InviteCodeOf(service_, demo, spaceId));
    const std::string roomId = JsonAt(HttpGet(service_, "/api/spaces/" + spaceId + "/rooms", maria.token).body, "0.id");
    ASSERT_FALSE(roomId.empty());

    auto mariaVoice = ConnectedVoiceClient(Endpoint(), "127.0.6.7");
    const std::string mariaTicket = Ticket(maria, spaceId, roomId);
    struct Case {
        const char* name;
        const char* error;  // null: joined under that name
    } cases[] = {
        {"demo", "This name belongs to another member of the space"},
        {"Demo", "This name belongs to another member of the space"},
        {"maria", nullptr},
        {"Mari", nullptr},  // a display name of her own
    };
    for (const Case& c : cases) {
        auto answer = JoinAs(mariaVoice.get(), roomId, c.name, mariaTicket);
        ASSERT_TRUE(answer) << c.name;
        if (c.error) {
            EXPECT_EQ(answer->type, MSG_ERROR) << c.name;
            EXPECT_EQ(answer->Text(), c.error) << c.name;
        } else {
            EXPECT_EQ(answer->type, MSG_JOIN_ROOM) << c.name << ": " << answer->Text();
        }
    }

    // demo may not take the name maria uses in the room, and joins under his own.
    auto demoVoice = ConnectedVoiceClient(Endpoint(), "127.0.6.8");
    const std::string demoTicket = Ticket(demo, spaceId, roomId);
    auto taken = JoinAs(demoVoice.get(), roomId, "mari", demoTicket);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Text(), "Someone else in this voice room already uses this name");
    auto joined = JoinAs(demoVoice.get(), roomId, "demo", demoTicket);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->type, MSG_JOIN_ROOM) << joined->Text();
    auto peers = ClientExistingPeers(joined->Text());
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ(peers->at(0).second, "Mari");
    EXPECT_EQ(LocalService_ReadLog(service_).find(" as demo\n"), LocalService_ReadLog(service_).rfind(" as demo\n"))
        << "one join as demo";
}

}  // namespace
