// Who plays received audio out, on the platform clock: an audio output that
// asks for due audio (Network_PlayDueAudio) paces the playout on its own
// thread, and the network thread takes it back when the output stops
// asking. The network thread sleeps until something is due, and a
// disconnect ends that sleep at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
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

// Stands in for the audio output: asks for due audio every 10 ms.
class PullingOutput {
public:
    void Start() {
        m_thread = std::thread([this] {
            m_id = std::this_thread::get_id();
            while (!m_stop.load()) {
                Network_PlayDueAudio(480);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::thread::id Id() const { return m_id; }
    ~PullingOutput() { Stop(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::thread::id m_id;
};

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

}  // namespace
