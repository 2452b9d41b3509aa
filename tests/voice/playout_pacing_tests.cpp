// Who receives and plays out, on the platform clock: an audio output that
// asks for due audio (Network_PlayDueAudio) paces the playout and reads the
// server's datagrams on its own thread, with their kernel arrival times,
// while the network thread sleeps; the network thread takes both back when
// the output stops asking. The network thread sleeps until something is
// due, and a disconnect ends that sleep at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "thread_stats.h"
#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"

namespace {

// Real frames released to the audio callback (fills of missing turns left
// out): their number, and the thread.
constexpr uint8_t kMark[2] = {0x5A, 0xA5};
struct Released {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::thread::id>> frames;

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};
Released g_released;

void RecordRelease(const uint8_t* frame, int length) {
    if (length < 3 || frame[1] != kMark[0] || frame[2] != kMark[1]) return;
    std::lock_guard<std::mutex> lock(g_released.mutex);
    g_released.frames.emplace_back(frame[0], std::this_thread::get_id());
}

// Stands in for the audio output: asks for due audio every periodMs.
class PullingOutput {
public:
    explicit PullingOutput(int periodMs = 10) : m_periodMs(periodMs) {}
    void Start() {
        m_thread = std::thread([this] {
            m_id = std::this_thread::get_id();
            while (!m_stop.load()) {
                {
                    std::lock_guard<std::mutex> lock(m_asking);
                    Network_PlayDueAudio(480);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(m_periodMs));
            }
        });
    }
    // Runs step with the output between two requests, holding the next one back until it returns.
    void BetweenRequests(const std::function<void()>& step) {
        std::lock_guard<std::mutex> lock(m_asking);
        step();
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::thread::id Id() const { return m_id; }
    ~PullingOutput() { Stop(); }

private:
    int m_periodMs;
    std::mutex m_asking;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::thread::id m_id;
};

// Messages from the session with the thread they were handed over on.
struct ThreadedMessages {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> calls;

    // The thread that delivered text, once it has come; false after timeoutMs.
    bool WaitFor(const std::string& text, std::thread::id* thread, int timeoutMs = 2000) {
        return ::WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& [seen, by] : calls) {
                    if (seen != text) continue;
                    *thread = by;
                    return true;
                }
                return false;
            },
            timeoutMs);
    }
};
ThreadedMessages g_messages;

void RecordMessage(int, const char* text) {
    std::lock_guard<std::mutex> lock(g_messages.mutex);
    g_messages.calls.emplace_back(text, std::this_thread::get_id());
}

// Context switches of the session's network thread so far (-1: no such thread).
long NetworkThreadSwitches() {
    for (const auto& [id, thread] : ThreadStats_Sample(0)) {
        if (thread.name == "voice-network") return thread.switches;
    }
    return -1;
}

class VoicePlayoutPacing : public VoiceSessionTest {
protected:
    void SetUp() override {
        VoiceSessionTest::SetUp();
        FakeClock_Uninstall();  // real time: the output and the frames keep it
        {
            std::lock_guard<std::mutex> lock(g_released.mutex);
            g_released.frames.clear();
        }
        Network_SetAudioCallback(RecordRelease);
        {
            std::lock_guard<std::mutex> lock(g_messages.mutex);
            g_messages.calls.clear();
        }
        Network_SetMessageCallback(RecordMessage);
    }

    // Starts the output and lets the network thread see it asking: the thread
    // notices at its next wake-up (a datagram here), and from then on leaves
    // the socket to the output.
    void StartAsking(PullingOutput& output) {
        output.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SyncWithNetworkThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    // Frames numbered from `first`, one per 10 ms, stamped like a sender's.
    void SendFrames(uint8_t first, int count) {
        for (int i = 0; i < count; ++i) {
            std::string payload(4, '\0');
            WriteBigEndian32(reinterpret_cast<uint8_t*>(&payload[0]), Platform_GetTickMs());
            payload += static_cast<char>(first + i);
            payload += static_cast<char>(kMark[0]);
            payload += static_cast<char>(kMark[1]);
            payload += std::string(1917, '\0');
            peer.Send(MSG_AUDIO, sessionId, payload);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(VoicePlayoutPacing, AnOutputThatAsksPlaysTheFramesOutOnItsThreadAndTheNetworkThreadTakesOverWhenItStops) {
    ASSERT_TRUE(Connect());
    PullingOutput output;
    output.Start();
    SendFrames(0, 20);
    ASSERT_TRUE(WaitFor([] { return g_released.Count() >= 18; }, 2000));
    // Stopped once it has taken the last of them: what it leaves queued the
    // network thread plays out when it takes over.
    ASSERT_TRUE(WaitFor([] { return g_audioQueueCount.load() == 0; }, 1000));
    output.Stop();
    size_t pulled = g_released.Count();
    // The output has stopped asking: after a short while the network thread releases.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendFrames(20, 20);
    ASSERT_TRUE(WaitFor([pulled] { return g_released.Count() >= pulled + 18; }, 2000));

    std::lock_guard<std::mutex> lock(g_released.mutex);
    std::thread::id outputThread = output.Id();
    for (size_t i = 0; i < g_released.frames.size(); ++i) {
        const auto& [number, thread] = g_released.frames[i];
        if (number < 20) {
            EXPECT_EQ(thread, outputThread) << "frame " << int(number);
        } else {
            EXPECT_NE(thread, outputThread) << "frame " << int(number);
        }
        if (i > 0) {
            EXPECT_GT(number, g_released.frames[i - 1].first) << "frames out of order";
        }
    }
}

// The thread sleeps towards its next heartbeat (up to a second), yet a
// disconnect ends it straight away instead of waiting for the stop's time limit.
TEST_F(VoicePlayoutPacing, ADisconnectEndsTheNetworkThreadsSleepAtOnce) {
    ASSERT_TRUE(Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = std::chrono::steady_clock::now();
    Network_Disconnect();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(ReadDebugLog().find("Warning: Network thread did not stop"), std::string::npos);
}

// The output reads what the server sends just before it plays out: frames,
// notices and messages are handled on its thread, a stranger's datagram is
// dropped there too, and the network thread does not wake for any of them.
TEST_F(VoicePlayoutPacing, WhileTheOutputAsksItHandlesTheDatagramsAndTheNetworkThreadStaysAsleep) {
    ASSERT_TRUE(Connect());
    PullingOutput output;
    StartAsking(output);
    long switchesBefore = NetworkThreadSwitches();
    ASSERT_GE(switchesBefore, 0);

    ScriptedPeer stranger;
    sockaddr_in client = peer.Client();
    uint8_t forged[kUdpHeaderSize + 8];
    WriteUdpHeader(forged, MSG_CHAT, sessionId, 1);
    memcpy(forged + kUdpHeaderSize, "stranger", 8);
    stranger.SendRawTo(client, forged, sizeof(forged));
    peer.Send(MSG_CHAT, sessionId, "hello");
    peer.Send(MSG_SPEAKING, sessionId, "{\"peerId\":\"p7\",\"speaking\":true}");
    SendFrames(0, 50);
    ASSERT_TRUE(WaitFor([] { return g_released.Count() >= 48; }, 2000));
    long switches = NetworkThreadSwitches() - switchesBefore;

    std::thread::id by;
    ASSERT_TRUE(g_messages.WaitFor("hello", &by));
    EXPECT_EQ(by, output.Id());
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.speaking.size(), 1u);
        EXPECT_EQ(g_recorder.speaking[0].peerId, "p7");
    }
    {
        std::lock_guard<std::mutex> lock(g_released.mutex);
        for (const auto& [number, thread] : g_released.frames) {
            EXPECT_EQ(thread, output.Id()) << "frame " << int(number);
        }
    }
    EXPECT_FALSE(g_messages.WaitFor("stranger", &by, 50)) << "a datagram from another address was handled";
    // Over the ~0.6 s: a look every ~100 ms whether the output still asks,
    // and a heartbeat; receiving itself would be one wake-up per datagram.
    EXPECT_LT(switches, 20) << "the network thread woke for the datagrams";
}

// Frames sent evenly but read in fours (the output asks every 40 ms), and a
// heartbeat answer left in the socket for 40 ms: each keeps the time it
// arrived, so the jitter estimate stays at about nothing and the round trip
// at about nothing, not the time it waited to be read.
TEST_F(VoicePlayoutPacing, ADatagramThatWaitedInTheSocketKeepsItsArrivalTime) {
    ASSERT_TRUE(Connect());
    PullingOutput output(40);
    StartAsking(output);
    SendFrames(0, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last of them read too
    EXPECT_GT(g_released.Count(), 0u);
    EXPECT_LE(g_jitterEstimateMs.load(), 2u) << g_released.Count() << " released, " << g_audioFramesLate.load()
                                              << " late, " << g_audioFramesStale.load() << " stale";

    g_smoothedRttMs.store(1);
    Datagram heartbeat;
    ASSERT_TRUE(peer.ReceiveType(MSG_HEARTBEAT, &heartbeat, 2000));
    output.BetweenRequests([&] {
        peer.Send(MSG_HEARTBEAT_ACK, sessionId, heartbeat.Text());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_TRUE(g_heartbeatInFlight.load()) << "the answer was read before the output asked";
    });
    ASSERT_TRUE(WaitFor([] { return !g_heartbeatInFlight.load(); })) << "answer not taken";
    // A round trip of about 1 ms keeps the estimate at 1; the 40 ms of waiting would have made it 6.
    EXPECT_EQ(g_smoothedRttMs.load(), 1u);
}

// Once the output has stopped asking, a message waiting in the socket is
// handled by the network thread within the time the output counts as
// gone (100 ms), not at its next heartbeat.
TEST_F(VoicePlayoutPacing, WhenTheOutputStopsAskingTheNetworkThreadTakesOverSoon) {
    ASSERT_TRUE(Connect());
    PullingOutput output;
    StartAsking(output);
    peer.Send(MSG_CHAT, sessionId, "before");
    std::thread::id by;
    ASSERT_TRUE(g_messages.WaitFor("before", &by));
    EXPECT_EQ(by, output.Id());
    output.Stop();

    auto sent = std::chrono::steady_clock::now();
    peer.Send(MSG_CHAT, sessionId, "after");
    ASSERT_TRUE(g_messages.WaitFor("after", &by));
    auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_NE(by, output.Id());
    EXPECT_NE(by, std::this_thread::get_id());
    EXPECT_LT(took, std::chrono::milliseconds(400));
}

// The server's end, read by the output: the session ends as when the network
// thread reads it, reported once and from the network thread, and nothing
// after it is handled.
TEST_F(VoicePlayoutPacing, AServerDisconnectReadByTheOutputIsReportedOnceFromTheNetworkThread) {
    ASSERT_TRUE(Connect());
    PullingOutput output;
    StartAsking(output);
    peer.Send(MSG_CHAT, sessionId, "last");
    peer.Send(MSG_DISCONNECT, sessionId, "bye");
    ASSERT_TRUE(g_recorder.WaitUntil([] { return g_recorder.disconnected == 1; }));
    std::thread::id by;
    ASSERT_TRUE(g_messages.WaitFor("last", &by));
    EXPECT_EQ(by, output.Id()) << "the output did not read the server's end";
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_NE(g_recorder.disconnectedThreads[0], output.Id());
        EXPECT_NE(g_recorder.disconnectedThreads[0], std::this_thread::get_id());
    }
    EXPECT_NE(ReadDebugLog().find("Server disconnected us"), std::string::npos);

    peer.Send(MSG_CHAT, sessionId, "late");
    EXPECT_FALSE(g_messages.WaitFor("late", &by, 300)) << "handled after the server's end";
    EXPECT_TRUE(Network_IsConnected());
    output.Stop();
    Network_Disconnect();
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_EQ(g_recorder.disconnected, 2);
}

// A disconnect while the output reads a stream of frames ends at once, and
// no frame of the closed session is left queued for the next one.
TEST_F(VoicePlayoutPacing, ADisconnectWhileTheOutputReadsLeavesNothingForTheNextSession) {
    ASSERT_TRUE(Connect(5));
    PullingOutput output(1);
    output.Start();
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) SendFrames(0, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = std::chrono::steady_clock::now();
    Network_Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sending = false;
    sender.join();
    EXPECT_EQ(g_audioQueueCount.load(), 0);

    ASSERT_TRUE(Connect(6));
    SyncWithNetworkThread();
    EXPECT_EQ(g_audioQueueCount.load(), 0);
    output.Stop();
}

}  // namespace
