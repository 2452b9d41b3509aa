// Impairing UDP proxy (see udp_impairment_proxy.h).
#include "udp_impairment_proxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

#include "loopback_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Relays datagrams between one client and one server on a single thread, losing or delaying them
// on the way. Run reads both sockets, asks that direction's Link for a verdict, and parks each
// survivor in a queue sorted by due time; whatever is due is then sent on. Link and the queue
// belong to that thread alone, so only the counters need the mutex and only the stop flag is
// atomic. Start opens the sockets before the thread exists, and Stop joins the thread before
// closing them.
Clock::duration Ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// A datagram waiting for its delivery time. std::greater uses the operator to put the earliest on
// top of the queue; equal times, as at the end of a hold, leave in arrival order.
struct Pending {
    Clock::time_point due;
    uint64_t order;  // arrival order within its direction
    int direction;
    std::vector<uint8_t> bytes;
    bool operator>(const Pending& other) const {
        return due != other.due ? due > other.due : order > other.order;
    }
};

// One direction's random state: what it holds, whether it is in a loss burst.
class Link {
public:
    // Draws the first hold at once, so Deliver has a valid window to compare with from the first
    // datagram on.
    Link(const LinkImpairment& config, uint64_t seed, Clock::time_point start) : m_config(config), m_random(seed) {
        m_holdEnd = start;
        ScheduleHold(start);
    }

    // When a datagram arriving at `now` is delivered; false when it is lost.
    bool Deliver(Clock::time_point now, Clock::time_point* due) {
        // Loss is drawn first, so a lost datagram uses up no jitter draw.
        if (Lost()) return false;
        double delay = m_config.baseDelayMs;
        // The draw may be negative and exceed the base delay: 5 ms with a draw of -8 ms would be
        // due in the past, so the sum is cut off at 0.
        if (m_config.jitterSdMs > 0) delay += std::normal_distribution<double>(0.0, m_config.jitterSdMs)(m_random);
        *due = now + Ms(std::max(0.0, delay));
        if (m_config.holdEveryMs > 0) {
            while (now >= m_holdEnd) ScheduleHold(m_holdEnd);
            // The arrival time decides whether a hold applies. With a hold from 100 to 180 ms and
            // a delay of 20 ms, an arrival at 120 moves from 140 to 180, while one at 170 keeps
            // its 190.
            if (now >= m_holdStart) *due = std::max(*due, m_holdEnd);
        }
        return true;
    }

private:
    bool Lost() {
        bool lost = m_config.lossRate > 0 && Uniform() < m_config.lossRate;
        if (m_config.burstLossRate > 0) {
            double leave = 1.0 / std::max(1.0, m_config.burstMeanLength);
            // Chosen so that the share of time in the bad state, enter / (enter + leave), equals
            // burstLossRate. A rate of 0.1 with a mean length of 5 gives leave 0.2 and enter
            // 0.0222, and 0.0222 / 0.2222 is 0.1. The rate must stay below 1, or the division
            // breaks down.
            double enter = m_config.burstLossRate * leave / (1.0 - m_config.burstLossRate);
            // The chain steps for every datagram, even one the independent loss already took, so
            // burst lengths do not depend on lossRate.
            m_bad = m_bad ? Uniform() >= leave : Uniform() < enter;
            lost = lost || m_bad;
        }
        return lost;
    }

    void ScheduleHold(Clock::time_point after) {
        if (m_config.holdEveryMs <= 0) return;
        // The gap is counted from the end of the previous hold, so holds never overlap and starts
        // lie on average holdEveryMs plus one hold length apart.
        double gap = std::exponential_distribution<double>(1.0 / m_config.holdEveryMs)(m_random);
        double length = std::uniform_real_distribution<double>(m_config.holdMinMs, m_config.holdMaxMs)(m_random);
        m_holdStart = after + Ms(gap);
        m_holdEnd = m_holdStart + Ms(length);
    }

    double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); }

    LinkImpairment m_config;
    std::mt19937_64 m_random;
    bool m_bad = false;
    Clock::time_point m_holdStart, m_holdEnd;
};

}  // namespace

bool ParseUdpUrl(const std::string& url, sockaddr_in* out) {
    std::string rest = url.rfind("udp://", 0) == 0 ? url.substr(6) : url;
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    std::string host = rest.substr(0, colon);
    int port = atoi(rest.c_str() + colon + 1);
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    return port > 0 && port < 65536 && inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

UdpImpairmentProxy::UdpImpairmentProxy(const sockaddr_in& server, const LinkImpairment& toServer,
                                       const LinkImpairment& toClient, uint32_t seed, int maxSeconds)
    : m_server(server), m_links{toServer, toClient}, m_seed(seed), m_maxSeconds(maxSeconds) {}

UdpImpairmentProxy::~UdpImpairmentProxy() { Stop(); }

bool UdpImpairmentProxy::Start(std::string* error) {
    m_clientFd = OpenLoopbackSocket(SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, &m_port);
    m_serverFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connecting the UDP socket fixes its peer: send needs no address, and the kernel drops
    // datagrams from other senders.
    if (m_clientFd < 0 || m_serverFd < 0 ||
        connect(m_serverFd, reinterpret_cast<const sockaddr*>(&m_server), sizeof(m_server)) != 0) {
        if (error) *error = "the impairment proxy could not open its sockets";
        // Closes whichever of the two sockets did open; no thread is running yet.
        Stop();
        return false;
    }
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// May be called repeatedly, and is still needed after Run has ended by its time limit, as the
// thread must be joined. The join takes up to about 20 ms, the longest poll.
void UdpImpairmentProxy::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_clientFd >= 0) close(m_clientFd);
    if (m_serverFd >= 0) close(m_serverFd);
    m_clientFd = m_serverFd = -1;
}

std::string UdpImpairmentProxy::Url() const { return "udp://127.0.0.1:" + std::to_string(m_port); }

ImpairmentStats UdpImpairmentProxy::Stats() const {
    std::lock_guard<std::mutex> lock(m_statsLock);
    return m_stats;
}

void UdpImpairmentProxy::Run() {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(m_maxSeconds);
    // Each direction gets a seed of its own, and neighbouring seeds share none: 7 gives 15 and 16,
    // 8 gives 17 and 18. The ull keeps large seeds from wrapping at 32 bits.
    Link links[2] = {Link(m_links[0], m_seed * 2ull + 1, start), Link(m_links[1], m_seed * 2ull + 2, start)};
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
    uint64_t arrivals[2] = {0, 0};
    uint64_t latestDelivered[2] = {0, 0};
    sockaddr_in client{};
    bool haveClient = false;
    std::vector<uint8_t> buffer(65536);

    while (!m_stop && Clock::now() < end) {
        int waitMs = 20;
        if (!pending.empty()) {
            auto until = std::chrono::duration_cast<std::chrono::microseconds>(pending.top().due - Clock::now()).count();
            // Rounded up, as 300 us would otherwise become a wait of 0 and spin until due. Overdue
            // entries give 0, and the cap of 20 lets the loop notice m_stop.
            waitMs = static_cast<int>(std::clamp<int64_t>((until + 999) / 1000, 0, 20));
        }
        pollfd watch[2] = {{m_clientFd, POLLIN, 0}, {m_serverFd, POLLIN, 0}};
        poll(watch, 2, waitMs);
        for (int direction = 0; direction < 2; ++direction) {
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                int fd = direction == 0 ? m_clientFd : m_serverFd;
                ssize_t length = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                          &fromLength);
                // Both sockets are non-blocking, so a negative result ends the drain. An empty
                // datagram has length 0 and is relayed like the others.
                if (length < 0) break;
                if (direction == 0 && !haveClient) {
                    client = from;
                    haveClient = true;
                }
                Clock::time_point due;
                // Lost datagrams take a number too; gaps do no harm, since only the order is
                // compared.
                uint64_t order = ++arrivals[direction];
                std::lock_guard<std::mutex> lock(m_statsLock);
                if (!links[direction].Deliver(Clock::now(), &due)) {
                    ++m_stats.lost[direction];
                    continue;
                }
                pending.push({due, order, direction, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
            }
        }
        const Clock::time_point now = Clock::now();
        while (!pending.empty() && pending.top().due <= now) {
            const Pending& next = pending.top();
            if (next.direction == 0) {
                send(m_serverFd, next.bytes.data(), next.bytes.size(), MSG_DONTWAIT);
            } else if (haveClient) {
                sendto(m_clientFd, next.bytes.data(), next.bytes.size(), MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&client), sizeof(client));
            }
            {
                std::lock_guard<std::mutex> lock(m_statsLock);
                ++m_stats.forwarded[next.direction];
                // Counts the latecomer, not those that overtook it: deliveries 2, 3, 1 add one,
                // for the 1.
                if (next.order < latestDelivered[next.direction]) ++m_stats.reordered[next.direction];
            }
            latestDelivered[next.direction] = std::max(latestDelivered[next.direction], next.order);
            // next refers to the top of the queue, so the pop has to come after its last use.
            pending.pop();
        }
    }
}
