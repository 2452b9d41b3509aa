// The delayed link (see delay_link.h): one thread polls every socket and
// hands each chunk on once its delay has passed, in the order it came.
#include "delay_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that arrived, to hand on at due; empty bytes stand for the end of
// the stream (the other side is then shut for writing).
struct Chunk {
    // Set on arrival as now plus a delay that is the same for the whole run, so a queue is already
    // sorted by due time and looking at its front is enough.
    Clock::time_point due;
    std::string bytes;
};

// One direction of a TCP connection.
struct Flow {
    int from = -1;
    int to = -1;
    bool ended = false;      // the end was read
    bool delivered = false;  // the end was handed on
    std::deque<Chunk> queue;
};

// Both flows use the same two descriptors with the roles swapped, so whoever closes the connection
// closes the pair of one flow only.
struct Connection {
    Flow up;    // app -> service
    Flow down;  // service -> app
    // TCP directions end separately, so the connection is kept until the end has been handed on
    // both ways and nothing is still queued.
    bool Done() const { return up.delivered && down.delivered && up.queue.empty() && down.queue.empty(); }
};

// A datagram to send at due.
struct Datagram {
    Clock::time_point due;
    std::string bytes;
};

sockaddr_in address_of(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// Returns a descriptor the caller must close, or -1 with nothing left open. Only stream sockets
// listen; a datagram socket is ready once bound.
int bound_socket(int type, const std::string& host, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = address_of(host, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// For a datagram socket, connect sends nothing: it fixes the peer, so plain send and recv work and
// datagrams from other senders are filtered out.
int connected_socket(int type, const std::string& host, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = address_of(host, port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what the flow's source has and queues it with its delay.
void read_flow(Flow& flow, Clock::duration delay) {
    char buffer[65536];
    const ssize_t got = recv(flow.from, buffer, sizeof(buffer), 0);
    if (got > 0) {
        flow.queue.push_back({Clock::now() + delay, std::string(buffer, static_cast<size_t>(got))});
    } else {
        // A receive error is treated like an orderly end. The end is queued with the same delay,
        // so it cannot overtake bytes read before it.
        flow.ended = true;
        flow.queue.push_back({Clock::now() + delay, std::string()});
    }
}

// Hands on what is due; false when the other side refused it.
void deliver_flow(Flow& flow, Clock::time_point now) {
    while (!flow.queue.empty() && flow.queue.front().due <= now) {
        const std::string& bytes = flow.queue.front().bytes;
        if (bytes.empty()) {
            // Closes only the writing half, because the opposite flow may still have bytes to
            // bring back through this socket.
            shutdown(flow.to, SHUT_WR);
            flow.delivered = true;
        } else {
            size_t sent = 0;
            while (sent < bytes.size()) {
                // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a write
                // to a closed peer into an error return, where SIGPIPE would end the test process.
                const ssize_t wrote = send(flow.to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += static_cast<size_t>(wrote);
            }
            if (sent < bytes.size()) {
                // Marking the flow both ended and delivered stops it being polled and lets Done()
                // become true once the other direction finishes as well.
                flow.delivered = true;  // the peer is gone: the rest is dropped
                flow.ended = true;
                flow.queue.clear();
                return;
            }
        }
        flow.queue.pop_front();
    }
}

int millis_until(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    // The cast drops fractions, so one is added to avoid waking early: 3.4 ms gives 4. Without it,
    // 0.4 ms would give 0 and poll would spin until the chunk was due.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

}  // namespace

bool DelayLink::Start(const std::string& service_address, int http_port, int chat_port, int voice_port,
                      int delay_ms) {
    // A link that is already running is left alone; Stop() must come before another Start().
    if (m_thread.joinable()) return false;
    m_service_address = service_address;
    m_targets[0] = http_port;
    m_targets[1] = chat_port;
    m_targets[2] = voice_port;
    // The app's side: the same REST port, and the chat and voice ports the app derives.
    m_ports[0] = http_port;
    m_ports[1] = 3603;
    m_ports[2] = 3602;
    m_delay_ms = delay_ms;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> host(2, 250);
    // All three ports must be free on the same address. If one bind fails, the sockets that did
    // open are closed and another random host number from 2 to 250 is tried, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        m_address = "127.0.0." + std::to_string(host(random));
        // The link listens on the same REST port number as the service, so sharing its address
        // would make the two collide.
        if (m_address == service_address) continue;
        m_listen[0] = bound_socket(SOCK_STREAM, m_address, m_ports[0]);
        m_listen[1] = bound_socket(SOCK_STREAM, m_address, m_ports[1]);
        m_voice = bound_socket(SOCK_DGRAM, m_address, m_ports[2]);
        if (m_listen[0] >= 0 && m_listen[1] >= 0 && m_voice >= 0) break;
        for (int* fd : {&m_listen[0], &m_listen[1], &m_voice}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
    // Every failed attempt resets all three descriptors to -1, so checking one of them tells
    // whether any attempt succeeded.
    if (m_voice < 0) return false;
    // Cleared before the thread exists, since a previous Stop() leaves it set and Run() would
    // return at once.
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DelayLink::Stop() {
    if (!m_thread.joinable()) return;
    // The thread notices the flag within one poll timeout. It is joined before the sockets are
    // closed, because Run() uses them until it returns.
    m_stopping = true;
    m_thread.join();
    for (int* fd : {&m_listen[0], &m_listen[1], &m_voice}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::string DelayLink::Url() const { return "http://" + m_address + ":" + std::to_string(m_ports[0]); }

void DelayLink::Run() {
    const Clock::duration delay = std::chrono::milliseconds(m_delay_ms);
    // A list keeps its elements in place when others are added, which the Flow pointers in readers
    // depend on while new connections are appended.
    std::list<Connection> connections;
    // The voice: the app's socket remembers the client, one socket to the service.
    const int voice_upstream = connected_socket(SOCK_DGRAM, m_service_address, m_targets[2]);
    sockaddr_in voice_client{};
    bool voice_client_known = false;
    std::deque<Datagram> voice_up, voice_down;

    while (!m_stopping) {
        // What is waiting, and the next thing due.
        std::vector<pollfd> fds;
        // readers[i] belongs to fds[4 + i]: the first four entries are fixed, and both vectors
        // grow together in the loop below.
        std::vector<Flow*> readers;
        fds.push_back({m_listen[0], POLLIN, 0});
        fds.push_back({m_listen[1], POLLIN, 0});
        fds.push_back({m_voice, POLLIN, 0});
        // If the upstream socket could not be made, this descriptor is -1, which poll skips, so
        // the index of the stream entries stays the same.
        fds.push_back({voice_upstream, POLLIN, 0});
        for (Connection& connection : connections) {
            for (Flow* flow : {&connection.up, &connection.down}) {
                // A socket at its end stays readable for ever, so polling it again would make the
                // loop spin and queue the end repeatedly.
                if (flow->ended) continue;
                fds.push_back({flow->from, POLLIN, 0});
                readers.push_back(flow);
            }
        }
        Clock::time_point now = Clock::now();
        // The upper limit in milliseconds, which also bounds how long Stop() waits for an idle
        // link. A chunk due in exactly 5 ms lowers it to 6.
        int timeout = 20;
        for (Connection& connection : connections) {
            for (Flow* flow : {&connection.up, &connection.down}) {
                if (!flow->queue.empty()) timeout = std::min(timeout, millis_until(flow->queue.front().due, now));
            }
        }
        for (std::deque<Datagram>* queue : {&voice_up, &voice_down}) {
            if (!queue->empty()) timeout = std::min(timeout, millis_until(queue->front().due, now));
        }
        poll(fds.data(), fds.size(), timeout);

        // New connections: one to the service for each.
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN)) continue;
            const int app = accept4(m_listen[side], nullptr, nullptr, SOCK_CLOEXEC);
            if (app < 0) continue;
            // The service is connected before the app's socket is kept. If that fails, the app
            // sees its connection closed, and the connection is not counted.
            const int service = connected_socket(SOCK_STREAM, m_service_address, m_targets[side]);
            if (service < 0) {
                close(app);
                continue;
            }
            if (side == 0) m_http_connections++;
            Connection connection;
            connection.up.from = connection.down.to = app;
            connection.up.to = connection.down.from = service;
            connections.push_back(std::move(connection));
        }
        // Datagrams both ways.
        char datagram[65536];
        if (fds[2].revents & POLLIN) {
            // recvfrom overwrites voice_client each time, so replies go to whoever sent the latest
            // datagram.
            socklen_t length = sizeof(voice_client);
            const ssize_t got =
                recvfrom(m_voice, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&voice_client), &length);
            // Zero is a valid length here: an empty datagram is forwarded, whereas on a stream it
            // would mean the end.
            if (got >= 0) {
                voice_client_known = true;
                voice_up.push_back({Clock::now() + delay, std::string(datagram, static_cast<size_t>(got))});
            }
        }
        if (voice_upstream >= 0 && (fds[3].revents & POLLIN)) {
            const ssize_t got = recv(voice_upstream, datagram, sizeof(datagram), 0);
            if (got >= 0) voice_down.push_back({Clock::now() + delay, std::string(datagram, static_cast<size_t>(got))});
        }
        // Stream bytes.
        for (size_t i = 0; i < readers.size(); ++i) {
            // A hang-up or error may come without POLLIN. Reading then returns the end or the
            // error, and the flow is closed in the normal way.
            if (fds[4 + i].revents & (POLLIN | POLLHUP | POLLERR)) read_flow(*readers[i], delay);
        }

        // Hand on what is due.
        now = Clock::now();
        while (!voice_up.empty() && voice_up.front().due <= now) {
            if (voice_upstream >= 0) send(voice_upstream, voice_up.front().bytes.data(), voice_up.front().bytes.size(), 0);
            voice_up.pop_front();
        }
        while (!voice_down.empty() && voice_down.front().due <= now) {
            // Before the app has sent anything there is no address to reply to, so such datagrams
            // are dropped.
            if (voice_client_known) {
                sendto(m_voice, voice_down.front().bytes.data(), voice_down.front().bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&voice_client), sizeof(voice_client));
            }
            voice_down.pop_front();
        }
        for (auto it = connections.begin(); it != connections.end();) {
            deliver_flow(it->up, now);
            deliver_flow(it->down, now);
            if (it->Done()) {
                // The up flow names both sockets, so closing its two ends closes the whole
                // connection exactly once.
                close(it->up.from);
                close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Stopping does not wait for the delay: chunks still queued at this point are discarded with
    // their connections.
    for (Connection& connection : connections) {
        close(connection.up.from);
        close(connection.up.to);
    }
    if (voice_upstream >= 0) close(voice_upstream);
}
