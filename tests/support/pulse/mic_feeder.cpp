// Test microphone feeder: see mic_feeder.h.
#include "mic_feeder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>

namespace {
// Feeds queued sound to a PulseAudio playback stream from a thread of its own. The Queue methods
// turn tones, silence and clicks into interleaved stereo floats and append them to one deque under
// the mutex. Run takes them out in 10 ms chunks, fills any gap with zeros and is paced by the
// blocking write. Start must succeed before anything is played, though samples may be queued
// earlier.
const int kRate = 48000;
const int kChunkFrames = 480;  // 10 ms per write
}  // namespace

MicFeeder::MicFeeder(std::string sinkName) : m_sinkName(std::move(sinkName)) {}

MicFeeder::~MicFeeder() { Stop(); }

bool MicFeeder::Start(std::string* error) {
    if (m_stream) return true;
    pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    // 40 ms ahead, refilled per 10 ms chunk: the server then runs "micfeed" at
    // a 10 ms latency, so "testmic" posts 10 ms blocks as a real microphone
    // does at the engine's fragment. At 30 ms it ran at 5 ms, and every
    // capture stream of the tests woke twice per block.
    attr.tlength = kChunkFrames * 8 * 4;
    attr.prebuf = (uint32_t)-1;
    attr.minreq = kChunkFrames * 8;
    attr.fragsize = (uint32_t)-1;
    int err = 0;
    m_stream = pa_simple_new(nullptr, "velto-test-mic", PA_STREAM_PLAYBACK, m_sinkName.c_str(), "mic feed",
                             &spec, nullptr, &attr, &err);
    if (!m_stream) {
        if (error) *error = std::string("mic feeder: ") + pa_strerror(err);
        return false;
    }
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void MicFeeder::Stop() {
    if (!m_stream) return;
    m_stop = true;
    // Run uses the stream without a lock, so the thread must have ended before the stream is
    // freed.
    if (m_thread.joinable()) m_thread.join();
    pa_simple_free(m_stream);
    m_stream = nullptr;
}

void MicFeeder::Run() {
    float chunk[kChunkFrames * 2];
    while (!m_stop) {
        size_t taken = 0;
        {
            // The lock covers only the copying; the write below blocks, and holding it there would
            // stall callers that queue sound.
            std::lock_guard<std::mutex> lock(m_mutex);
            while (taken < kChunkFrames * 2 && !m_queue.empty()) {
                chunk[taken++] = m_queue.front();
                m_queue.pop_front();
            }
            if (m_queue.empty()) m_drained.notify_all();
        }
        // A short chunk is padded to full length: with 300 samples taken, the remaining 660 become
        // silence and 150 frames are counted as played.
        for (size_t i = taken; i < kChunkFrames * 2; ++i) chunk[i] = 0.0f;
        int err = 0;
        if (pa_simple_write(m_stream, chunk, sizeof chunk, &err) < 0) break;  // blocks: real-time pacing
        m_framesPlayed += taken / 2;
    }
}

void MicFeeder::QueueSamples(const std::vector<float>& samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.insert(m_queue.end(), samples.begin(), samples.end());
}

void MicFeeder::QueueTone(float frequencyHz, float amplitude, int durationMs) {
    // Whole frames per millisecond: 48000 / 1000 * 500 ms gives 24000 frames, or 48000 samples.
    int frames = kRate / 1000 * durationMs;
    std::vector<float> samples(frames * 2);
    for (int i = 0; i < frames; ++i) {
        float v = amplitude * std::sin(2.0 * M_PI * frequencyHz * i / kRate);
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    QueueSamples(samples);
}

void MicFeeder::QueueSilence(int durationMs) { QueueSamples(std::vector<float>(kRate / 1000 * durationMs * 2, 0.0f)); }

void MicFeeder::QueueClick(float amplitude, int frames) { QueueSamples(std::vector<float>(frames * 2, amplitude)); }

bool MicFeeder::WaitUntilPlayed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before waiting, so an already empty queue returns true at once, and
    // again after each wake-up.
    return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queue.empty(); });
}
