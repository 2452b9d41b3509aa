// A small load on the voice server over loopback: 50 sessions in 10 rooms of
// 5, everyone talking, for 3 s. Records the frame cadence each listener sees
// and the CPU the server's threads spend; asserts only generous bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "server/voice/voice_server.h"
#include "voice/packet.h"
#include "voice_test_client.h"

#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // several times slower: record, do not judge, the CPU
#else
constexpr bool kSanitized = false;
#endif

namespace {

using Clock = std::chrono::steady_clock;

// What one client heard. last has a meaning only once frames is above zero.
struct ListenerRecord {
    int frames = 0;
    Clock::time_point last;
    std::vector<double> gapsMs;
};

// The values are taken as a copy, so sorting does not disturb the caller's. The index is rounded
// down: for 200 values, 0.99 * 199 = 197.01 picks index 197, and a fraction of 1.0 picks the
// largest. An empty list gives 0.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

TEST(VoiceLoadTest, FiftySessionsInTenRoomsForThreeSeconds) {
    constexpr int kRooms = 10;
    constexpr int kPerRoom = 5;
    constexpr int kSessions = kRooms * kPerRoom;
    constexpr int kTicks = 300;  // 3 s of 10 ms frames

    ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
    const int port = VoiceServer_GetPort();
    std::vector<std::unique_ptr<VoiceTestClient>> clients;
    for (int i = 0; i < kSessions; ++i) {
        // The source address is derived from the index because the server limits how many sessions
        // one address may hold.
        clients.push_back(std::make_unique<VoiceTestClient>(port, CrowdSourceAddress(i)));
        ASSERT_TRUE(clients.back()->Connect());
        // Clients whose numbers end in the same digit share a room: 0, 10, 20, 30 and 40 are in
        // room-0.
        clients.back()->Join("room-" + std::to_string(i % kRooms), "user" + std::to_string(i));
    }
    // Takes the join answers and notices out of the sockets before measuring starts.
    for (auto& client : clients) client->Drain(20);

    VoiceServerStats before;
    // The counters run on from the server's start, so the load's share is the difference between
    // two readings.
    ASSERT_TRUE(VoiceServer_GetStats(&before));
    const Clock::time_point start = Clock::now();
    // Sending has its own thread so that it does not delay the arrival times taken below. No
    // ASSERT may stand between here and the join: its early return would destroy a running thread
    // and end the process.
    std::thread talkers([&] {
        const uint8_t tick[4] = {0, 0, 0, 0};
        for (int t = 0; t < kTicks; ++t) {
            // Each tick waits for a fixed time counted from start, tick 7 for 70 ms, so a late
            // tick does not push back the ones after it.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * t));
            for (int i = 0; i < kSessions; ++i) {
                clients[i]->SendAudio(static_cast<int16_t>(100 + i));
                // Each client sends one heartbeat a second, spread over the ticks: client 7 at
                // ticks 7, 107 and 207.
                if (t % 100 == i % 100) clients[i]->Send(MSG_HEARTBEAT, tick, sizeof tick);
            }
        }
    });

    std::vector<ListenerRecord> records(kSessions);
    std::vector<pollfd> watches;
    // Watches, clients and records share one order, so a single index serves all three.
    for (auto& client : clients) watches.push_back({client->Fd(), POLLIN, 0});
    std::vector<uint8_t> buffer(kUdpBufferSize);
    // The last frames are sent at about 2990 ms; the extra 200 ms lets them arrive.
    const Clock::time_point end = start + std::chrono::milliseconds(10 * kTicks + 200);
    while (Clock::now() < end) {
        // The 20 ms timeout brings the loop back to check the end time even when nothing arrives.
        if (poll(watches.data(), watches.size(), 20) <= 0) continue;
        for (int i = 0; i < kSessions; ++i) {
            if (!(watches[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // Reads on while datagrams are waiting; MSG_DONTWAIT keeps an emptied socket from
            // holding up the other listeners.
            while (recvfrom(watches[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &fromLength) > kUdpHeaderSize) {
                // recvfrom overwrites the length, so it is set again before the next call.
                fromLength = sizeof from;
                if (buffer[0] != MSG_AUDIO || !clients[i]->IsFromServer(from)) continue;
                ListenerRecord& record = records[i];
                const Clock::time_point now = Clock::now();
                // The first frame has nothing before it to measure from, so n frames give n - 1
                // gaps.
                if (record.frames > 0)
                    record.gapsMs.push_back(std::chrono::duration<double, std::milli>(now - record.last).count());
                record.last = now;
                ++record.frames;
            }
        }
    }
    talkers.join();
    VoiceServerStats after;
    // Read before the server stops and after the last send, so the difference covers the whole
    // load.
    ASSERT_TRUE(VoiceServer_GetStats(&after));
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    VoiceServer_Stop();

    std::vector<double> gaps;
    int fewest = kTicks * 10, most = 0;
    for (const ListenerRecord& record : records) {
        gaps.insert(gaps.end(), record.gapsMs.begin(), record.gapsMs.end());
        fewest = std::min(fewest, record.frames);
        most = std::max(most, record.frames);
    }
    const double meanGap = gaps.empty() ? 0 : std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size();
    // CPU seconds per second of wall time: 0.32 s spent over 3.2 s is 0.1, a tenth of one core.
    const double cpuShare = (after.threadCpuSeconds - before.threadCpuSeconds) / wallSeconds;
    const uint64_t ticks = after.ticks - before.ticks;
    const double tickWorkMeanUs =
        ticks ? static_cast<double>(after.tickWorkMicrosTotal - before.tickWorkMicrosTotal) / ticks : 0;
    std::printf(
        "voice load: %d sessions, %llu ticks in %.2f s; frames per listener %d..%d of %d sent; gap mean %.2f ms, "
        "p50 %.2f, p99 %.2f, max %.2f; server threads CPU %.1f%% of one core; tick work mean %.0f us, max %u us\n",
        kSessions, static_cast<unsigned long long>(ticks), wallSeconds, fewest, most, kTicks, meanGap,
        Percentile(gaps, 0.5), Percentile(gaps, 0.99), Percentile(gaps, 1.0), cpuShare * 100, tickWorkMeanUs,
        after.tickWorkMicrosMax);
    // The properties are whole numbers, so the gaps are stored in microseconds and the CPU share
    // in thousandths: 10.02 ms becomes 10020.
    testing::Test::RecordProperty("frames_min", fewest);
    testing::Test::RecordProperty("gap_mean_us", static_cast<int>(meanGap * 1000));
    testing::Test::RecordProperty("gap_p99_us", static_cast<int>(Percentile(gaps, 0.99) * 1000));
    testing::Test::RecordProperty("server_cpu_permille", static_cast<int>(cpuShare * 1000));
    testing::Test::RecordProperty("tick_work_mean_us", static_cast<int>(tickWorkMeanUs));

    // Every listener got a steady stream, never more than one frame a tick.
    EXPECT_GE(fewest, kTicks / 2);
    // Four others talk in each room, yet a listener must get their sound as one frame a tick, not
    // one frame per talker.
    EXPECT_LE(static_cast<uint64_t>(most), ticks);
    // The bounds sit around the 10 ms frame time. Four separate streams would bring the mean down
    // to about 2.5 ms and fail here.
    EXPECT_GT(meanGap, 7.0);
    EXPECT_LT(meanGap, 15.0);
    if (!kSanitized) {
        EXPECT_LT(cpuShare, 0.5);
    }
}

}  // namespace
