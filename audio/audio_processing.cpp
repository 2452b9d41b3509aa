// Voice processing chain: per-channel biquad filters, the noise suppressor,
// then compressor, noise gate and limiter over the interleaved block. Runs on
// the capture thread; everything it touches is made once at start-up, so the
// per-block path needs neither locks nor allocation.
#include "audio/audio_processing.h"

#include <speex/speex_preprocess.h>

#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/debug_log.h"

AudioProcessingConfig g_config;

// Read by the capture thread, which may still be in a block when Cleanup runs.
static std::atomic<bool> g_initialized{false};
static int32_t g_sampleRate = 48000;
static int32_t g_channels = 2;
static BiquadFilter g_highpass[2], g_lowpass[2], g_notch50[2], g_notch60[2], g_deEsser[2], g_presence[2];
static NoiseGate g_noiseGate;
static Compressor g_compressor;

// Noise suppressor: one libspeexdsp preprocessor per channel, each run on one
// 10 ms frame of its channel. g_suppressorFrames is that frame's length, 0
// when the rate has no whole 10 ms frame the suppressor takes (the stage is
// then left out). The switch is the only thing another thread writes.
static SpeexPreprocessState* g_suppressor[2];
static int32_t g_suppressorFrames;
static std::atomic<bool> g_noiseReductionEnabled{true};

static const float kTwoPi = 6.2831855f;

namespace {

// The processing chain's recursive filters and envelopes decay into subnormal
// floats after every sound, and those cost several times the normal CPU in
// the silence that follows. Flushing them to zero while the chain runs
// changes nothing audible. The thread's previous mode is restored after.
class FlushSubnormals {
public:
#if defined(__SSE2__)
    FlushSubnormals() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero); }
    ~FlushSubnormals() { _mm_setcsr(m_saved); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned m_saved;
#endif
};

}  // namespace

// Filter quality factors are fixed by the design, not part of the configuration.
static const float kPassQ = 0.707f;
static const float kNotchQ = 30.0f;
static const float kDeEsserQ = 2.0f;
static const float kPresenceFreq = 3000.0f;
static const float kPresenceGainDb = 2.0f;
static const float kPresenceQ = 1.0f;

/* --- Configuration --- */

static AudioProcessingConfig DefaultConfig() {
    AudioProcessingConfig config;
    config.highpassEnabled = 1;
    config.highpassFreq = 80.0f;
    config.lowpassEnabled = 1;
    config.lowpassFreq = 12000.0f;
    config.noiseGateEnabled = 1;
    config.noiseGateThreshold = 0.015f;
    config.noiseGateAttack = 0.01f;
    config.noiseGateRelease = 0.15f;
    config.noiseGateHold = 0.2f;
    config.compressorEnabled = 1;
    config.compressorThreshold = -24.0f;
    config.compressorRatio = 4.0f;
    config.compressorAttack = 0.003f;
    config.compressorRelease = 0.15f;
    config.deEsserEnabled = 1;
    config.deEsserFreq = 6000.0f;
    config.deEsserGain = -4.0f;
    config.limiterEnabled = 1;
    config.limiterThreshold = -3.0f;
    return config;
}

/* --- Biquad filters (cookbook design, direct form I) --- */

struct BiquadDesign {
    float cosW0;
    float alpha;
};

static BiquadDesign Design(float frequency, float q, float sampleRate) {
    float w0 = kTwoPi * frequency / sampleRate;
    return {std::cos(w0), std::sin(w0) / (2.0f * q)};
}

static void SetCoefficients(BiquadFilter* filter, float b0, float b1, float b2, float a0, float a1, float a2) {
    filter->b0 = b0 / a0;
    filter->b1 = b1 / a0;
    filter->b2 = b2 / a0;
    filter->a1 = a1 / a0;
    filter->a2 = a2 / a0;
    BiquadFilter_Init(filter);
}

void BiquadFilter_Init(BiquadFilter* filter) {
    filter->x1 = filter->x2 = 0.0f;
    filter->y1 = filter->y2 = 0.0f;
}

void BiquadFilter_SetHighpass(BiquadFilter* filter, float frequency, float q, float sampleRate) {
    BiquadDesign d = Design(frequency, q, sampleRate);
    float b = (1.0f + d.cosW0) / 2.0f;
    SetCoefficients(filter, b, -(1.0f + d.cosW0), b, 1.0f + d.alpha, -2.0f * d.cosW0, 1.0f - d.alpha);
}

void BiquadFilter_SetLowpass(BiquadFilter* filter, float frequency, float q, float sampleRate) {
    BiquadDesign d = Design(frequency, q, sampleRate);
    float b = (1.0f - d.cosW0) / 2.0f;
    SetCoefficients(filter, b, 1.0f - d.cosW0, b, 1.0f + d.alpha, -2.0f * d.cosW0, 1.0f - d.alpha);
}

void BiquadFilter_SetNotch(BiquadFilter* filter, float frequency, float q, float sampleRate) {
    BiquadDesign d = Design(frequency, q, sampleRate);
    SetCoefficients(filter, 1.0f, -2.0f * d.cosW0, 1.0f, 1.0f + d.alpha, -2.0f * d.cosW0, 1.0f - d.alpha);
}

void BiquadFilter_SetPeaking(BiquadFilter* filter, float frequency, float gainDb, float q, float sampleRate) {
    BiquadDesign d = Design(frequency, q, sampleRate);
    float a = std::pow(10.0f, gainDb / 40.0f);
    SetCoefficients(filter, 1.0f + d.alpha * a, -2.0f * d.cosW0, 1.0f - d.alpha * a, 1.0f + d.alpha / a,
                    -2.0f * d.cosW0, 1.0f - d.alpha / a);
}

float BiquadFilter_Process(BiquadFilter* filter, float x) {
    float y = filter->b0 * x + filter->b1 * filter->x1 + filter->b2 * filter->x2 - filter->a1 * filter->y1 -
              filter->a2 * filter->y2;
    filter->x2 = filter->x1;
    filter->x1 = x;
    filter->y2 = filter->y1;
    filter->y1 = y;
    return y;
}

/* --- Dynamics --- */

// Time constant in seconds -> one-pole smoothing coefficient per sample.
static float SmoothingCoefficient(float seconds, float sampleRate) {
    return std::exp(-1.0f / (sampleRate * seconds));
}

static float FollowEnvelope(float envelope, float level, float attackCoef, float releaseCoef) {
    float c = level > envelope ? attackCoef : releaseCoef;
    return c * envelope + (1.0f - c) * level;
}

void NoiseGate_Process(NoiseGate* gate, float* samples, int count, float threshold, float attack, float release,
                       float hold, float sampleRate) {
    float a = SmoothingCoefficient(attack, sampleRate);
    float r = SmoothingCoefficient(release, sampleRate);
    float holdSamples = sampleRate * hold;
    // The state lives in locals for the block so it stays in registers.
    NoiseGate g = *gate;
    for (int i = 0; i < count; ++i) {
        g.envelope = FollowEnvelope(g.envelope, std::fabs(samples[i]), a, r);
        if (g.envelope > threshold) {
            g.open = 1;
            g.holdCounter = holdSamples;
        } else if (g.holdCounter > 0.0f) {
            g.holdCounter -= 1.0f;
        } else {
            g.open = 0;
        }
        if (g.open) {
            g.gain += (1.0f - g.gain) * (1.0f - a);
        } else {
            g.gain += (0.0f - g.gain) * (1.0f - r);
        }
        samples[i] *= g.gain;
    }
    *gate = g;
}

void Compressor_Process(Compressor* compressor, float* samples, int count, float thresholdDb, float ratio,
                        float attack, float release, float sampleRate) {
    float a = SmoothingCoefficient(attack, sampleRate);
    float r = SmoothingCoefficient(release, sampleRate);
    float threshold = std::pow(10.0f, thresholdDb / 20.0f);
    float slope = 1.0f - 1.0f / ratio;
    Compressor c = *compressor;
    for (int i = 0; i < count; ++i) {
        c.envelope = FollowEnvelope(c.envelope, std::fabs(samples[i]), a, r);
        // 10^(-slope * 20 log10(e / T) / 20) is (e / T)^-slope: one pow per sample instead of log10 and pow.
        c.gain = c.envelope > threshold ? std::pow(c.envelope / threshold, -slope) : 1.0f;
        samples[i] *= c.gain;
    }
    *compressor = c;
}

void Limiter_Process(float* samples, int count, float thresholdDb) {
    float limit = std::pow(10.0f, thresholdDb / 20.0f);
    for (int i = 0; i < count; ++i) {
        if (samples[i] > limit) {
            samples[i] = limit;
        } else if (samples[i] < -limit) {
            samples[i] = -limit;
        }
    }
}

/* --- Noise suppressor --- */

static const int kMaxSuppressorFrames = 480;  // 10 ms at 48 kHz, the highest rate it is made for
// The most the suppressor takes off the noise. -30 dB gets a steady room
// noise under the gate's threshold in speech pauses; the suppressor only
// attenuates where it finds noise, so the voice keeps its level.
static const int kNoiseSuppressDb = -30;

static void DestroySuppressors() {
    for (SpeexPreprocessState*& state : g_suppressor) {
        if (state) speex_preprocess_state_destroy(state);
        state = nullptr;
    }
    g_suppressorFrames = 0;
}

// Only denoising: the preprocessor's gain control and dereverberation stay
// off (the chain has its own dynamics stages), and so does its voice
// detection, which is off from the start (setting it only prints a warning).
static SpeexPreprocessState* CreateSuppressor(int frames, int sampleRate) {
    SpeexPreprocessState* state = speex_preprocess_state_init(frames, sampleRate);
    if (!state) return nullptr;
    int on = 1, off = 0, suppressDb = kNoiseSuppressDb;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    return state;
}

// Runs at Init, never while blocks are processed: the preprocessor allocates.
static void CreateSuppressors(int sampleRate, int channels) {
    DestroySuppressors();
    int frames = sampleRate / 100;
    if (sampleRate % 100 != 0 || frames > kMaxSuppressorFrames) {
        DebugLog("Warning: Noise reduction unavailable at %dHz", sampleRate);
        return;
    }
    for (int c = 0; c < channels; ++c) {
        g_suppressor[c] = CreateSuppressor(frames, sampleRate);
        if (!g_suppressor[c]) {
            DestroySuppressors();
            DebugLog("Warning: Could not create the noise suppressor");
            return;
        }
    }
    g_suppressorFrames = frames;
}

// The preprocessor takes 16-bit samples; out-of-range values are clipped and
// a NaN becomes silence. Rounded inline: a library call per sample costs more
// than the rest of the conversion.
static spx_int16_t ToPcm16(float x) {
    float v = x * 32768.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (v != v) return 0;
    return (spx_int16_t)(v + (v >= 0.0f ? 0.5f : -0.5f));
}

// Every whole 10 ms frame of the block, channel by channel. The engine hands
// over whole 10 ms blocks; a shorter rest from another caller passes as it is.
static void SuppressNoise(float* samples, int sampleCount) {
    const int frames = sampleCount / g_channels;
    const int n = g_suppressorFrames;
    spx_int16_t pcm[kMaxSuppressorFrames];
    for (int at = 0; n > 0 && at + n <= frames; at += n) {
        float* run = samples + at * g_channels;
        for (int c = 0; c < g_channels; ++c) {
            for (int i = 0; i < n; ++i) pcm[i] = ToPcm16(run[i * g_channels + c]);
            speex_preprocess_run(g_suppressor[c], pcm);
            for (int i = 0; i < n; ++i) run[i * g_channels + c] = pcm[i] * (1.0f / 32768.0f);
        }
    }
}

void AudioProcessing_SetNoiseReduction(bool enabled) {
    g_noiseReductionEnabled.store(enabled, std::memory_order_relaxed);
    DebugLog("Set noise reduction: %s", enabled ? "ON" : "OFF");
}

bool AudioProcessing_GetNoiseReduction() { return g_noiseReductionEnabled.load(std::memory_order_relaxed); }

/* --- Chain --- */

bool AudioProcessing_Init(int sampleRate, int channels) {
    // The filter state holds two channels; anything wider would run off its end.
    if (sampleRate <= 0 || channels < 1 || channels > 2) {
        DebugLog("Error: Unsupported audio processing format: %dHz, %d channels", sampleRate, channels);
        return false;
    }
    g_sampleRate = sampleRate;
    g_channels = channels;
    g_config = DefaultConfig();
    float rate = (float)sampleRate;
    for (int c = 0; c < 2; ++c) {
        BiquadFilter_SetHighpass(&g_highpass[c], g_config.highpassFreq, kPassQ, rate);
        BiquadFilter_SetLowpass(&g_lowpass[c], g_config.lowpassFreq, kPassQ, rate);
        BiquadFilter_SetNotch(&g_notch50[c], 50.0f, kNotchQ, rate);
        BiquadFilter_SetNotch(&g_notch60[c], 60.0f, kNotchQ, rate);
        BiquadFilter_SetPeaking(&g_deEsser[c], g_config.deEsserFreq, g_config.deEsserGain, kDeEsserQ, rate);
        BiquadFilter_SetPeaking(&g_presence[c], kPresenceFreq, kPresenceGainDb, kPresenceQ, rate);
    }
    g_noiseGate = NoiseGate{};
    g_compressor = Compressor{};
    CreateSuppressors(sampleRate, channels);
    g_noiseReductionEnabled.store(true, std::memory_order_relaxed);  // the switch is on at start
    g_initialized.store(true, std::memory_order_release);
    DebugLog("Audio processing initialized: %dHz, %d channels", sampleRate, channels);
    return true;
}

// The suppressors stay until the next Init: at shut-down this runs before the
// audio engine has stopped its capture thread, which may still be in a block.
void AudioProcessing_Cleanup() {
    g_initialized.store(false, std::memory_order_release);
    DebugLog("Audio processing cleaned up");
}

// One stage over the whole block, all channels together: the same values as
// running every sample through the stages in turn, but the filter state stays
// in registers and the channels' recursions overlap.
template <int Channels>
static void RunStage(BiquadFilter* filters, float* samples, int frames) {
    BiquadFilter f[Channels];
    for (int c = 0; c < Channels; ++c) f[c] = filters[c];
    for (int i = 0; i < frames; ++i) {
#pragma GCC unroll 2
        for (int c = 0; c < Channels; ++c) samples[i * Channels + c] = BiquadFilter_Process(&f[c], samples[i * Channels + c]);
    }
    for (int c = 0; c < Channels; ++c) filters[c] = f[c];
}

static void RunStage(BiquadFilter* filters, float* samples, int frames) {
    if (g_channels == 2) {
        RunStage<2>(filters, samples, frames);
    } else {
        RunStage<1>(filters, samples, frames);
    }
}

static void FilterFrames(float* samples, int sampleCount) {
    int frames = sampleCount / g_channels;
    if (frames == 0) return;
    if (g_config.highpassEnabled) RunStage(g_highpass, samples, frames);
    if (g_config.lowpassEnabled) RunStage(g_lowpass, samples, frames);
    RunStage(g_notch50, samples, frames);
    RunStage(g_notch60, samples, frames);
    if (g_config.deEsserEnabled) RunStage(g_deEsser, samples, frames);
    RunStage(g_presence, samples, frames);
}

void AudioProcessing_Process(float* samples, int sampleCount) {
    if (!g_initialized.load(std::memory_order_acquire) || !samples || sampleCount <= 0) return;
    FlushSubnormals flush;
    FilterFrames(samples, sampleCount);
    // After the filters, which take the rumble and mains hum out first; before
    // the compressor and the gate, so they work on the voice, and the gate
    // closes on the suppressed floor in pauses.
    if (g_noiseReductionEnabled.load(std::memory_order_relaxed)) SuppressNoise(samples, sampleCount);
    float rate = (float)g_sampleRate;
    if (g_config.compressorEnabled) {
        Compressor_Process(&g_compressor, samples, sampleCount, g_config.compressorThreshold, g_config.compressorRatio,
                           g_config.compressorAttack, g_config.compressorRelease, rate);
    }
    if (g_config.noiseGateEnabled) {
        NoiseGate_Process(&g_noiseGate, samples, sampleCount, g_config.noiseGateThreshold, g_config.noiseGateAttack,
                          g_config.noiseGateRelease, g_config.noiseGateHold, rate);
    }
    if (g_config.limiterEnabled) Limiter_Process(samples, sampleCount, g_config.limiterThreshold);
}
