// Answering UDP voice server for the glue tests.
#include "tests/core/scripted_voice_peer.h"

#include <chrono>

#include "voice/packet.h"

// A background thread polls the scripted peer, records each valid datagram, wakes the waiting
// tests and answers connects and heartbeats, while the test thread sends notices and reads the
// record. The mutex guards the record and the client flag. Start must come before Send, because it
// creates the peer that Send uses.
ScriptedVoicePeer::~ScriptedVoicePeer() { Stop(); }

bool ScriptedVoicePeer::Start(uint8_t connectAnswer) {
    m_connectAnswer = connectAnswer;
    m_stop = false;
    m_peer = std::make_unique<ScriptedPeer>();
    m_url = m_peer->Url();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ScriptedVoicePeer::Stop() {
    m_stop = true;
    // Join before the reset below, since Run uses m_peer until it returns.
    if (m_thread.joinable()) m_thread.join();
    m_peer.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haveClient = false;
}

void ScriptedVoicePeer::Send(uint8_t type, const std::string& payload) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Until a valid datagram has arrived there is nobody to send to, and the notice is
        // dropped.
        if (!m_haveClient) return;
    }
    m_peer->Send(type, kSessionId, payload);
}

std::vector<Datagram> ScriptedVoicePeer::Received(uint8_t type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Datagram> matching;
    for (const Datagram& datagram : m_received) {
        if (datagram.type == type) matching.push_back(datagram);
    }
    return matching;
}

bool ScriptedVoicePeer::WaitFor(uint8_t type, size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t seen = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const Datagram& datagram : m_received) seen += datagram.type == type;
        return seen >= count;
    });
}

void ScriptedVoicePeer::Run() {
    while (!m_stop) {
        Datagram datagram;
        // A short wait, so Stop() is never kept long; type 0 is a datagram
        // without a valid header, which no server would answer.
        if (!m_peer->Receive(&datagram, 10) || datagram.type == 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_haveClient = true;
            m_received.push_back(datagram);
        }
        m_arrived.notify_all();
        // Send locks the same non-recursive mutex, so it must be called after the block above has
        // released it.
        if (datagram.type == MSG_CONNECT) Send(m_connectAnswer, "");
        if (datagram.type == MSG_HEARTBEAT) Send(MSG_HEARTBEAT_ACK, datagram.Text());
    }
}
