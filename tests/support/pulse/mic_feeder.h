// Test microphone: plays float32 stereo 48 kHz samples into the "micfeed"
// sink of a PulseDaemon, paced in real time by the stream, from its own thread.
// Whatever is queued reaches the "testmic" source about 40-60 ms later; when
// the queue is empty the feeder plays silence, so queued sound starts promptly.
//
//   MicFeeder feeder;                       // after PulseDaemon::Start
//   ASSERT_TRUE(feeder.Start(&error)) << error;
//   feeder.QueueTone(440.0f, 0.25f, 500);   // 500 ms sine, same on both channels
//   feeder.QueueSilence(100);
//   feeder.QueueClick(0.9f);                // one frame at 0.9
//   feeder.WaitUntilPlayed(2000);
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

class MicFeeder {
public:
    explicit MicFeeder(std::string sinkName = "micfeed");
    ~MicFeeder();
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();

    // Interleaved stereo samples (left, right, ...).
    void QueueSamples(const std::vector<float>& samples);
    void QueueTone(float frequencyHz, float amplitude, int durationMs);
    void QueueSilence(int durationMs);
    void QueueClick(float amplitude, int frames = 1);
    // True once everything queued has been handed to the stream.
    bool WaitUntilPlayed(int timeoutMs);
    // Queued frames handed to the stream so far (silence fill not counted).
    uint64_t FramesPlayed() const { return m_framesPlayed.load(); }

private:
    void Run();

    std::string m_sinkName;
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_framesPlayed{0};
    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::deque<float> m_queue;
};
