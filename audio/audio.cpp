// Audio engine: capture and render threads on the sound server, each waking
// on a 10 ms grid. The capture thread drains what the capture stream holds, cut
// into 480-frame blocks: gain, level, input callback, loopback copy. The
// render thread fills what the playback stream can take from the mixing buffer.
#include "audio/audio.h"

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/audio_engine_state.h"
#include "audio/mixing_buffer.h"
#include "core/debug_log.h"
#include "platform/manual_event.h"
#include "platform/worker_thread.h"

char g_inputDevice[kAudioDeviceNameSize];
char g_outputDevice[kAudioDeviceNameSize];

// Streams are read by the worker threads under the connection lock; they are
// replaced only while the threads are stopped.
static pa_stream* g_captureStream;
static pa_stream* g_renderStream;
static WorkerThread g_hCaptureThread;
static WorkerThread g_hRenderThread;
// One start's stop event, shared by its two threads. Each start makes a new
// one instead of resetting the old: a thread left to end on its own after a
// timed-out stop keeps seeing its own event set, and ends.
static std::shared_ptr<ManualResetEvent> g_hStopEvent;
static bool g_initialized;
// Set when Audio_Init found no server, so the defaults are picked on reconnect.
static bool g_defaultsPending;
static std::atomic<bool> g_isRunning{false};
static std::atomic<bool> g_renderActive{false};
static std::atomic<bool> g_loopbackEnabled{false};
static std::atomic<float> g_inputGain{1.0f};
static std::atomic<float> g_outputVolume{1.0f};
static std::atomic<AudioInputCallback> g_inputCallback{nullptr};
static std::atomic<AudioLevelCallback> g_levelCallback{nullptr};
static MixingBuffer g_loopbackBuffer;

static const int kWakeMs = 10;
static const uint32_t kJoinTimeoutMs = 1000;
static const int kBlockFrames = 480;  // 10 ms at 48 kHz
static const int kChannels = 2;
static const int kBytesPerFrame = kChannels * (int)sizeof(float);
// Capture is re-blocked here. Under one hold of the connection lock the
// thread takes chunks while the largest chunk the server hands out at once
// still fits, so a backlog is drained in few passes.
static const int kMaxChunkFrames = 16384;
static const int kCaptureStagingFrames = kBlockFrames + 2 * kMaxChunkFrames;
// Each capture thread has its own, so a thread left to end on its own never
// shares blocks with the next start's thread.
struct CaptureStaging {
    float samples[kCaptureStagingFrames * kChannels];
    int frames = 0;
};
// The most the render thread writes per wake-up (200 ms).
static const int kRenderMaxFrames = 9600;
static float g_renderBlock[kRenderMaxFrames * kChannels];

bool AudioEngine_IsRunning() { return g_isRunning.load(); }

// Waits for the thread's next wake-up; true when told to stop. The wake-ups
// keep to a fixed 10 ms grid: waiting 10 ms after the work would stretch the
// period by the work's time, and every few dozen rounds a round would meet
// two blocks (or find none) - a jolt that the playout and the voice server
// then have to ride out. After a stall the grid starts again from now.
static bool WaitForNextWake(ManualResetEvent& stop, std::chrono::steady_clock::time_point* next) {
    if (stop.WaitUntil(*next)) return true;
    const auto period = std::chrono::milliseconds(kWakeMs);
    const auto now = std::chrono::steady_clock::now();
    *next = now - *next > period ? now + period : *next + period;
    return false;
}

/* --- Capture thread --- */

static void ProcessCaptureBlock(float* samples, int frameCount) {
    int count = frameCount * kChannels;
    float gain = g_inputGain.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) samples[i] *= gain;
    if (AudioLevelCallback level = g_levelCallback.load()) level(CalculateRMS(samples, count));
    if (AudioInputCallback input = g_inputCallback.load()) input(samples, frameCount);
    if (g_loopbackEnabled.load(std::memory_order_relaxed)) MixingBuffer_Copy(&g_loopbackBuffer, samples, count);
}

// No block goes out once the thread is told to stop (a callback may have
// held it past the stop's wait).
// Returns the number of blocks delivered.
static int DeliverCompleteBlocks(CaptureStaging& staging, const ManualResetEvent& stop) {
    int offset = 0;
    while (staging.frames - offset >= kBlockFrames && !stop.IsSet()) {
        ProcessCaptureBlock(staging.samples + offset * kChannels, kBlockFrames);
        offset += kBlockFrames;
    }
    staging.frames -= offset;
    if (offset > 0 && staging.frames > 0) {
        memmove(staging.samples, staging.samples + offset * kChannels, (size_t)staging.frames * kBytesPerFrame);
    }
    return offset / kBlockFrames;
}

static void StageCapturedBytes(CaptureStaging& staging, const void* data, size_t bytes) {
    int frames = (int)(bytes / kBytesPerFrame);
    int room = kCaptureStagingFrames - staging.frames;
    if (frames > room) frames = room;
    memcpy(staging.samples + staging.frames * kChannels, data, (size_t)frames * kBytesPerFrame);
    staging.frames += frames;
}

// Takes what the capture stream holds into the staging buffer, as far as it
// has room; true when it stopped for room, so more may be waiting. All chunks
// go under one hold of the lock: each drop frees a server block, and the main
// loop sends those releases together after the unlock instead of waking once
// per chunk. A stopped thread leaves the stream alone: it may already be the
// next start's.
static bool TakeCaptureChunks(CaptureStaging& staging, const ManualResetEvent& stop) {
    bool full = false;
    PulseConnection_Lock();
    pa_stream* stream = stop.IsSet() ? nullptr : g_captureStream;
    while (stream) {
        if (kCaptureStagingFrames - staging.frames < kMaxChunkFrames) {
            full = true;
            break;
        }
        const void* data = nullptr;
        size_t bytes = 0;
        // An empty stream answers with no data and no length.
        if (pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0) break;
        if (data) StageCapturedBytes(staging, data, bytes);  // a hole (no data) is dropped
        pa_stream_drop(stream);
    }
    PulseConnection_Unlock();
    return full;
}

// The capture thread wakes once per block, just after the sound server has
// handed the block over: each wake-up comes a little (kCaptureCreep) earlier
// than one period after the last one that found a block, and one that finds
// none looks again 1 ms later. So a block waits about a millisecond for the
// thread instead of anything up to a whole period, and blocks go out one per
// period, never none and then two (which the voice server would have to
// ride out). A stream that delivers nothing is looked at every period.
static const auto kCaptureCreep = std::chrono::microseconds(100);
static const auto kCaptureRetry = std::chrono::milliseconds(1);
static const int kCaptureRetries = 12;

static void CaptureThreadMain(ManualResetEvent& stop, CaptureStaging& staging) {
    const auto period = std::chrono::milliseconds(kWakeMs);
    auto wake = std::chrono::steady_clock::now() + period;
    int retries = 0;
    while (!stop.WaitUntil(wake)) {
        const auto woke = std::chrono::steady_clock::now();
        // Callbacks run outside the connection lock so the server's thread never waits on them.
        int delivered = 0;
        bool more;
        do {
            more = TakeCaptureChunks(staging, stop);
            delivered += DeliverCompleteBlocks(staging, stop);
        } while (more && !stop.IsSet());  // after a stop the connection itself may be gone
        // From the deadline, not the moment of waking: the wake-up's own
        // lateness would otherwise eat the creep.
        if (delivered == 0 && retries < kCaptureRetries) {
            ++retries;
            wake = woke + kCaptureRetry;
        } else {
            retries = 0;
            wake += period - (delivered > 0 ? kCaptureCreep : std::chrono::microseconds(0));
            if (wake < woke) wake = woke + period;  // after a stall, start again from now
        }
    }
}

/* --- Render thread --- */

// Like capture, a stopped render thread no longer touches the stream.
static pa_stream* RenderStreamLocked(const ManualResetEvent& stop) { return stop.IsSet() ? nullptr : g_renderStream; }

static size_t RenderWritableBytes(const ManualResetEvent& stop) {
    PulseConnection_Lock();
    pa_stream* stream = RenderStreamLocked(stop);
    size_t writable = stream ? pa_stream_writable_size(stream) : (size_t)-1;
    PulseConnection_Unlock();
    return writable;
}

static void RenderThreadMain(ManualResetEvent& stop) {
    PulseConnection_Lock();
    const pa_buffer_attr* attr = g_renderStream ? pa_stream_get_buffer_attr(g_renderStream) : nullptr;
    int bufferFrames = attr ? (int)(attr->tlength / kBytesPerFrame) : 0;
    PulseConnection_Unlock();
    if (bufferFrames <= 0) return;
    if (bufferFrames > kRenderMaxFrames) bufferFrames = kRenderMaxFrames;

    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWakeMs);
    while (!WaitForNextWake(stop, &wake)) {
        size_t writable = RenderWritableBytes(stop);
        if (writable == (size_t)-1 || writable < (size_t)kBytesPerFrame) continue;
        int frames = (int)(writable / kBytesPerFrame);
        if (frames > bufferFrames) frames = bufferFrames;
        MixingBuffer_Render(&g_loopbackBuffer, g_renderBlock, frames * kChannels,
                            g_outputVolume.load(std::memory_order_relaxed));
        MixingBuffer_SetNextRead(&g_loopbackBuffer, std::chrono::duration_cast<std::chrono::microseconds>(
                                                        wake.time_since_epoch()).count());
        PulseConnection_Lock();
        if (pa_stream* stream = RenderStreamLocked(stop)) {
            pa_stream_write(stream, g_renderBlock, (size_t)frames * kBytesPerFrame, nullptr, 0,
                            PA_SEEK_RELATIVE);
        }
        PulseConnection_Unlock();
    }
}

/* --- Lifecycle --- */

void AudioEngine_UseDefaultDevices() {
    int captureCount = 0;
    if (!PulseConnection_GetDefaultDevice(PULSE_CAPTURE, g_inputDevice, sizeof g_inputDevice)) {
        g_inputDevice[0] = '\0';
        DebugLog("Warning: No default input device: %s", "the sound server names none");
    } else if (AudioEngine_FindDevice(PULSE_CAPTURE, g_inputDevice, &captureCount) < 0) {
        // Without a microphone the server's default source is the monitor of
        // the default sink: recording it would send the room's own voices back.
        g_inputDevice[0] = '\0';
        DebugLog("Warning: No default input device: %s", "the default source is a monitor");
    }
    if (!PulseConnection_GetDefaultDevice(PULSE_RENDER, g_outputDevice, sizeof g_outputDevice)) {
        g_outputDevice[0] = '\0';
        DebugLog("Warning: No default output device: %s", "the sound server names none");
    }
}

// Connects when there is no usable connection (first use, or the server
// went away and may be back).
static bool EnsureConnected(char* error, size_t errorSize) {
    if (PulseConnection_IsReady()) return true;
    PulseConnection_Close();
    if (!PulseConnection_Open(error, errorSize)) {
        DebugLog("Warning: Could not connect to the sound server: %s", error);
        return false;
    }
    return true;
}

bool Audio_Init() {
    if (g_initialized) return true;
    // Without a sound server the program still starts (text chat works);
    // Audio_Start tries again later.
    char error[256];
    if (EnsureConnected(error, sizeof error)) {
        AudioEngine_UseDefaultDevices();
        g_defaultsPending = false;
    } else {
        g_inputDevice[0] = g_outputDevice[0] = '\0';
        DebugLog("Warning: No default input device: %s", error);
        DebugLog("Warning: No default output device: %s", error);
        g_defaultsPending = true;
    }
    g_initialized = true;
    DebugLog("Audio system initialized");
    return true;
}

static void CloseStreams() {
    g_renderActive = false;
    PulseConnection_Lock();
    pa_stream* capture = g_captureStream;
    pa_stream* render = g_renderStream;
    g_captureStream = g_renderStream = nullptr;
    PulseConnection_Unlock();
    PulseConnection_CloseStream(capture);
    PulseConnection_CloseStream(render);
}

void Audio_Cleanup() {
    Audio_Stop();
    CloseStreams();
    PulseConnection_Close();
    g_inputDevice[0] = g_outputDevice[0] = '\0';
    g_initialized = false;
    DebugLog("Audio system cleaned up");
}

// Output is optional: any failure leaves rendering off.
static pa_stream* OpenRenderStream() {
    if (!g_outputDevice[0]) return nullptr;
    char error[256];
    pa_stream* stream = PulseConnection_CreateStream(PULSE_RENDER, error, sizeof error);
    if (stream && !PulseConnection_ConnectStream(stream, PULSE_RENDER, g_outputDevice, error, sizeof error)) {
        PulseConnection_CloseStream(stream);
        stream = nullptr;
    }
    return stream;
}

bool Audio_Start() {
    if (g_isRunning) return true;
    if (!g_initialized) return false;
    char error[256];
    if (EnsureConnected(error, sizeof error) && g_defaultsPending) {
        AudioEngine_UseDefaultDevices();
        g_defaultsPending = false;
    }
    if (!g_inputDevice[0] || !PulseConnection_IsReady()) return false;

    pa_stream* capture = PulseConnection_CreateStream(PULSE_CAPTURE, error, sizeof error);
    if (!capture) {
        DebugLog("Error: Could not activate input client: %s", error);
        return false;
    }
    if (!PulseConnection_ConnectStream(capture, PULSE_CAPTURE, g_inputDevice, error, sizeof error)) {
        DebugLog("Error: Could not initialize input client: %s", error);
        PulseConnection_CloseStream(capture);
        return false;
    }
    pa_stream* render = OpenRenderStream();

    PulseConnection_Lock();
    g_captureStream = capture;
    g_renderStream = render;
    PulseConnection_Unlock();

    auto stop = std::make_shared<ManualResetEvent>();
    auto staging = std::make_shared<CaptureStaging>();
    g_hStopEvent = stop;
    if (!PulseConnection_StartStream(capture, error, sizeof error)) {
        DebugLog("Error: Could not start capture: %s", error);
        CloseStreams();
        return false;
    }
    if (render) PulseConnection_StartStream(render, error, sizeof error);

    // The threads hold their own references: one left to end on its own outlives this start.
    if (!g_hCaptureThread.Start([stop, staging] { CaptureThreadMain(*stop, *staging); })) {
        DebugLog("Error: Could not create capture thread");
        CloseStreams();
        return false;
    }
    if (render) g_renderActive = g_hRenderThread.Start([stop] { RenderThreadMain(*stop); });
    g_isRunning = true;
    DebugLog("Audio capture started");
    return true;
}

void Audio_Stop() {
    if (!g_isRunning) return;
    g_hStopEvent->Set();
    g_hCaptureThread.Join(kJoinTimeoutMs);
    g_hRenderThread.Join(kJoinTimeoutMs);
    CloseStreams();
    MixingBuffer_SetNextRead(&g_loopbackBuffer, 0);
    g_isRunning = false;
    DebugLog("Audio capture stopped");
}

/* --- Mixing and settings --- */

void Audio_PlaySamples(const float* samples, int frameCount) {
    if (!g_isRunning || !g_renderActive || !samples || frameCount <= 0) return;
    MixingBuffer_Mix(&g_loopbackBuffer, samples, frameCount * kChannels);
}

void Audio_SetInputGain(float gain) {
    g_inputGain = gain;
    DebugLog("Set input gain: %.2f", gain);
}

void Audio_SetOutputVolume(float volume) {
    g_outputVolume = volume;
    DebugLog("Set output volume: %.2f", volume);
}

void Audio_SetLoopback(bool enabled) {
    g_loopbackEnabled = enabled;
    DebugLog("Set loopback: %s", enabled ? "ON" : "OFF");
}

void Audio_GetMixingCounters(uint32_t* dropouts, uint32_t* overruns) {
    if (dropouts) *dropouts = g_loopbackBuffer.underruns.load();
    if (overruns) *overruns = g_loopbackBuffer.overruns.load();
}

void Audio_SetInputCallback(AudioInputCallback callback) { g_inputCallback = callback; }
void Audio_SetLevelCallback(AudioLevelCallback callback) { g_levelCallback = callback; }

float CalculateRMS(const float* samples, int count) {
    if (!samples || count <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += samples[i] * samples[i];
    float level = std::sqrt(sum / (float)count) * 3.0f;
    return level > 1.0f ? 1.0f : level;
}
