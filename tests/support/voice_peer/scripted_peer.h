// A voice server played by the test itself: a UDP socket on 127.0.0.1 that
// the test reads from and writes to step by step, so each test scripts the
// exact datagrams (and their timing) the client sees. Receiving and sending
// may happen on different threads.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Datagram {
    uint8_t type = 0;
    uint64_t sessionId = 0;
    uint32_t sequence = 0;
    size_t size = 0;               // whole datagram, header included
    std::vector<uint8_t> payload;  // bytes after the header
    std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

class ScriptedPeer {
public:
    ScriptedPeer();  // binds 127.0.0.1 on a free port
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int Port() const { return m_port; }
    std::string Url() const;  // "udp://127.0.0.1:<port>"

    // Next datagram from anyone (its sender becomes the client); false on time-out.
    bool Receive(Datagram* out, int timeoutMs = 2000);
    // Next datagram of this type; datagrams of other types are skipped.
    bool ReceiveType(uint8_t type, Datagram* out, int timeoutMs = 2000);

    // Send to the client seen last (or to a given address).
    void Send(uint8_t type, uint64_t sessionId, const std::string& payload = "");
    void SendRaw(const void* bytes, size_t length);
    void SendRawTo(const sockaddr_in& to, const void* bytes, size_t length);
    sockaddr_in Client() const;

    // Runs script on a helper thread, for the steps that overlap a blocking
    // call of the client (the handshake); AwaitScript joins it.
    void RunScript(std::function<void(ScriptedPeer&)> script);
    void AwaitScript();

private:
    int m_socket = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;  // guards the client and the sequence
    sockaddr_in m_client{};
    uint32_t m_sequence = 0;
    std::thread m_script;
};

// Answers the next MSG_CONNECT with MSG_CONNECT_ACK carrying sessionId.
void AnswerConnect(ScriptedPeer& peer, uint64_t sessionId);
