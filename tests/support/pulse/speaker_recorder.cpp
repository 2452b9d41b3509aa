// Test speaker recorder: see speaker_recorder.h.
#include "speaker_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>

#include "poll_until.h"

namespace {
// Records a PulseAudio source into memory from a thread of its own and answers questions about
// what was heard. Run appends a fixed block of 480 frames per read together with one arrival time,
// so a frame number leads straight to its time. The queries take the same mutex as Run, and the
// waiting methods simply repeat them every 10 ms until they succeed or time runs out. Recording
// begins with Start and ends when Stop joins the thread.
const int kRate = 48000;
const int kReadFrames = 480;

// The steady clock does not jump when the system time is changed, so differences between these
// values are real durations.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

SpeakerRecorder::SpeakerRecorder(std::string sourceName) : m_sourceName(std::move(sourceName)) {}

SpeakerRecorder::~SpeakerRecorder() { Stop(); }

bool SpeakerRecorder::Start(std::string* error) {
    if (m_stream) return true;
    pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.tlength = (uint32_t)-1;
    attr.prebuf = (uint32_t)-1;
    attr.minreq = (uint32_t)-1;
    // In bytes: 480 frames of two 4-byte floats make 3840.
    attr.fragsize = kReadFrames * 8;  // 10 ms, otherwise reads come in ~2 s chunks
    int err = 0;
    m_stream = pa_simple_new(nullptr, "velto-test-ears", PA_STREAM_RECORD, m_sourceName.c_str(), "speaker record",
                             &spec, nullptr, &attr, &err);
    if (!m_stream) {
        if (error) *error = std::string("speaker recorder: ") + pa_strerror(err);
        return false;
    }
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SpeakerRecorder::Stop() {
    if (!m_stream) return;
    m_stop = true;
    // The thread sees the flag only after its current read returns, and it must be gone before the
    // stream it reads from is freed.
    if (m_thread.joinable()) m_thread.join();
    pa_simple_free(m_stream);
    m_stream = nullptr;
}

void SpeakerRecorder::Run() {
    float chunk[kReadFrames * 2];
    while (!m_stop) {
        int err = 0;
        if (pa_simple_read(m_stream, chunk, sizeof chunk, &err) < 0) break;
        // Taken before the lock, so waiting for a query to finish does not make the block look
        // later than it was.
        int64_t now = NowMs();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.insert(m_samples.end(), chunk, chunk + kReadFrames * 2);
        // Added under the same lock as the samples; the lookup in FrameTimeMs relies on exactly
        // one time per 480 frames.
        m_readTimesMs.push_back(now);
    }
}

void SpeakerRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.clear();
    m_readTimesMs.clear();
}

std::vector<float> SpeakerRecorder::Samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

size_t SpeakerRecorder::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size() / 2;
}

int64_t SpeakerRecorder::FrameTimeMs(size_t frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Frame 1000 lies in read 2, which holds frames 960 to 1439.
    size_t read = frame / kReadFrames;
    return read < m_readTimesMs.size() ? m_readTimesMs[read] : -1;
}

long SpeakerRecorder::FindFirstAbove(float threshold, size_t fromFrame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Steps through single samples, so both channels are checked: from frame 10 it starts at
    // sample 20, and a hit at sample 21 is still frame 10.
    for (size_t i = fromFrame * 2; i < m_samples.size(); ++i) {
        if (std::fabs(m_samples[i]) > threshold) return (long)(i / 2);
    }
    return -1;
}

long SpeakerRecorder::WaitForSoundAbove(float threshold, int timeoutMs, size_t fromFrame) const {
    long found = -1;
    // The lock is taken anew in each poll and released in between, so the recording thread can add
    // blocks during the wait.
    PollUntil([&] { return (found = FindFirstAbove(threshold, fromFrame)) >= 0; }, timeoutMs, 10);
    return found;
}

bool SpeakerRecorder::WaitForFrames(size_t frames, int timeoutMs) const {
    return PollUntil([&] { return FrameCount() >= frames; }, timeoutMs, 10);
}
