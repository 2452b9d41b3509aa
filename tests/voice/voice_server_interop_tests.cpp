// The client's voice session against the local service's voice server, both
// in this process on 127.0.0.1; a second participant is a plain UDP socket
// speaking the protocol by hand.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/voice/voice_server.h"
#include "tests/voice/voice_server_fixture.h"
#include "tests/voice/voice_test_support.h"
#include "udp_impairment_proxy.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"

namespace {

// Ten microseconds per tick, for the heartbeat part only: loopback round
// trips become measurable and a heartbeat goes out every 10 ms.
uint32_t FastTick() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 10);
}

// A second participant driven by hand.
struct HandClient {
    ScriptedPeer socket;
    sockaddr_in server{};
    uint64_t sessionId = 0;
    uint32_t sequence = 0;

    explicit HandClient(int port) {
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    void Send(uint8_t type, const std::string& payload = "") {
        std::vector<uint8_t> packet(kUdpHeaderSize + payload.size());
        WriteUdpHeader(packet.data(), type, sessionId, sequence++);
        std::copy(payload.begin(), payload.end(), packet.begin() + kUdpHeaderSize);
        socket.SendRawTo(server, packet.data(), packet.size());
    }
    bool Connect() {
        Send(MSG_CONNECT);
        Datagram ack;
        if (!socket.ReceiveType(MSG_CONNECT_ACK, &ack)) return false;
        sessionId = ack.sessionId;
        return true;
    }
};

class VoiceServerInterop : public VoiceServerSessionTest {
protected:
    void SetUp() override {
        VoiceServerSessionTest::SetUp();
        Network_SetTickSourceForTest(FastTick);
    }
};

TEST_F(VoiceServerInterop, JoinHeartbeatsSecondParticipantSpeakingAudioAndLeave) {
    ASSERT_TRUE(Network_Connect(Url().c_str()));
    ASSERT_TRUE(Network_SendMessage(MSGKIND_JOIN, "{\"roomId\":\"r1\",\"username\":\"ana\"}"));
    ASSERT_TRUE(g_recorder.WaitUntil([] {
        return !g_recorder.messages.empty() &&
               g_recorder.messages[0].text.find("\"existingPeers\"") != std::string::npos;
    })) << "no join answer";
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_EQ(g_recorder.messages[0].kind, MSGKIND_JOIN);
    }

    // Heartbeats are answered: the round-trip estimate leaves its start value.
    EXPECT_TRUE(WaitFor([] { return g_smoothedRttMs.load() < 60; }, 3000)) << g_smoothedRttMs.load();
    // Real ticks from here on: the jitter buffer's delays are in milliseconds.
    Network_SetTickSourceForTest(nullptr);

    HandClient bea(port);
    ASSERT_TRUE(bea.Connect());
    bea.Send(MSG_JOIN_ROOM, "{\"roomId\":\"r1\",\"username\":\"bea\"}");
    ASSERT_TRUE(g_recorder.WaitUntil([] {
        for (const RecordedMessage& m : g_recorder.messages) {
            if (m.kind == MSGKIND_JOIN && m.text.find("\"bea\"") != std::string::npos) return true;
        }
        return false;
    })) << "no notice of the second participant";

    bea.Send(MSG_SPEAKING, std::string(1, '\x01'));
    ASSERT_TRUE(g_recorder.WaitUntil([] { return !g_recorder.speaking.empty(); })) << "no speaking notice";
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_FALSE(g_recorder.speaking[0].peerId.empty());
        EXPECT_TRUE(g_recorder.speaking[0].speaking);
    }

    // Bea's audio reaches us through the server's mix and our jitter buffer.
    std::string frame(4, '\0');
    frame += std::string(1920, '\x10');
    for (int i = 0; i < 20; ++i) {
        bea.Send(MSG_AUDIO, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(g_recorder.WaitUntil([] { return !g_recorder.audio.empty(); })) << "no audio released";
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_EQ(g_recorder.audio[0].size(), 1920u);
    }

    // Our own audio goes the other way.
    std::vector<uint8_t> ours(1920, 0x20);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Network_SendAudio(ours.data(), 1920));
    Datagram mixed;
    EXPECT_TRUE(bea.socket.ReceiveType(MSG_AUDIO, &mixed)) << "bea heard nothing";

    Network_Disconnect();
    Datagram left;
    ASSERT_TRUE(bea.socket.ReceiveType(MSG_PEER_LEFT, &left)) << "bea was not told that we left";
    EXPECT_NE(left.Text().find("ana"), std::string::npos) << left.Text();
    bea.Send(MSG_DISCONNECT);
}

// One lost datagram must not cost a call: through a link that loses 10 % of
// the datagrams each way, every call connects, its join is answered and the
// roster comes to show the other participant, whichever datagrams are lost.
TEST_F(VoiceServerInterop, EveryCallConnectsAndShowsTheOtherParticipantAtTenPercentLoss) {
    Network_SetTickSourceForTest(nullptr);
    HandClient bea(port);
    ASSERT_TRUE(bea.Connect());
    bea.Send(MSG_JOIN_ROOM, "{\"roomId\":\"r1\",\"username\":\"bea\"}");
    sockaddr_in server{};
    ASSERT_TRUE(ParseUdpUrl(Url(), &server));
    LinkImpairment lossy;
    lossy.lossRate = 0.10;
    uint64_t lost = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        UdpImpairmentProxy proxy(server, lossy, lossy, seed, 30);
        ASSERT_TRUE(proxy.Start());
        g_recorder.Clear();
        ASSERT_TRUE(Network_Connect(proxy.Url().c_str())) << "seed " << seed;
        ASSERT_TRUE(Network_SendMessage(MSGKIND_JOIN, "{\"roomId\":\"r1\",\"username\":\"ana\"}"));
        EXPECT_TRUE(g_recorder.WaitUntil(
            [] {
                for (const RecordedMessage& m : g_recorder.messages) {
                    if (m.kind == MSGKIND_JOIN && m.text.find("\"bea\"") != std::string::npos) return true;
                }
                return false;
            },
            5000))
            << "seed " << seed << ": the roster never showed bea";
        Network_Disconnect();
        ImpairmentStats stats = proxy.Stats();
        lost += stats.lost[0] + stats.lost[1];
    }
    EXPECT_GT(lost, 0u) << "the link lost nothing: the test proves nothing";
}

TEST_F(VoiceServerInterop, ServerShutdownEndsTheSessionFromItsSide) {
    ASSERT_TRUE(Network_Connect(Url().c_str()));
    VoiceServer_Stop();
    ASSERT_TRUE(g_recorder.WaitUntil([] { return g_recorder.disconnected == 1; })) << "no MSG_DISCONNECT seen";
    EXPECT_TRUE(Network_IsConnected());  // until the core closes it
    Network_Disconnect();
    EXPECT_EQ(g_recorder.disconnected, 2);
    EXPECT_FALSE(Network_IsConnected());
}

}  // namespace
