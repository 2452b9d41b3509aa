// A sealed call: the client's voice session against the local service's
// voice server, both in this process, the client through a relay that keeps
// what a listener on the path would see; a second participant seals by
// hand. What the relay saw holds none of the audio's bytes and no name; a
// tampered, replayed or cut datagram is dropped (and counted) on either side
// and the call goes on; without a key the session stays plain. Audio is sent
// from a thread of its own, as the capture thread does, while the network
// thread opens what comes in.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/voice/voice_keys.h"
#include "server/voice/voice_server.h"
#include "tests/voice/voice_server_fixture.h"
#include "tests/voice/voice_test_support.h"
#include "udp_relay.h"
#include "voice/network.h"
#include "voice/packet.h"
#include "voice/voice_seal.h"

namespace {

constexpr char kAnaName[] = "ana-wire-name";
constexpr char kBeaName[] = "bea-wire-name";
constexpr int kFrameBytes = 1920;

// A frame no silence or mix would make by chance: a ramp of distinct samples.
std::vector<uint8_t> MarkedFrame(uint8_t seed) {
    std::vector<uint8_t> frame(kFrameBytes);
    for (int i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
    return frame;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}
bool Holds(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The second participant, sealing by hand with a key of its own.
struct SealedHand {
    ScriptedPeer socket;
    sockaddr_in server{};
    VoiceKey key;
    VoiceSessionSeal seal;
    uint64_t sessionId = 0;
    uint32_t sequence = 0;

    SealedHand(int port, const VoiceKey& sessionKey)
        : key(sessionKey), seal(sessionKey, VoiceDirection::ToServer) {
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    void Send(uint8_t type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> packet(kUdpHeaderSize + payload.size() + kVoiceSealTagBytes);
        WriteUdpHeader(packet.data(), type, sessionId, sequence++);
        std::copy(payload.begin(), payload.end(), packet.begin() + kUdpHeaderSize);
        int length = kUdpHeaderSize + static_cast<int>(payload.size());
        if (type != MSG_CONNECT) length = seal.Seal(packet.data(), length, packet.data(), static_cast<int>(packet.size()));
        socket.SendRawTo(server, packet.data(), static_cast<size_t>(length));
    }
    void SendText(uint8_t type, const std::string& text) { Send(type, std::vector<uint8_t>(text.begin(), text.end())); }
    // The next datagram of this type that opens.
    bool ReceiveType(uint8_t type, Datagram* out, int timeoutMs = 2000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            Datagram raw;
            if (!socket.Receive(&raw, 100)) continue;
            std::vector<uint8_t> bytes(kUdpHeaderSize);
            WriteUdpHeader(bytes.data(), raw.type, raw.sessionId, raw.sequence);
            bytes.insert(bytes.end(), raw.payload.begin(), raw.payload.end());
            const int opened = seal.Open(bytes.data(), static_cast<int>(bytes.size()));
            if (opened < 0 || raw.type != type) continue;
            *out = raw;
            out->payload.assign(bytes.begin() + kUdpHeaderSize, bytes.begin() + opened);
            return true;
        }
        return false;
    }
    bool Connect() {
        Send(MSG_CONNECT, std::vector<uint8_t>(seal.KeyId(), seal.KeyId() + kVoiceKeyIdBytes));
        Datagram ack;
        if (!ReceiveType(MSG_CONNECT_ACK, &ack)) return false;
        sessionId = ack.sessionId;
        return true;
    }
};

VoiceKey IssuedKey() {
    VoiceKey key;
    VoiceSeal_NewKey(&key);
    VoiceKeys_Add(key);
    return key;
}

class SealedCall : public VoiceServerSessionTest {
protected:
    void SetUp() override {
        VoiceServerSessionTest::SetUp();
        if (HasFatalFailure()) return;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay = std::make_unique<UdpRelay>(server);
        std::string error;
        ASSERT_TRUE(relay->Start(&error)) << error;
    }
    void TearDown() override {
        Network_Disconnect();
        if (relay) relay->Stop();
        VoiceKeys_Clear();
        VoiceServerSessionTest::TearDown();
    }

    // Ana (this process's session) and bea in room r1, each knowing of the other.
    void JoinBoth(bool anaSealed) {
        if (anaSealed) {
            const VoiceKey key = IssuedKey();
            VoiceSeal_OfferNextSessionKey(&key);
        }
        ASSERT_TRUE(Network_Connect(relay->Url().c_str()));
        ASSERT_TRUE(Network_SendMessage(MSGKIND_JOIN, (std::string("{\"roomId\":\"r1\",\"username\":\"") + kAnaName +
                                                       "\",\"ticket\":\"ticket-on-the-wire\"}")
                                                          .c_str()));
        ASSERT_TRUE(g_recorder.WaitUntil([] { return !g_recorder.messages.empty(); })) << "no join answer";
        bea = std::make_unique<SealedHand>(port, IssuedKey());
        ASSERT_TRUE(bea->Connect());
        bea->SendText(MSG_JOIN_ROOM, std::string("{\"roomId\":\"r1\",\"username\":\"") + kBeaName + "\"}");
        Datagram answer;
        ASSERT_TRUE(bea->ReceiveType(MSG_JOIN_ROOM, &answer));
        ASSERT_TRUE(g_recorder.WaitUntil([] {
            for (const RecordedMessage& m : g_recorder.messages) {
                if (m.text.find(kBeaName) != std::string::npos) return true;
            }
            return false;
        })) << "ana was not told of bea";
    }
    // Bea talks for a while; true when ana's session released audio meanwhile.
    bool AnaHearsBea(int frames) {
        const size_t before = [] {
            std::lock_guard<std::mutex> lock(g_recorder.mutex);
            return g_recorder.audio.size();
        }();
        std::vector<uint8_t> payload(4, 0);
        const std::vector<uint8_t> frame = MarkedFrame(3);
        payload.insert(payload.end(), frame.begin(), frame.end());
        for (int i = 0; i < frames; ++i) {
            bea->Send(MSG_AUDIO, payload);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return g_recorder.WaitUntil([before] { return g_recorder.audio.size() > before; });
    }
    // Ana talks from a thread of her own, as the capture thread does; true when bea heard her.
    bool BeaHearsAna(int frames) {
        std::atomic<bool> sent{true};
        std::thread capture([&] {
            const std::vector<uint8_t> frame = MarkedFrame(11);
            for (int i = 0; i < frames; ++i) {
                sent = Network_SendAudio(frame.data(), kFrameBytes) && sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        Datagram mixed;
        const bool heard = bea->ReceiveType(MSG_AUDIO, &mixed, 3000);
        capture.join();
        return heard && sent;
    }
    static uint64_t ServerUnopened() {
        VoiceServerStats stats;
        EXPECT_TRUE(VoiceServer_GetStats(&stats));
        return stats.datagramsUnopened;
    }

    std::unique_ptr<UdpRelay> relay;
    std::unique_ptr<SealedHand> bea;
};

TEST_F(SealedCall, TheWireHoldsNoAudioNoNameAndNoTicket) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth(true));
    NetworkSealStats stats;
    ASSERT_TRUE(Network_GetSealStats(&stats));
    ASSERT_TRUE(AnaHearsBea(30));
    ASSERT_TRUE(BeaHearsAna(30));
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_FALSE(g_recorder.audio.empty());
    }

    const std::vector<RelayedDatagram> wire = relay->Captured();
    size_t toClient = 0, toServer = 0;
    const std::vector<uint8_t> beaFrame = MarkedFrame(3), anaFrame = MarkedFrame(11);
    const std::vector<uint8_t> beaAudio(beaFrame.begin(), beaFrame.begin() + 32);
    const std::vector<uint8_t> anaAudio(anaFrame.begin(), anaFrame.begin() + 32);
    for (const RelayedDatagram& datagram : wire) {
        (datagram.toClient ? toClient : toServer)++;
        for (const char* text : {kAnaName, kBeaName, "ticket-on-the-wire", "roomId", "existingPeers"}) {
            EXPECT_FALSE(Holds(datagram.bytes, text)) << text;
        }
        EXPECT_FALSE(Holds(datagram.bytes, beaAudio));
        EXPECT_FALSE(Holds(datagram.bytes, anaAudio));
        // Everything but the connect carries a tag; the connect carries the key's id only.
        const bool connect = !datagram.toClient && datagram.bytes[0] == MSG_CONNECT;
        if (connect) {
            EXPECT_EQ(datagram.bytes.size(), static_cast<size_t>(kUdpHeaderSize + kVoiceKeyIdBytes));
        } else {
            EXPECT_GE(datagram.bytes.size(), static_cast<size_t>(kUdpHeaderSize + kVoiceSealTagBytes));
        }
    }
    EXPECT_GT(toClient, 30u);
    EXPECT_GT(toServer, 30u);
    ASSERT_TRUE(Network_GetSealStats(&stats));
    EXPECT_EQ(stats.unopened, 0u);
    EXPECT_EQ(stats.replayed, 0u);
    EXPECT_EQ(ServerUnopened(), 0u);
}

TEST_F(SealedCall, TamperedReplayedAndCutDatagramsAreDroppedAndTheCallGoesOn) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth(true));
    ASSERT_TRUE(AnaHearsBea(20));
    ASSERT_TRUE(BeaHearsAna(20));
    const std::vector<RelayedDatagram> seen = relay->Captured();
    std::vector<uint8_t> fromServer, fromClient;
    for (const RelayedDatagram& datagram : seen) {
        if (datagram.toClient && datagram.bytes[0] == MSG_AUDIO) fromServer = datagram.bytes;
        if (!datagram.toClient && datagram.bytes[0] == MSG_AUDIO) fromClient = datagram.bytes;
    }
    ASSERT_FALSE(fromServer.empty());
    ASSERT_FALSE(fromClient.empty());

    // Each way: a replay, a changed payload byte, a changed header (another
    // type), a cut copy. Those with a sequence number the window has seen
    // count as replays, the others as not opened.
    for (bool toClient : {true, false}) {
        const std::vector<uint8_t>& original = toClient ? fromServer : fromClient;
        std::vector<uint8_t> payload = original, header = original, cut = original;
        payload[kUdpHeaderSize + 10] ^= 0x40;
        payload[12] ^= 0x7F;  // a sequence number not seen yet, so the window lets it to the check
        header[0] = MSG_PEER_LEFT;
        header[12] ^= 0x3F;
        cut.resize(cut.size() - 5);
        cut[12] ^= 0x1F;
        for (const std::vector<uint8_t>& datagram : {original, payload, header, cut}) {
            ASSERT_TRUE(relay->Inject(toClient, datagram));
        }
    }
    NetworkSealStats stats;
    EXPECT_TRUE(WaitFor(
        [&] { return Network_GetSealStats(&stats) && stats.unopened + stats.replayed >= 4 && stats.replayed >= 1; },
        3000))
        << stats.unopened << " " << stats.replayed;
    EXPECT_TRUE(WaitFor([] { return ServerUnopened() >= 4; }, 3000)) << ServerUnopened();
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        for (const RecordedMessage& m : g_recorder.messages) EXPECT_NE(m.kind, MSGKIND_LEAVE) << m.text;
    }

    // The call goes on both ways.
    EXPECT_TRUE(AnaHearsBea(20));
    EXPECT_TRUE(BeaHearsAna(20));
}

TEST_F(SealedCall, WithoutAKeyTheSessionStaysPlain) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth(false));
    NetworkSealStats stats;
    EXPECT_FALSE(Network_GetSealStats(&stats));
    ASSERT_TRUE(AnaHearsBea(20));
    bool joinSeen = false;
    for (const RelayedDatagram& datagram : relay->Captured()) {
        if (!datagram.toClient && datagram.bytes[0] == MSG_CONNECT) {
            EXPECT_EQ(datagram.bytes.size(), static_cast<size_t>(kUdpHeaderSize)) << "a plain connect names no key";
        }
        joinSeen = joinSeen || (!datagram.toClient && Holds(datagram.bytes, kAnaName));
    }
    EXPECT_TRUE(joinSeen) << "the Parts' plain join";
}

TEST_F(SealedCall, AConnectWithAKeyTheServerDoesNotKnowIsRefused) {
    VoiceKey unknown;
    VoiceSeal_NewKey(&unknown);
    VoiceSeal_OfferNextSessionKey(&unknown);
    EXPECT_FALSE(Network_Connect(relay->Url().c_str()));
    EXPECT_NE(ReadDebugLog().find("Expected CONNECT_ACK, got type 14"), std::string::npos);
}

}  // namespace
