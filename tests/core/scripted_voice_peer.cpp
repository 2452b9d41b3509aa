// Scripted UDP voice server for the glue tests.
#include "tests/core/scripted_voice_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "voice/packet.h"

ScriptedVoicePeer::~ScriptedVoicePeer() { Stop(); }

bool ScriptedVoicePeer::Start(uint8_t connectAnswer) {
    m_connectAnswer = connectAnswer;
    m_stop = false;
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_socket < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(m_socket);
        m_socket = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void ScriptedVoicePeer::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
}

std::string ScriptedVoicePeer::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

void ScriptedVoicePeer::Send(uint8_t type, const std::string& payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_haveClient) return;
    std::string packet(kUdpHeaderSize, '\0');
    WriteUdpHeader(reinterpret_cast<uint8_t*>(packet.data()), type, kSessionId, m_sequence++);
    packet += payload;
    sendto(m_socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_client), sizeof(m_client));
}

std::vector<VoiceDatagram> ScriptedVoicePeer::Received(uint8_t type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<VoiceDatagram> matching;
    for (const VoiceDatagram& datagram : m_received) {
        if (datagram.type == type) matching.push_back(datagram);
    }
    return matching;
}

bool ScriptedVoicePeer::WaitFor(uint8_t type, size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t seen = 0;
        for (const VoiceDatagram& datagram : m_received) seen += datagram.type == type;
        return seen >= count;
    });
}

void ScriptedVoicePeer::Run() {
    uint8_t buffer[kUdpBufferSize];
    while (!m_stop) {
        pollfd fd{m_socket, POLLIN, 0};
        if (poll(&fd, 1, 10) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t size = recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        VoiceDatagram datagram{};
        uint32_t sequence = 0;
        if (size < 0 || !ParseUdpHeader(buffer, static_cast<int>(size), &datagram.type, &datagram.sessionId, &sequence)) {
            continue;
        }
        datagram.size = static_cast<size_t>(size);
        datagram.payload.assign(reinterpret_cast<char*>(buffer) + kUdpHeaderSize, static_cast<size_t>(size) - kUdpHeaderSize);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_client = from;
            m_haveClient = true;
            m_received.push_back(datagram);
        }
        m_arrived.notify_all();
        if (datagram.type == MSG_CONNECT) Send(m_connectAnswer, "");
        if (datagram.type == MSG_HEARTBEAT) Send(MSG_HEARTBEAT_ACK, datagram.payload);
    }
}
