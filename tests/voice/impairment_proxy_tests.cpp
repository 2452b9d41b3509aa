// The impairing proxy the network tests and the benchmark rely on: its delay,
// loss and reordering are what they claim, and the same seed gives the same
// network.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "loopback_socket.h"
#include "udp_impairment_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends `count` numbered datagrams 2 ms apart through a proxy in front of an
// echo server; the numbers that came back, with the shortest round trip.
struct Trip {
    std::set<int> returned;
    double shortestMs = 1e9;
    ImpairmentStats stats;
};

Trip RunThrough(const LinkImpairment& link, uint32_t seed, int count) {
    int port = 0;
    int echo = OpenLoopbackSocket(SOCK_DGRAM, &port);
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        char buffer[64];
        while (!stop) {
            pollfd watch{echo, POLLIN, 0};
            if (poll(&watch, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t got = recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got > 0) sendto(echo, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    sockaddr_in server{};
    EXPECT_TRUE(ParseUdpUrl("udp://127.0.0.1:" + std::to_string(port), &server));
    UdpImpairmentProxy proxy(server, link, link, seed, 10);
    EXPECT_TRUE(proxy.Start());
    int client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    EXPECT_TRUE(ParseUdpUrl(proxy.Url(), &to));
    Trip trip;
    std::vector<Clock::time_point> sent(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        sent[static_cast<size_t>(i)] = Clock::now();
        sendto(client, &i, sizeof(i), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (;;) {
        pollfd watch{client, POLLIN, 0};
        if (poll(&watch, 1, 300) <= 0) break;
        int number = -1;
        if (recv(client, &number, sizeof(number), 0) != sizeof(number) || number < 0 || number >= count) continue;
        trip.returned.insert(number);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent[static_cast<size_t>(number)]).count();
        trip.shortestMs = std::min(trip.shortestMs, ms);
    }
    trip.stats = proxy.Stats();
    close(client);
    stop = true;
    echoer.join();
    close(echo);
    return trip;
}

TEST(ImpairmentProxy, DelaysLosesAndReordersAsConfiguredAndTheSeedRepeatsIt) {
    LinkImpairment delayed;
    delayed.baseDelayMs = 30;
    Trip slow = RunThrough(delayed, 1, 20);
    EXPECT_EQ(slow.returned.size(), 20u);
    EXPECT_GE(slow.shortestMs, 59.0) << "30 ms each way";

    LinkImpairment lossy;
    lossy.lossRate = 0.5;
    Trip first = RunThrough(lossy, 7, 200);
    Trip again = RunThrough(lossy, 7, 200);
    // Half is lost each way: about a quarter comes back.
    EXPECT_GT(first.returned.size(), 25u);
    EXPECT_LT(first.returned.size(), 80u);
    EXPECT_EQ(first.returned, again.returned) << "the same seed, the same losses";

    LinkImpairment jittery;
    jittery.baseDelayMs = 20;
    jittery.jitterSdMs = 10;
    Trip shuffled = RunThrough(jittery, 3, 100);
    EXPECT_EQ(shuffled.returned.size(), 100u);
    EXPECT_GT(shuffled.stats.reordered[0] + shuffled.stats.reordered[1], 10u) << "2 ms apart, 10 ms of jitter";
}

}  // namespace
