// Test ears: records what is played on the "speaker" sink of a PulseDaemon
// (from "speaker.monitor", float32 stereo 48 kHz, 10 ms reads) into memory,
// from its own thread, with the arrival time of every read.
//
//   SpeakerRecorder recorder;               // after PulseDaemon::Start
//   ASSERT_TRUE(recorder.Start(&error)) << error;
//   ... make the code under test play something ...
//   long at = recorder.WaitForSoundAbove(0.1f, 2000);   // first loud frame, -1 on time-out
//   std::vector<float> heard = recorder.Samples();      // interleaved stereo
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

class SpeakerRecorder {
public:
    explicit SpeakerRecorder(std::string sourceName = "speaker.monitor");
    ~SpeakerRecorder();
    SpeakerRecorder(const SpeakerRecorder&) = delete;
    SpeakerRecorder& operator=(const SpeakerRecorder&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    // Forgets what was recorded so far; frame numbers start again at 0.
    void Clear();

    std::vector<float> Samples() const;  // interleaved stereo
    size_t FrameCount() const;
    // Steady-clock milliseconds at which the read holding this frame arrived, or -1.
    int64_t FrameTimeMs(size_t frame) const;
    // First frame at or after fromFrame with |sample| > threshold on either channel, or -1.
    long FindFirstAbove(float threshold, size_t fromFrame = 0) const;
    // Waits until such a frame is recorded; its number, or -1 on time-out.
    long WaitForSoundAbove(float threshold, int timeoutMs, size_t fromFrame = 0) const;
    // Waits until at least frames frames are recorded.
    bool WaitForFrames(size_t frames, int timeoutMs) const;

private:
    void Run();

    std::string m_sourceName;
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<int64_t> m_readTimesMs;  // one per 480-frame read
};
