// Admission checks of the voice server (see voice_admission_checks.h).
#include "voice_admission_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "server/voice/voice_admission.h"
#include "voice/packet.h"

namespace {

constexpr int kWaitMs = 1000;
// The whole server holds this many sessions: one address must be refused long before.
constexpr size_t kWholeServerSessions = 1024;

bool IsHex16(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The forms a session id could take in a notice.
std::vector<std::string> SessionIdTexts(uint64_t id) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    return {std::to_string(id), hex};
}

sockaddr_in SocketAddressOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

sockaddr_in ServerAddressOf(const VoiceServerEndpoint& server) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    inet_pton(AF_INET, server.address.c_str(), &address.sin_addr);
    return address;
}

// A newcomer's connect and join to the lobby: the server's answer to the join, or nothing.
std::optional<VoiceDatagram> ConnectAndJoin(VoiceTestClient* newcomer, const std::string& name) {
    if (!newcomer->Connect()) return std::nullopt;
    newcomer->Join("lobby", name);
    return newcomer->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
}

std::string JoinText(const std::string& room, const std::string& username) {
    return "{\"roomId\":\"" + room + "\",\"username\":\"" + username + "\"}";
}

// Members that send a frame every 10 ms until stopped (also when a check
// returns early).
class Talkers {
public:
    explicit Talkers(std::vector<std::pair<VoiceTestClient*, int16_t>> talkers) : m_talkers(std::move(talkers)) {
        m_thread = std::thread([this] {
            while (m_talking) {
                for (auto& [client, value] : m_talkers) client->SendAudio(value);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Talkers() { Stop(); }
    void Stop() {
        m_talking = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::vector<std::pair<VoiceTestClient*, int16_t>> m_talkers;
    std::atomic<bool> m_talking{true};
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<VoiceTestClient> ConnectedVoiceClient(const VoiceServerEndpoint& server,
                                                      const std::string& sourceAddress) {
    auto client = std::make_unique<VoiceTestClient>(server.port, sourceAddress, server.address);
    EXPECT_TRUE(client->Connect()) << sourceAddress;
    return client;
}

/* --- Ids --- */

void CheckSessionAndPeerIdsAreRandomAndUnrelated(const VoiceServerEndpoint& server, const std::string& sourceAddress) {
    constexpr size_t kMembers = 12;
    std::vector<std::unique_ptr<VoiceTestClient>> members;
    std::vector<uint64_t> sessionIds;
    for (size_t i = 0; i < kMembers; ++i) {
        members.push_back(ConnectedVoiceClient(server, sourceAddress));
        ASSERT_NE(members.back()->SessionId(), 0u);
        sessionIds.push_back(members.back()->SessionId());
        members.back()->KeepRosterRepeats(true);
        members.back()->Join("lobby", "user" + std::to_string(i));
        ASSERT_TRUE(members.back()->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << i;
    }
    const std::set<uint64_t> distinctIds(sessionIds.begin(), sessionIds.end());
    EXPECT_EQ(distinctIds.size(), kMembers);
    // Sequential ids would sit in a narrow band; random 64-bit ones spread over it.
    EXPECT_GT(*distinctIds.rbegin() - *distinctIds.begin(), uint64_t{1} << 40);
    // A counter with a large stride spreads too, but its steps repeat.
    std::set<uint64_t> steps;
    for (size_t i = 1; i < kMembers; ++i) steps.insert(sessionIds[i] - sessionIds[i - 1]);
    EXPECT_EQ(steps.size(), kMembers - 1) << "session ids follow a stride";

    // What the room tells a newcomer of its members says nothing about their sessions.
    VoiceTestClient late(server.port, sourceAddress, server.address);
    auto answer = ConnectAndJoin(&late, "late");
    ASSERT_TRUE(answer);
    auto peers = ClientExistingPeers(answer->Text());
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), kMembers);
    std::map<std::string, std::string> peerIdOf;  // username -> peer id
    std::set<std::string> distinctPeerIds;
    for (const auto& [peerId, name] : *peers) {
        EXPECT_TRUE(IsHex16(peerId)) << peerId;
        peerIdOf[name] = peerId;
        distinctPeerIds.insert(peerId);
    }
    EXPECT_EQ(distinctPeerIds.size(), kMembers);
    for (size_t i = 0; i < kMembers; ++i) {
        const std::string name = "user" + std::to_string(i);
        ASSERT_TRUE(peerIdOf.count(name)) << name;
        for (const std::string& form : SessionIdTexts(sessionIds[i])) EXPECT_NE(peerIdOf[name], form) << name;
        // The server in this process also says which peer id it gave each session.
        if (!members[i]->PeerId().empty()) {
            EXPECT_EQ(members[i]->PeerId(), peerIdOf[name]) << name;
        }
    }

    // Everything the members were sent (joins, rosters and their repeats)
    // names the receiver's own session in its header and no session in its text.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the roster repeats go out
    std::string latePeerId;
    std::vector<std::string> texts = {answer->Text()};
    for (size_t i = 0; i < kMembers; ++i) {
        for (const VoiceDatagram& datagram : members[i]->Drain(50)) {
            EXPECT_EQ(datagram.sessionId, sessionIds[i]) << "member " << i << " learnt another session id";
            texts.push_back(datagram.Text());
            if (datagram.type != MSG_PEER_JOINED) continue;
            const std::string name = ClientExtractString(datagram.Text(), "username");
            const std::string peerId = ClientExtractString(datagram.Text(), "peerId");
            if (name == "late") {
                EXPECT_TRUE(latePeerId.empty() || latePeerId == peerId) << "one peer id for the newcomer everywhere";
                latePeerId = peerId;
            } else {
                EXPECT_EQ(peerId, peerIdOf[name]) << name << " has one peer id in every notice";
            }
        }
    }
    EXPECT_TRUE(IsHex16(latePeerId)) << latePeerId;
    EXPECT_EQ(distinctPeerIds.count(latePeerId), 0u);
    for (uint64_t id : sessionIds) {
        for (const std::string& form : SessionIdTexts(id)) {
            for (const std::string& text : texts) EXPECT_EQ(text.find(form), std::string::npos) << text;
        }
    }
}

/* --- Sessions per address --- */

void CheckOneAddressHoldsOnlyAFewSessions(const VoiceServerEndpoint& server, const std::string& crowdedAddress,
                                          const std::string& otherAddress) {
    std::vector<std::unique_ptr<VoiceTestClient>> held;
    std::unique_ptr<VoiceTestClient> refused;
    std::optional<VoiceDatagram> refusal;
    while (!refusal && held.size() <= kWholeServerSessions) {
        auto client = std::make_unique<VoiceTestClient>(server.port, crowdedAddress, server.address);
        ASSERT_GE(client->Fd(), 0) << "no socket after " << held.size() << " sessions";
        auto answer = client->ConnectAnswer(kWaitMs);
        ASSERT_TRUE(answer) << "no answer after " << held.size() << " sessions";
        if (answer->type == MSG_CONNECT_ACK) {
            ASSERT_TRUE(client->Confirm(kWaitMs)) << "session " << held.size();
            held.push_back(std::move(client));
        } else {
            refused = std::move(client);
            refusal = answer;
        }
    }
    ASSERT_TRUE(refusal) << "one address filled the whole server";
    EXPECT_EQ(held.size(), kMaxVoiceSessionsPerAddress);
    EXPECT_EQ(refusal->type, MSG_ERROR);
    EXPECT_EQ(refusal->Text(), "Too many voice sessions from this address");

    auto other = ConnectedVoiceClient(server, otherAddress);
    ASSERT_NE(other->SessionId(), 0u) << "another address gets in";
    other->Join("lobby", "other");
    EXPECT_TRUE(other->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << "and is served";

    held.front()->Send(MSG_DISCONNECT);
    bool connected = false;
    for (int i = 0; i < 20 && !connected; ++i) connected = refused->Connect(100);
    EXPECT_TRUE(connected) << "a freed place can be taken again";
}

/* --- Forged sources --- */

int OpenForgingSocket() { return socket(AF_INET, SOCK_RAW, IPPROTO_RAW); }

bool SendForged(int rawSocket, const sockaddr_in& from, const sockaddr_in& to, const std::vector<uint8_t>& payload) {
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
    return sendto(rawSocket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
}

std::vector<uint8_t> VoiceDatagramBytes(uint8_t type, uint64_t sessionId, const std::string& text) {
    std::vector<uint8_t> bytes(kUdpHeaderSize + text.size());
    WriteUdpHeader(bytes.data(), type, sessionId, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + kUdpHeaderSize);
    return bytes;
}

void CheckForgedSourceCanNeitherTakeOverNorAmplify(const VoiceServerEndpoint& server, int rawSocket,
                                                   const std::string& memberAddress, const std::string& victimAddress) {
    const sockaddr_in serverAddress = ServerAddressOf(server);
    // The victim's socket only listens; everything the server sends it is counted.
    VoiceTestClient victim(server.port, victimAddress, server.address);
    const sockaddr_in victimSocket = SocketAddressOf(victim.Fd());

    auto ana = ConnectedVoiceClient(server, memberAddress);
    auto bob = ConnectedVoiceClient(server, memberAddress);
    ASSERT_TRUE(ana->SessionId() != 0 && bob->SessionId() != 0);
    for (auto& [member, name] : {std::pair{ana.get(), "ana"}, std::pair{bob.get(), "bob"}}) {
        member->Join("lobby", name);
        ASSERT_TRUE(member->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << name;
    }
    Talkers talkers({{ana.get(), 1000}, {bob.get(), -1000}});

    std::vector<uint64_t> guesses;
    for (uint64_t id = 1; id <= 200; ++id) guesses.push_back(id);
    for (uint64_t known : {ana->SessionId(), bob->SessionId()}) {
        guesses.push_back(known - 1);
        guesses.push_back(known + 1);
    }
    const std::string eveJoins = JoinText("lobby", "eve");

    // The forger makes the server open a session for the victim's address,
    // then joins it to the room under every session id it can think of.
    size_t forgedBytes = 0;
    auto forge = [&](const sockaddr_in& from, const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(SendForged(rawSocket, from, serverAddress, bytes));
        forgedBytes += bytes.size();
    };
    forge(victimSocket, VoiceDatagramBytes(MSG_CONNECT, 0));
    for (uint64_t guess : guesses) forge(victimSocket, VoiceDatagramBytes(MSG_JOIN_ROOM, guess, eveJoins));
    const size_t forgedForVictim = forgedBytes;
    // Posing as ana's socket, it renames and ends her session under the same guesses.
    const sockaddr_in anaSocket = SocketAddressOf(ana->Fd());
    for (uint64_t guess : guesses) {
        forge(anaSocket, VoiceDatagramBytes(MSG_JOIN_ROOM, guess, eveJoins));
        forge(anaSocket, VoiceDatagramBytes(MSG_DISCONNECT, guess));
    }
    // From a socket of its own on ana's host, even her real session id is no use.
    VoiceTestClient thief(server.port, memberAddress, server.address);
    thief.SendAs(ana->SessionId(), MSG_JOIN_ROOM, eveJoins.data(), eveJoins.size());
    thief.SendAs(ana->SessionId(), MSG_HEARTBEAT, "ping", 4);
    thief.SendAs(ana->SessionId(), MSG_DISCONNECT, nullptr, 0);

    const std::vector<VoiceDatagram> toVictim = victim.ReceiveFor(500);
    size_t victimBytes = 0;
    for (const VoiceDatagram& datagram : toVictim) {
        victimBytes += kUdpHeaderSize + datagram.payload.size();
        EXPECT_EQ(datagram.type, MSG_CONNECT_ACK) << "the victim gets its unasked-for acknowledgement, nothing more";
    }
    // One acknowledgement also shows that the forged datagrams reach the server.
    EXPECT_EQ(toVictim.size(), 1u);
    EXPECT_LE(victimBytes, forgedForVictim) << "no amplification";
    EXPECT_TRUE(thief.Drain(100).empty()) << "the server answered a stolen session id";

    talkers.Stop();  // before anyone else sends for ana
    // ana's session is still hers: it answers her heartbeat.
    const uint8_t ping[4] = {1, 2, 3, 4};
    ana->Send(MSG_HEARTBEAT, ping, sizeof ping);
    auto echo = ana->ReceiveType(MSG_HEARTBEAT_ACK, kWaitMs);
    ASSERT_TRUE(echo) << "ana's session was ended";
    EXPECT_EQ(echo->sessionId, ana->SessionId());

    for (VoiceTestClient* member : {ana.get(), bob.get()}) {
        for (const VoiceDatagram& datagram : member->Drain(100))
            EXPECT_EQ(datagram.Text().find("\"eve\""), std::string::npos) << "the forger joined: " << datagram.Text();
    }
    // The room is still ana and bob, as a newcomer sees it.
    VoiceTestClient carl(server.port, memberAddress, server.address);
    auto answer = ConnectAndJoin(&carl, "carl");
    ASSERT_TRUE(answer);
    auto peers = ClientExistingPeers(answer->Text());
    ASSERT_TRUE(peers);
    std::set<std::string> names;
    for (const auto& peer : *peers) names.insert(peer.second);
    EXPECT_EQ(names, (std::set<std::string>{"ana", "bob"}));
}

/* --- Connects that are never confirmed --- */

void CheckForgedConnectLeavesTheSessionOfItsSocketAlone(const VoiceServerEndpoint& server, int rawSocket,
                                                        const std::string& memberAddress, int retryWindowMs) {
    auto ana = ConnectedVoiceClient(server, memberAddress);
    auto bob = ConnectedVoiceClient(server, memberAddress);
    for (auto& [member, name] : {std::pair{ana.get(), "ana"}, std::pair{bob.get(), "bob"}}) {
        member->Join("lobby", name);
        ASSERT_TRUE(member->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(retryWindowMs + 200));
    bob->Drain(100);
    ASSERT_TRUE(SendForged(rawSocket, SocketAddressOf(ana->Fd()), ServerAddressOf(server),
                           VoiceDatagramBytes(MSG_CONNECT, 0)));
    // The answer goes to ana's socket, which did not ask: her client ignores it.
    auto stray = ana->ReceiveType(MSG_CONNECT_ACK, kWaitMs);
    ASSERT_TRUE(stray) << "the forged connect did not reach the server";
    EXPECT_NE(stray->sessionId, ana->SessionId());
    for (const VoiceDatagram& datagram : bob->Drain(300))
        EXPECT_NE(datagram.type, MSG_PEER_LEFT) << "bob was told ana left: " << datagram.Text();
    EXPECT_TRUE(ana->Confirm(kWaitMs)) << "ana's session was ended";

    // Her own reconnect is confirmed by her next datagram and replaces the old session.
    ASSERT_TRUE(ana->Connect());
    ana->Join("lobby", "ana");
    auto left = bob->ReceiveType(MSG_PEER_LEFT, kWaitMs);
    ASSERT_TRUE(left) << "the reconnect did not replace the old session";
    EXPECT_EQ(ClientExtractString(left->Text(), "username"), "ana");
}

void CheckSilentConnectsFromAnAddressDoNotShutItOut(const VoiceServerEndpoint& server,
                                                     const std::string& victimAddress) {
    // As many as the address may hold, each answered and never heard again.
    std::vector<std::unique_ptr<VoiceTestClient>> silent;
    for (size_t i = 0; i < kMaxVoiceSessionsPerAddress; ++i) {
        silent.push_back(std::make_unique<VoiceTestClient>(server.port, victimAddress, server.address));
        auto answer = silent.back()->ConnectAnswer(kWaitMs);
        ASSERT_TRUE(answer && answer->type == MSG_CONNECT_ACK) << "silent connect " << i;
    }
    auto victim = ConnectedVoiceClient(server, victimAddress);
    ASSERT_NE(victim->SessionId(), 0u) << "the victim was refused for sessions it never confirmed";
    victim->Join("lobby", "victim");
    EXPECT_TRUE(victim->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << "and is served";
}

void CheckForgedConnectsCannotFillTheServer(const VoiceServerEndpoint& server, int rawSocket,
                                            const std::string& crowdPrefix) {
    // 1,024 connects from 64 addresses nobody uses, as fast as they go.
    const sockaddr_in serverAddress = ServerAddressOf(server);
    size_t forged = 0;
    for (int host = 1; host <= 64; ++host) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, (crowdPrefix + std::to_string(host)).c_str(), &from.sin_addr);
        for (int port = 0; port < 16; ++port) {
            from.sin_port = htons(static_cast<uint16_t>(40000 + port));
            forged += SendForged(rawSocket, from, serverAddress, VoiceDatagramBytes(MSG_CONNECT, 0)) ? 1 : 0;
        }
    }
    ASSERT_EQ(forged, 1024u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server has taken them all
    auto other = ConnectedVoiceClient(server, crowdPrefix + "200");
    ASSERT_NE(other->SessionId(), 0u) << "a real client was refused after 1,024 forged connects";
    other->Join("lobby", "other");
    EXPECT_TRUE(other->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << "and is served";
}
