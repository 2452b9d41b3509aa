// UDP test client of the voice server (see voice_test_client.h).
#include "voice_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "loopback_socket.h"
#include "server/voice/voice_server.h"
#include "voice/packet.h"

// Drives one UDP socket as a client of the voice server. A successful connect stores the session
// id that Send writes into packet headers, next to a sequence number that grows with each framed
// packet; before that the id is 0. Incoming traffic goes through Receive, which filters it under
// one deadline, and the other readers loop over Receive. The free functions at the end search
// notice text and decode audio payloads without touching the socket.
VoiceTestClient::VoiceTestClient(int serverPort, const std::string& sourceAddress, const std::string& serverAddress) {
    m_server.sin_family = AF_INET;
    m_server.sin_port = htons(static_cast<uint16_t>(serverPort));
    inet_pton(AF_INET, serverAddress.c_str(), &m_server.sin_addr);
    int localPort = 0;
    m_fd = OpenLoopbackSocket(SOCK_DGRAM | SOCK_CLOEXEC, &localPort, 0, sourceAddress.c_str());
    // Asks for 1 MiB (1 << 20 = 1,048,576 bytes), so datagrams arriving while a test is busy can
    // queue; the kernel may grant less.
    int bufferBytes = 1 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
}

std::string CrowdSourceAddress(int index) { return "127.0.3." + std::to_string(1 + index / 8); }

VoiceTestClient::~VoiceTestClient() {
    if (m_fd >= 0) close(m_fd);
}

bool VoiceTestClient::Connect(int timeoutMs) {
    auto answer = ConnectAnswer(timeoutMs);
    return answer && answer->type == MSG_CONNECT_ACK && Confirm(timeoutMs);
}

bool VoiceTestClient::Confirm(int timeoutMs) {
    const uint8_t tick[4] = {0, 0, 0, 0};
    Send(MSG_HEARTBEAT, tick, sizeof tick);
    return ReceiveType(MSG_HEARTBEAT_ACK, timeoutMs).has_value();
}

std::optional<VoiceDatagram> VoiceTestClient::ConnectAnswer(int timeoutMs) {
    m_sessionId = 0;
    m_peerId.clear();
    m_sequence = 0;
    if (m_seal) Send(MSG_CONNECT, m_seal->KeyId(), kVoiceKeyIdBytes);
    else Send(MSG_CONNECT);
    auto answer = Receive(timeoutMs);
    if (answer && answer->type == MSG_CONNECT_ACK) {
        m_sessionId = answer->sessionId;
        m_peerId = VoiceServer_PeerIdOf(m_sessionId);
    }
    return answer;
}

void VoiceTestClient::Send(uint8_t type, const void* payload, size_t length) {
    SendAs(m_sessionId, type, payload, length);
}

void VoiceTestClient::SendAs(uint64_t sessionId, uint8_t type, const void* payload, size_t length) {
    std::vector<uint8_t> packet(kUdpHeaderSize + length);
    WriteUdpHeader(packet.data(), type, sessionId, m_sequence++);
    if (length > 0) std::memcpy(packet.data() + kUdpHeaderSize, payload, length);
    if (m_seal && type != MSG_CONNECT) {
        packet.resize(packet.size() + kVoiceSealTagBytes);
        const int sealed = m_seal->Seal(packet.data(), static_cast<int>(length) + kUdpHeaderSize, packet.data(),
                                        static_cast<int>(packet.size()));
        packet.resize(sealed < 0 ? 0 : static_cast<size_t>(sealed));
    }
    m_lastSent = packet;
    SendRaw(packet.data(), packet.size());
}

void VoiceTestClient::SendRaw(const void* bytes, size_t length) {
    sendto(m_fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server);
}

// Both names go into the JSON unescaped, so they must not contain double quotes or backslashes.
void VoiceTestClient::Join(const std::string& room, const std::string& username) {
    SendText(MSG_JOIN_ROOM, "{\"roomId\":\"" + room + "\",\"username\":\"" + username + "\"}");
}

void VoiceTestClient::SendAudio(int16_t value) {
    // A 4-byte timestamp, then 480 frames * 2 channels * 2 bytes = 1920 bytes of samples.
    std::vector<uint8_t> payload(4 + 1920);
    WriteBigEndian32(payload.data(), 1234);
    // Samples are little-endian, unlike the timestamp: 1000 (0x03E8) is written as E8 03. The
    // unsigned casts give negative values their two's complement bytes, so -2 becomes FE FF.
    for (size_t i = 4; i < payload.size(); i += 2) {
        payload[i] = static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF);
        payload[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
    Send(MSG_AUDIO, payload.data(), payload.size());
}

std::optional<VoiceDatagram> VoiceTestClient::Receive(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> buffer(kUdpBufferSize);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{m_fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return std::nullopt;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length = recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Like the desktop client, take only the server's datagrams: tests run in
        // parallel, and another test's server may still write to a port this socket reuses.
        if (length < 0 || !IsFromServer(from)) continue;
        int plainLength = static_cast<int>(length);
        if (m_seal && (plainLength = m_seal->Open(buffer.data(), plainLength)) < 0) continue;
        VoiceDatagram datagram;
        if (!ParseUdpHeader(buffer.data(), plainLength, &datagram.type, &datagram.sessionId,
                            &datagram.sequence))
            continue;
        if (datagram.type == MSG_ROOM_UPDATE && m_skipRosterRepeats) continue;
        datagram.payload.assign(buffer.begin() + kUdpHeaderSize, buffer.begin() + plainLength);
        datagram.receivedAt = std::chrono::steady_clock::now();
        return datagram;
    }
}

bool VoiceTestClient::IsFromServer(const sockaddr_in& from) const {
    return from.sin_family == AF_INET && from.sin_addr.s_addr == m_server.sin_addr.s_addr &&
           from.sin_port == m_server.sin_port;
}

// Skipped datagrams are gone for later readers too. Waiting for MSG_ROOM_UPDATE needs
// KeepRosterRepeats(true), since Receive otherwise drops it. A timeout of 0 returns without
// looking at the socket.
std::optional<VoiceDatagram> VoiceTestClient::ReceiveType(uint8_t type, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto datagram = Receive(static_cast<int>(left.count()));
        if (datagram && datagram->type == type) return datagram;
    }
}

// Each returned datagram restarts the quiet period, so steady traffic keeps this running;
// ReceiveFor has a fixed end.
std::vector<VoiceDatagram> VoiceTestClient::Drain(int quietMs) {
    std::vector<VoiceDatagram> received;
    while (auto datagram = Receive(quietMs)) received.push_back(std::move(*datagram));
    return received;
}

std::vector<VoiceDatagram> VoiceTestClient::ReceiveFor(int periodMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    std::vector<VoiceDatagram> received;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return received;
        if (auto datagram = Receive(static_cast<int>(left.count()))) received.push_back(std::move(*datagram));
    }
}

// Matches only when no space follows the colon. Escapes are not decoded, and an unterminated value
// also gives an empty string.
std::string ClientExtractString(const std::string& json, const std::string& key) {
    const std::string pattern = "\"" + key + "\":\"";
    const size_t start = json.find(pattern);
    if (start == std::string::npos) return "";
    const size_t valueStart = start + pattern.size();
    const size_t end = json.find('"', valueStart);
    if (end == std::string::npos) return "";
    return json.substr(valueStart, end - valueStart);
}

std::optional<std::vector<std::pair<std::string, std::string>>> ClientExistingPeers(const std::string& json) {
    const size_t bracket = json.find("\"existingPeers\":[");
    if (bracket == std::string::npos) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> peers;
    size_t scan = bracket;
    for (;;) {
        // The scan runs to the end of the text, not to the closing bracket, so an "id" member
        // after the array counts as well. The offsets 6 and 12 are the lengths of the two search
        // patterns.
        const size_t idKey = json.find("\"id\":\"", scan);
        if (idKey == std::string::npos) break;
        const size_t idStart = idKey + 6;
        const size_t idEnd = json.find('"', idStart);
        if (idEnd == std::string::npos) break;
        std::string username;
        const size_t nameKey = json.find("\"username\":\"", idEnd);
        if (nameKey != std::string::npos) {
            const size_t nameEnd = json.find('"', nameKey + 12);
            if (nameEnd != std::string::npos) username = json.substr(nameKey + 12, nameEnd - nameKey - 12);
        }
        peers.emplace_back(json.substr(idStart, idEnd - idStart), username);
        // Resumes after the id, not the name: a peer without a username picks up the next one
        // found, and that peer must still be visited itself.
        scan = idEnd + 1;
    }
    return peers;
}

// Any "true" after the member counts, not just its own value.
bool ClientSpeakingFlag(const std::string& json) {
    const size_t member = json.find("\"speaking\":");
    return member != std::string::npos && json.find("true", member) != std::string::npos;
}

std::vector<int16_t> AudioSamples(const VoiceDatagram& datagram) {
    std::vector<int16_t> samples;
    // Skips the timestamp and ignores an odd last byte; payloads of up to 5 bytes give no samples.
    for (size_t i = 4; i + 1 < datagram.payload.size(); i += 2)
        samples.push_back(static_cast<int16_t>(datagram.payload[i] | (datagram.payload[i + 1] << 8)));
    return samples;
}
