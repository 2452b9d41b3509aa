// A UDP client of the voice server for the tests: one socket on a loopback
// address, raw datagrams in and out, and readers that take the server's notices apart
// with the same first-occurrence rules the desktop client uses.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voice/voice_seal.h"

struct VoiceDatagram {
    uint8_t type = 0;
    uint64_t sessionId = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> payload;
    std::chrono::steady_clock::time_point receivedAt;

    std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

class VoiceTestClient {
public:
    // The socket is bound to sourceAddress, any address of 127.0.0.0/8 (one
    // client host each, as the server counts them); the server listens on
    // serverAddress (the one in this process on 127.0.0.1, a velto-server on
    // an address of its own).
    explicit VoiceTestClient(int serverPort, const std::string& sourceAddress = "127.0.0.1",
                             const std::string& serverAddress = "127.0.0.1");
    ~VoiceTestClient();
    VoiceTestClient(const VoiceTestClient&) = delete;
    VoiceTestClient& operator=(const VoiceTestClient&) = delete;

    int Fd() const { return m_fd; }
    uint64_t SessionId() const { return m_sessionId; }
    // The peer id the room members see for this client, as the server in
    // this process told at Connect (empty when the server runs elsewhere).
    const std::string& PeerId() const { return m_peerId; }

    // MSG_CONNECT, then waits for the answer, then confirms the session with a
    // heartbeat; true when the heartbeat was answered.
    bool Connect(int timeoutMs = 2000);
    // A heartbeat and its answer: the server counts a session once its client
    // shows it receives at its address, as the desktop client's first
    // heartbeat or join does.
    bool Confirm(int timeoutMs = 2000);
    // The same, giving the answer itself (a refusal is a MSG_ERROR); the
    // session is this client's when the answer is MSG_CONNECT_ACK.
    std::optional<VoiceDatagram> ConnectAnswer(int timeoutMs = 2000);
    // Sends one datagram carrying this client's session id (or the given one).
    void Send(uint8_t type, const void* payload = nullptr, size_t length = 0);
    void SendAs(uint64_t sessionId, uint8_t type, const void* payload, size_t length);
    void SendText(uint8_t type, const std::string& text) { Send(type, text.data(), text.size()); }
    void SendRaw(const void* bytes, size_t length);
    void Join(const std::string& room, const std::string& username);
    // One frame of 480 stereo sample frames, every sample set to value.
    void SendAudio(int16_t value);

    // Seals this client's session with key from the next Connect on, as the
    // desktop client does with its ticket's key: the connect names the key,
    // later datagrams are sealed, and what arrives is opened (what fails to
    // open is passed over).
    void UseKey(const VoiceKey& key) { m_seal = std::make_unique<VoiceSessionSeal>(key, VoiceDirection::ToServer); }
    const VoiceSessionSeal* Seal() const { return m_seal.get(); }
    // The last datagram sent, as it went on the wire (sealed or not).
    const std::vector<uint8_t>& LastSent() const { return m_lastSent; }

    // The server repeats a room's roster (MSG_ROOM_UPDATE) after each change;
    // the readers below pass over those repeats unless told to keep them.
    void KeepRosterRepeats(bool keep) { m_skipRosterRepeats = !keep; }
    // The next datagram within timeoutMs.
    std::optional<VoiceDatagram> Receive(int timeoutMs);
    // The next datagram of this type; datagrams of other types are skipped.
    std::optional<VoiceDatagram> ReceiveType(uint8_t type, int timeoutMs);
    // Everything that arrives until the socket has been quiet for quietMs.
    std::vector<VoiceDatagram> Drain(int quietMs);
    // Everything that arrives within the next periodMs, however busy the socket.
    std::vector<VoiceDatagram> ReceiveFor(int periodMs);
    // True for the server's own address and port.
    bool IsFromServer(const sockaddr_in& from) const;

private:
    int m_fd = -1;
    sockaddr_in m_server{};
    uint64_t m_sessionId = 0;
    std::string m_peerId;
    uint32_t m_sequence = 0;
    bool m_skipRosterRepeats = true;
    std::unique_ptr<VoiceSessionSeal> m_seal;
    std::vector<uint8_t> m_lastSent;
};

// A source address for the index-th of many clients, a few per address, so
// that a crowd stays within the sessions one address may hold.
std::string CrowdSourceAddress(int index);

// The desktop client's reading of a string member: the text after the first
// "key":" up to the next double quote; empty when absent.
std::string ClientExtractString(const std::string& json, const std::string& key);
// The client's reading of "existingPeers": (id, username) pairs, or nothing
// when the text has no "existingPeers":[ at all.
std::optional<std::vector<std::pair<std::string, std::string>>> ClientExistingPeers(const std::string& json);
// The client's reading of a speaking notice's flag.
bool ClientSpeakingFlag(const std::string& json);
// Samples of a mixed MSG_AUDIO payload (after its 4-byte timestamp).
std::vector<int16_t> AudioSamples(const VoiceDatagram& datagram);
