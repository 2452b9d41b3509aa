// Who gets into the voice server: random session and peer ids that a forger
// cannot guess, a few sessions per client address, and joins that need a
// voice ticket for their room when tickets are required.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "server/voice/voice_server.h"
#include "server/voice/voice_tickets.h"
#include "voice/packet.h"
#include "voice_test_client.h"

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
        auto client = std::make_unique<VoiceTestClient>(port, source);
        EXPECT_TRUE(client->Connect()) << source;
        return client;
    }
    int port = 0;
};

bool IsHex16(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

TEST_F(VoiceAdmissionTest, SessionAndPeerIdsAreRandomAndUnrelated) {
    std::vector<std::unique_ptr<VoiceTestClient>> clients;
    std::set<uint64_t> sessionIds;
    std::set<std::string> peerIds;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(Connected());
        sessionIds.insert(clients.back()->SessionId());
        peerIds.insert(clients.back()->PeerId());
        clients.back()->Join("lobby", "user" + std::to_string(i));
        ASSERT_TRUE(clients.back()->ReceiveType(MSG_JOIN_ROOM, kWaitMs));
    }
    EXPECT_EQ(sessionIds.size(), 12u);
    EXPECT_EQ(peerIds.size(), 12u);
    // Sequential ids would sit in a narrow band; random 64-bit ones spread over it.
    EXPECT_GT(*sessionIds.rbegin() - *sessionIds.begin(), uint64_t{1} << 40);
    // What the room hears of its members says nothing about their sessions.
    VoiceTestClient late(port);
    ASSERT_TRUE(late.Connect());
    late.Join("lobby", "late");
    auto answer = late.ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(answer);
    auto peers = ClientExistingPeers(answer->Text());
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 12u);
    for (const auto& [peerId, name] : *peers) {
        EXPECT_TRUE(IsHex16(peerId)) << peerId;
        EXPECT_TRUE(peerIds.count(peerId)) << peerId;
    }
    for (uint64_t id : sessionIds) {
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
        EXPECT_EQ(answer->Text().find(std::to_string(id)), std::string::npos);
        EXPECT_EQ(answer->Text().find(hex), std::string::npos);
    }
}

TEST_F(VoiceAdmissionTest, OneAddressHoldsOnlyAFewSessions) {
    std::vector<std::unique_ptr<VoiceTestClient>> held;
    for (int i = 0; i < 16; ++i) held.push_back(Connected("127.0.0.9"));
    VoiceTestClient refused(port, "127.0.0.9");
    refused.Send(MSG_CONNECT);
    auto answer = refused.Receive(kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, MSG_ERROR);
    EXPECT_EQ(answer->Text(), "Too many voice sessions from this address");
    EXPECT_TRUE(Connected("127.0.0.10")->SessionId() != 0) << "another address gets in";
    held.front()->Send(MSG_DISCONNECT);
    bool connected = false;
    for (int i = 0; i < 20 && !connected; ++i) connected = refused.Connect(100);
    EXPECT_TRUE(connected) << "a freed place can be taken again";
}

TEST_F(VoiceAdmissionTest, JoinNeedsAValidTicketForItsRoom) {
    VoiceTickets_SetRequired(true);
    VoiceTickets_Add("ticket-lobby", "lobby", "usr_1");
    VoiceTickets_Add("ticket-other", "other", "usr_1");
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

// A UDP datagram with a forged source, through a raw socket.
bool SendForged(int raw, const sockaddr_in& from, const sockaddr_in& to, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip->saddr = from.sin_addr.s_addr;
    ip->daddr = to.sin_addr.s_addr;
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = from.sin_port;
    udp->dest = to.sin_port;
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + sizeof(iphdr) + sizeof(udphdr));
    return sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
}

std::vector<uint8_t> Datagram(uint8_t type, uint64_t sessionId, const std::string& text = "") {
    std::vector<uint8_t> bytes(kUdpHeaderSize + text.size());
    WriteUdpHeader(bytes.data(), type, sessionId, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + kUdpHeaderSize);
    return bytes;
}

TEST_F(VoiceAdmissionTest, AForgedSourceCanNeitherTakeOverASessionNorAmplify) {
    int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0) GTEST_SKIP() << "forging a source address needs a raw socket (root)";
    // The victim's socket only listens; everything the server sends it is counted.
    VoiceTestClient victim(port, "127.0.0.77");
    sockaddr_in victimAddress{};
    socklen_t length = sizeof victimAddress;
    getsockname(victim.Fd(), reinterpret_cast<sockaddr*>(&victimAddress), &length);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    auto ana = Connected();
    auto bob = Connected();
    for (VoiceTestClient* member : {ana.get(), bob.get()}) {
        member->Join("lobby", member == ana.get() ? "ana" : "bob");
        ASSERT_TRUE(member->ReceiveType(MSG_JOIN_ROOM, kWaitMs));
    }
    std::atomic<bool> talking{true};
    std::thread talk([&] {
        while (talking) {
            ana->SendAudio(1000);
            bob->SendAudio(-1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // The forger makes the server open a session for the victim's address,
    // then joins it to the room under every session id it can think of.
    size_t forgedBytes = 0;
    std::vector<uint8_t> connect = Datagram(MSG_CONNECT, 0);
    ASSERT_TRUE(SendForged(raw, victimAddress, server, connect));
    forgedBytes += connect.size();
    std::vector<uint64_t> guesses;
    for (uint64_t id = 1; id <= 200; ++id) guesses.push_back(id);
    guesses.push_back(ana->SessionId() + 1);
    guesses.push_back(bob->SessionId() + 1);
    for (uint64_t guess : guesses) {
        std::vector<uint8_t> join = Datagram(MSG_JOIN_ROOM, guess, "{\"roomId\":\"lobby\",\"username\":\"eve\"}");
        SendForged(raw, victimAddress, server, join);
        forgedBytes += join.size();
    }
    std::vector<VoiceDatagram> toVictim = victim.Drain(500);
    talking = false;
    talk.join();
    close(raw);

    size_t victimBytes = 0;
    for (const VoiceDatagram& datagram : toVictim) {
        victimBytes += kUdpHeaderSize + datagram.payload.size();
        EXPECT_EQ(datagram.type, MSG_CONNECT_ACK) << "the victim gets its unasked-for acknowledgement, nothing more";
    }
    EXPECT_LE(toVictim.size(), 1u);
    EXPECT_LE(victimBytes, forgedBytes) << "no amplification";
    for (VoiceTestClient* member : {ana.get(), bob.get()}) {
        for (const VoiceDatagram& datagram : member->Drain(100))
            EXPECT_EQ(datagram.Text().find("\"eve\""), std::string::npos) << "the forger joined: " << datagram.Text();
    }
}

}  // namespace
