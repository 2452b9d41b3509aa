// A voice server stand-in for the glue tests: a UDP socket on 127.0.0.1 that
// answers the handshake and heartbeats, records every datagram the client
// sends, and sends whatever notice a test scripts.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct VoiceDatagram {
    uint8_t type;
    uint64_t sessionId;
    size_t size;          // whole datagram, header included
    std::string payload;  // bytes after the 13-byte header
};

class ScriptedVoicePeer {
public:
    static constexpr uint64_t kSessionId = 4242;

    ~ScriptedVoicePeer();
    // Binds a fresh port and starts answering. connectAnswer is the type sent
    // back for MSG_CONNECT (MSG_CONNECT_ACK for a normal server).
    bool Start(uint8_t connectAnswer);
    void Stop();
    std::string Url() const;  // "udp://127.0.0.1:<port>"

    // Sends one datagram to the client that connected last.
    void Send(uint8_t type, const std::string& payload);
    std::vector<VoiceDatagram> Received(uint8_t type) const;
    // Waits until at least count datagrams of this type have arrived.
    bool WaitFor(uint8_t type, size_t count, int timeoutMs) const;

private:
    void Run();

    int m_socket = -1;
    int m_port = 0;
    uint8_t m_connectAnswer = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<VoiceDatagram> m_received;
    sockaddr_in m_client{};
    bool m_haveClient = false;
    uint32_t m_sequence = 0;
};
