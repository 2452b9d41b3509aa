// The test's own voice server: see scripted_peer.h.
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "loopback_socket.h"
#include "platform/tick.h"
#include "voice/packet.h"

// Plays the server side of the voice protocol on one UDP socket, under the direct control of a
// test. Receive stores each sender as the current client, and Send and SendRaw answer that
// address, so something must have been received before they are used. The mutex covers just the
// client address and the sequence number, which lets a script thread and the test's thread share
// the peer. A failure to open the socket aborts.
ScriptedPeer::ScriptedPeer() {
    m_socket = OpenLoopbackSocket(SOCK_DGRAM | SOCK_CLOEXEC, &m_port);
    if (m_socket < 0) {
        perror("ScriptedPeer socket");
        abort();
    }
    // Room for bursts from several sending threads (forced: we may be root).
    int bufferBytes = 4 * 1024 * 1024;
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) != 0) {
        // The forced variant needs a privilege; without it this one applies, capped by the
        // system's limit.
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    }
}

ScriptedPeer::~ScriptedPeer() {
    // The script uses the socket, so it has to end before the close.
    AwaitScript();
    close(m_socket);
}

std::string ScriptedPeer::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

bool ScriptedPeer::Receive(Datagram* out, int timeoutMs) {
    uint32_t start = Platform_GetTickMs();
    for (;;) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        int left = timeoutMs - static_cast<int>(Platform_GetTickMs() - start);
        if (left < 0) return false;
        pollfd pfd{m_socket, POLLIN, 0};
        if (poll(&pfd, 1, left) <= 0) return false;
        uint8_t buffer[kUdpBufferSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t received = recvfrom(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                    &fromLength);
        // The socket itself is blocking, hence MSG_DONTWAIT above; if nothing could be read after
        // all, the wait goes on with the time left.
        if (received < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_client = from;
        }
        out->size = static_cast<size_t>(received);
        out->payload.clear();
        if (!ParseUdpHeader(buffer, static_cast<int>(received), &out->type, &out->sessionId, &out->sequence)) {
            // A datagram without a valid header is still reported, with type 0, its size and no
            // payload, so a test can see it.
            out->type = 0;
            return true;
        }
        out->payload.assign(buffer + kUdpHeaderSize, buffer + received);
        return true;
    }
}

bool ScriptedPeer::ReceiveType(uint8_t type, Datagram* out, int timeoutMs) {
    uint32_t start = Platform_GetTickMs();
    for (;;) {
        // The time-out covers the whole search: if another type arrives after 500 of 2000 ms, 1500
        // ms remain.
        int left = timeoutMs - static_cast<int>(Platform_GetTickMs() - start);
        if (left < 0 || !Receive(out, left)) return false;
        if (out->type == type) return true;
    }
}

void ScriptedPeer::Send(uint8_t type, uint64_t sessionId, const std::string& payload) {
    std::vector<uint8_t> packet(kUdpHeaderSize + payload.size());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbers start at 0 and run across all types; SendRaw uses none. The lock must be
        // released before SendRaw, whose Client() takes the same non-recursive mutex.
        WriteUdpHeader(packet.data(), type, sessionId, m_sequence++);
    }
    std::copy(payload.begin(), payload.end(), packet.begin() + kUdpHeaderSize);
    SendRaw(packet.data(), packet.size());
}

void ScriptedPeer::SendRaw(const void* bytes, size_t length) { SendRawTo(Client(), bytes, length); }

sockaddr_in ScriptedPeer::Client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

void ScriptedPeer::SendRawTo(const sockaddr_in& to, const void* bytes, size_t length) {
    sendto(m_socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void ScriptedPeer::RunScript(std::function<void(ScriptedPeer&)> script) {
    // Assigning to a thread that is still joinable would terminate the process. For the same
    // reason of joining, a script must not call RunScript or AwaitScript on its own peer.
    AwaitScript();
    m_script = std::thread([this, script = std::move(script)] { script(*this); });
}

void ScriptedPeer::AwaitScript() {
    if (m_script.joinable()) m_script.join();
}

// Returns silently if no connect arrives within 6 s; the client's side of the test then shows the
// failure.
void AnswerConnect(ScriptedPeer& peer, uint64_t sessionId) {
    Datagram connect;
    if (peer.ReceiveType(MSG_CONNECT, &connect, 6000)) peer.Send(MSG_CONNECT_ACK, sessionId);
}
