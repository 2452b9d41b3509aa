// Audio engine: capture and playback served from the sound server's stream
// callbacks, on the main loop thread of a connection that each start opens
// for its streams. The capture callback cuts what the server hands over into
// 480-frame blocks: gain, level, input callback, loopback copy. The playback
// callback first lets the render callback put in what is due (received voice)
// and then fills what the server asks for from the mixing buffer. So each
// stream costs one wake-up per 10 ms fragment and nothing is handed between
// threads.
#include "audio/audio.h"

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/audio_engine_state.h"
#include "audio/mixing_buffer.h"
#include "core/debug_log.h"

char g_inputDevice[kAudioDeviceNameSize];
char g_outputDevice[kAudioDeviceNameSize];

static const int kBlockFrames = 480;  // 10 ms at 48 kHz
static const int kChannels = 2;
static const int kBytesPerFrame = kChannels * (int)sizeof(float);
// The server asks for playback about once per 10 ms fragment.
static const int64_t kRenderPeriodMicros = 10000;
// The most the playback callback writes at once (200 ms).
static const int kRenderMaxFrames = 9600;

// One start's streams on their own connection. A start whose callback is held
// in the core's code when it is stopped is left to end on its own (closed by
// a thread of its own once the callback returns), so it shares nothing with
// the next start but the mixing buffer, which it no longer touches.
struct EngineRun {
    PulseLink* link = nullptr;
    pa_stream* capture = nullptr;
    pa_stream* render = nullptr;
    // Set by Audio_Stop; callbacks that find it set do nothing more.
    std::atomic<bool> stopped{false};
    // Callbacks of the core running on the link's thread. With stopped, it
    // tells Audio_Stop whether closing would wait for one (see RunCoreCode).
    std::atomic<int> inCoreCode{0};
    float block[kBlockFrames * kChannels];  // the capture block being filled
    int blockFrames = 0;
    float renderBlock[kRenderMaxFrames * kChannels];
};

static EngineRun* g_run;  // the running start's; user interface thread only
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
static std::atomic<AudioRenderCallback> g_renderCallback{nullptr};
static MixingBuffer g_loopbackBuffer;

bool AudioEngine_IsRunning() { return g_isRunning.load(); }

static int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the core's code unless the start is stopped. The count goes up before
// the flag is looked at, and Audio_Stop sets the flag before it looks at the
// count: so either it sees this call and leaves the start to end on its own,
// or this call sees the flag and runs nothing.
template <typename Body>
static void RunCoreCode(EngineRun& run, Body body) {
    run.inCoreCode.fetch_add(1);
    if (!run.stopped.load()) body();
    run.inCoreCode.fetch_sub(1);
}

/* --- Capture --- */

static void ProcessCaptureBlock(float* samples, int frameCount) {
    int count = frameCount * kChannels;
    float gain = g_inputGain.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) samples[i] *= gain;
    if (AudioLevelCallback level = g_levelCallback.load()) level(CalculateRMS(samples, count));
    if (AudioInputCallback input = g_inputCallback.load()) input(samples, frameCount);
    if (g_loopbackEnabled.load(std::memory_order_relaxed)) MixingBuffer_Copy(&g_loopbackBuffer, samples, count);
}

// Chunk sizes vary with the source: they are cut into 480-frame blocks, the
// rest waiting for the next chunk.
static void StageCaptured(EngineRun& run, const float* data, int frames) {
    while (frames > 0 && !run.stopped.load()) {
        int take = kBlockFrames - run.blockFrames;
        if (take > frames) take = frames;
        memcpy(run.block + run.blockFrames * kChannels, data, (size_t)take * kBytesPerFrame);
        run.blockFrames += take;
        data += take * kChannels;
        frames -= take;
        if (run.blockFrames == kBlockFrames) {
            RunCoreCode(run, [&run] { ProcessCaptureBlock(run.block, kBlockFrames); });
            run.blockFrames = 0;
        }
    }
}

// The server has capture data: everything it holds is taken at once.
static void OnCaptureReadable(pa_stream* stream, size_t, void* userdata) {
    EngineRun& run = *static_cast<EngineRun*>(userdata);
    while (!run.stopped.load()) {
        const void* data = nullptr;
        size_t bytes = 0;
        // An empty stream answers with no data and no length.
        if (pa_stream_peek(stream, &data, &bytes) != 0 || bytes == 0) break;
        if (data) StageCaptured(run, static_cast<const float*>(data), (int)(bytes / kBytesPerFrame));  // a hole is dropped
        pa_stream_drop(stream);
    }
}

/* --- Playback --- */

// The server asks for nbytes: the render callback puts in what is due, then
// the mixing buffer gives that much.
static void OnRenderWritable(pa_stream* stream, size_t nbytes, void* userdata) {
    EngineRun& run = *static_cast<EngineRun*>(userdata);
    int frames = (int)(nbytes / kBytesPerFrame);
    if (frames > kRenderMaxFrames) frames = kRenderMaxFrames;
    if (frames <= 0 || run.stopped.load()) return;
    // The voice the render callback writes starts a short lead ahead of the
    // block read next, and the next request is about a fragment away.
    MixingBuffer_SetNextRead(&g_loopbackBuffer, NowMicros() + kRenderPeriodMicros);
    if (AudioRenderCallback render = g_renderCallback.load()) RunCoreCode(run, [render, frames] { render(frames); });
    if (run.stopped.load()) return;
    MixingBuffer_Render(&g_loopbackBuffer, run.renderBlock, frames * kChannels,
                        g_outputVolume.load(std::memory_order_relaxed));
    pa_stream_write(stream, run.renderBlock, (size_t)frames * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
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

// Closes the start's streams and its connection; waits for a callback that runs.
static void CloseRun(EngineRun* run) {
    if (!run) return;
    PulseLink_CloseStream(run->link, run->capture);
    PulseLink_CloseStream(run->link, run->render);
    PulseLink_Close(run->link);
    delete run;
}

void Audio_Cleanup() {
    Audio_Stop();
    PulseConnection_Close();
    g_inputDevice[0] = g_outputDevice[0] = '\0';
    g_initialized = false;
    DebugLog("Audio system cleaned up");
}

// Output is optional: any failure leaves rendering off.
// The callback is set before the stream connects: the server's first request
// comes while it connects, and it asks again only once that is answered.
static pa_stream* OpenRenderStream(EngineRun* run) {
    if (!g_outputDevice[0]) return nullptr;
    char error[256];
    pa_stream* stream = PulseLink_CreateStream(run->link, PULSE_RENDER, error, sizeof error);
    if (!stream) return nullptr;
    PulseLink_Lock(run->link);
    pa_stream_set_write_callback(stream, OnRenderWritable, run);
    PulseLink_Unlock(run->link);
    if (!PulseLink_ConnectStream(run->link, stream, PULSE_RENDER, g_outputDevice, error, sizeof error)) {
        PulseLink_CloseStream(run->link, stream);
        stream = nullptr;
    }
    return stream;
}

// The start's connection with its streams connected (corked, callbacks set),
// or null with the capture failure logged.
static EngineRun* OpenRun() {
    char error[256];
    PulseLink* link = PulseLink_Open(error, sizeof error);
    pa_stream* capture = link ? PulseLink_CreateStream(link, PULSE_CAPTURE, error, sizeof error) : nullptr;
    if (!capture) {
        DebugLog("Error: Could not activate input client: %s", error);
        PulseLink_Close(link);
        return nullptr;
    }
    EngineRun* run = new EngineRun;
    run->link = link;
    run->capture = capture;
    PulseLink_Lock(link);
    pa_stream_set_read_callback(capture, OnCaptureReadable, run);
    PulseLink_Unlock(link);
    if (!PulseLink_ConnectStream(link, capture, PULSE_CAPTURE, g_inputDevice, error, sizeof error)) {
        DebugLog("Error: Could not initialize input client: %s", error);
        CloseRun(run);
        return nullptr;
    }
    run->render = OpenRenderStream(run);
    return run;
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

    EngineRun* run = OpenRun();
    if (!run) return false;

    if (!PulseLink_StartStream(run->link, run->capture, error, sizeof error)) {
        DebugLog("Error: Could not start capture: %s", error);
        CloseRun(run);
        return false;
    }
    if (run->render) PulseLink_StartStream(run->link, run->render, error, sizeof error);
    g_run = run;
    g_renderActive = run->render != nullptr;
    g_isRunning = true;
    DebugLog("Audio capture started");
    return true;
}

void Audio_Stop() {
    if (!g_isRunning) return;
    EngineRun* run = g_run;
    g_run = nullptr;
    g_renderActive = false;
    run->stopped.store(true);
    if (run->inCoreCode.load() == 0) {
        CloseRun(run);  // no callback can enter the core's code any more: bounded
    } else {
        // Held in the core's code: closing would wait for it. Left to a thread
        // of its own, which closes it once the callback has returned.
        std::thread([run] { CloseRun(run); }).detach();
    }
    MixingBuffer_SetNextRead(&g_loopbackBuffer, 0);
    g_isRunning = false;
    DebugLog("Audio capture stopped");
}

/* --- Mixing and settings --- */

void Audio_PlaySamples(const float* samples, int frameCount) {
    if (!g_isRunning || !g_renderActive || !samples || frameCount <= 0) return;
    MixingBuffer_Mix(&g_loopbackBuffer, samples, frameCount * kChannels);
}

void Audio_PlayTalkerSamples(int talker, const float* samples, int frameCount) {
    if (!g_isRunning || !g_renderActive || !samples || frameCount <= 0 || talker < 0 || talker >= kMixingTalkers) return;
    MixingBuffer_MixAs(&g_loopbackBuffer, static_cast<MixingWriter>(MIXING_WRITER_TALKER + talker), samples,
                       frameCount * kChannels);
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
void Audio_SetRenderCallback(AudioRenderCallback callback) { g_renderCallback = callback; }

float CalculateRMS(const float* samples, int count) {
    if (!samples || count <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += samples[i] * samples[i];
    float level = std::sqrt(sum / (float)count) * 3.0f;
    return level > 1.0f ? 1.0f : level;
}
