// A capturing UDP relay for tests (see udp_relay.h).
#include "udp_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Passes datagrams between one client and the server through two loopback sockets, one facing
// each, and keeps a copy of what arrives. Start binds both and launches Run on a thread, which
// records each datagram and sends it out through the other socket. Captured and Inject can be
// called meanwhile, as m_lock covers the captured list and the client's address.
int BoundLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

UdpRelay::UdpRelay(const sockaddr_in& server) : m_server(server) {}

UdpRelay::~UdpRelay() { Stop(); }

bool UdpRelay::Start(std::string* error) {
    m_clientFd = BoundLoopbackSocket(&m_port);
    m_serverFd = BoundLoopbackSocket(nullptr);
    // If just one socket was bound, it stays open until Stop, which the destructor calls too.
    if (m_clientFd < 0 || m_serverFd < 0) {
        if (error) *error = "the relay could not bind its sockets";
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void UdpRelay::Stop() {
    m_stop.store(true);
    // Joined before the sockets are closed, so Run does not poll a closed descriptor. Run sees the
    // flag after at most about one 20 ms poll when idle.
    if (m_thread.joinable()) m_thread.join();
    if (m_clientFd >= 0) close(m_clientFd);
    if (m_serverFd >= 0) close(m_serverFd);
    m_clientFd = m_serverFd = -1;
}

std::string UdpRelay::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

std::vector<RelayedDatagram> UdpRelay::Captured() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_captured;
}

bool UdpRelay::Inject(bool toClient, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (toClient && !m_clientKnown) return false;
    const sockaddr_in& to = toClient ? m_client : m_server;
    // Uses the same socket as Run for that direction, so the receiver sees the usual sender
    // address. Injected datagrams are not added to m_captured.
    return sendto(toClient ? m_clientFd : m_serverFd, bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(bytes.size());
}

void UdpRelay::Run() {
    // Larger than any UDP payload over IPv4, so no datagram is cut.
    std::vector<uint8_t> buffer(65536);
    pollfd watch[2] = {{m_clientFd, POLLIN, 0}, {m_serverFd, POLLIN, 0}};
    while (!m_stop.load()) {
        if (poll(watch, 2, 20) <= 0) continue;
        for (int side = 0; side < 2; ++side) {
            if (!(watch[side].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t length = recvfrom(watch[side].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Only errors are skipped: an empty datagram has length 0 and is still relayed.
            if (length < 0) continue;
            const bool toClient = side == 1;
            std::lock_guard<std::mutex> lock(m_lock);
            // Later senders do not replace the client: their datagrams go to the server, but its
            // answers go to the first sender.
            if (!toClient && !m_clientKnown) {
                m_client = from;
                m_clientKnown = true;
            }
            m_captured.push_back({toClient, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
            const sockaddr_in& to = toClient ? m_client : m_server;
            // A server datagram that comes before any client is captured but has nowhere to go.
            if (toClient && !m_clientKnown) continue;
            sendto(toClient ? m_clientFd : m_serverFd, buffer.data(), static_cast<size_t>(length), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
    }
}
