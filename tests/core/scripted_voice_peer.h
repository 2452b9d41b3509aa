// A voice server stand-in for the glue tests: the shared scripted peer, run on
// a thread of its own that answers the handshake and heartbeats, records every
// datagram the client sends, and sends whatever notice a test scripts.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_peer.h"

class ScriptedVoicePeer {
public:
    static constexpr uint64_t kSessionId = 4242;

    ~ScriptedVoicePeer();
    // Binds a fresh port and starts answering. connectAnswer is the type sent
    // back for MSG_CONNECT (MSG_CONNECT_ACK for a normal server).
    bool Start(uint8_t connectAnswer);
    void Stop();
    std::string Url() const { return m_url; }  // "udp://127.0.0.1:<port>"

    // Sends one datagram to the client that connected last.
    void Send(uint8_t type, const std::string& payload);
    std::vector<Datagram> Received(uint8_t type) const;
    // Waits until at least count datagrams of this type have arrived.
    bool WaitFor(uint8_t type, size_t count, int timeoutMs) const;

private:
    void Run();

    std::unique_ptr<ScriptedPeer> m_peer;
    std::string m_url;
    uint8_t m_connectAnswer = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Datagram> m_received;
    bool m_haveClient = false;
};
