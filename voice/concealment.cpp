// Concealment of missing voice frames: see concealment.h.
#include "voice/concealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = 4;
constexpr int kHistoryFrames = 1024;
constexpr int kMinPeriod = 96;    // 500 Hz
constexpr int kMaxPeriod = 480;   // 100 Hz
constexpr int kPitchWindow = 240;
constexpr int kCrossFade = 120;   // 2.5 ms
constexpr int kFullLevelFrames = 480;  // the first 10 ms of a fill keep the level
constexpr int kFadeFrames = (kConcealSoundFrames - 1) * 480;
constexpr float kSilenceEnergy = 1e-6f;

float g_history[kHistoryFrames * kChannels];
int g_historyFrames;
float g_period[kMaxPeriod * kChannels];  // the period a fill repeats
int g_periodFrames;                      // 0: nothing periodic to repeat, the fill is silence
int g_fillPos;                           // frames filled in the current run
bool g_filling;
// Frames the splices added so far, less those they took away. Each splice
// keeps it within half a period, so splices never add up to a drift of the
// playout (the mixing buffer's lead stays where it was).
int g_spliceBalance;
bool g_skipPending;

float DecodeSample(const uint8_t* bytes) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)))) / 32768.0f;
}

void EncodeSample(float value, uint8_t* bytes) {
    float scaled = std::round(value * 32768.0f);
    int sample = static_cast<int>(std::clamp(scaled, -32768.0f, 32767.0f));
    bytes[0] = static_cast<uint8_t>(sample & 0xff);
    bytes[1] = static_cast<uint8_t>((sample >> 8) & 0xff);
}

float Mono(const float* stereo, int frame) { return 0.5f * (stereo[2 * frame] + stereo[2 * frame + 1]); }

void RememberFloat(const float* stereo, int frames) {
    if (frames >= kHistoryFrames) {
        memcpy(g_history, stereo + (frames - kHistoryFrames) * kChannels, sizeof(g_history));
        g_historyFrames = kHistoryFrames;
        return;
    }
    int keep = std::min(g_historyFrames, kHistoryFrames - frames);
    memmove(g_history, g_history + (g_historyFrames - keep) * kChannels, sizeof(float) * keep * kChannels);
    memcpy(g_history + keep * kChannels, stereo, sizeof(float) * frames * kChannels);
    g_historyFrames = keep + frames;
}

// The lag with the strongest normalised autocorrelation at the end of the
// history; 0 when the history is silent or too short.
int FindPeriod() {
    const int n = g_historyFrames;
    if (n < kMinPeriod + kPitchWindow) return 0;
    const int maxLag = std::min(kMaxPeriod, n - kPitchWindow);
    const int start = n - kPitchWindow;
    float energy = 0.0f;
    for (int i = 0; i < kPitchWindow; ++i) energy += Mono(g_history, start + i) * Mono(g_history, start + i);
    if (energy < kSilenceEnergy) return 0;
    int best = maxLag;
    float bestScore = -2.0f;
    for (int lag = kMinPeriod; lag <= maxLag; ++lag) {
        float dot = 0.0f, lagged = 0.0f;
        for (int i = 0; i < kPitchWindow; ++i) {
            float past = Mono(g_history, start + i - lag);
            dot += Mono(g_history, start + i) * past;
            lagged += past * past;
        }
        if (lagged < kSilenceEnergy) continue;
        float score = dot / std::sqrt(energy * lagged);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

void StartFill() {
    g_filling = true;
    g_fillPos = 0;
    g_periodFrames = FindPeriod();
    const float* last = g_history + (g_historyFrames - g_periodFrames) * kChannels;
    memcpy(g_period, last, sizeof(float) * g_periodFrames * kChannels);
}

float FillGain(int pos) {
    if (pos < kFullLevelFrames) return 1.0f;
    return std::max(0.0f, 1.0f - static_cast<float>(pos - kFullLevelFrames) / kFadeFrames);
}

// Sample of the fill's continuation, `ahead` frames after the current fill position.
float Continuation(int ahead, int channel) {
    if (g_periodFrames == 0) return 0.0f;
    int pos = g_fillPos + ahead;
    return g_period[(pos % g_periodFrames) * kChannels + channel] * FillGain(pos);
}

// Normalised correlation of the continuation, from `contFrom` on, with x
// from `xFrom` on, over the cross-fade.
float MatchScore(const float* x, int contFrom, int xFrom) {
    float dot = 0.0f, ce = 0.0f, xe = 0.0f;
    for (int i = 0; i < kCrossFade; ++i) {
        float c = 0.5f * (Continuation(contFrom + i, 0) + Continuation(contFrom + i, 1));
        float v = Mono(x, xFrom + i);
        dot += c * v;
        ce += c * c;
        xe += v * v;
    }
    return ce < kSilenceEnergy || xe < kSilenceEnergy ? -1.0f : dot / std::sqrt(ce * xe);
}

}  // namespace

void Concealment_Reset() {
    g_historyFrames = 0;
    g_periodFrames = 0;
    g_fillPos = 0;
    g_filling = false;
    g_skipPending = false;
    g_spliceBalance = 0;
}

void Concealment_Remember(const uint8_t* frame, int length) {
    float decoded[kHistoryFrames * kChannels];
    int frames = length / kBytesPerFrame;
    const uint8_t* from = frame;
    if (frames > kHistoryFrames) {
        from += (frames - kHistoryFrames) * kBytesPerFrame;
        frames = kHistoryFrames;
    }
    for (int i = 0; i < frames * kChannels; ++i) decoded[i] = DecodeSample(from + 2 * i);
    RememberFloat(decoded, frames);
}

void Concealment_Fill(uint8_t* out, int length) {
    if (!g_filling) StartFill();
    int frames = length / kBytesPerFrame;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < kChannels; ++c) EncodeSample(Continuation(f, c), out + f * kBytesPerFrame + 2 * c);
    }
    memset(out + frames * kBytesPerFrame, 0, static_cast<size_t>(length - frames * kBytesPerFrame));
    g_fillPos += frames;
}

void Concealment_MarkSkip() { g_skipPending = true; }

bool Concealment_SplicePending() { return g_filling || g_skipPending; }

int Concealment_Splice(const uint8_t* frame, int length, uint8_t* out) {
    const int frames = length / kBytesPerFrame;
    // A skip splices onto what the last audio would have gone on with.
    if (!g_filling) StartFill();
    g_filling = false;
    g_skipPending = false;
    if (frames < kCrossFade) {
        memcpy(out, frame, static_cast<size_t>(length));
        Concealment_Remember(out, length);
        return length;
    }
    static float x[(kHistoryFrames + kMaxPeriod) * kChannels];
    const int used = std::min(frames, kHistoryFrames);
    for (int i = 0; i < used * kChannels; ++i) x[i] = DecodeSample(frame + 2 * i);

    // Shift: s > 0 drops the first s frames of x, s < 0 plays -s more frames
    // of the continuation before x starts.
    int shift = 0;
    if (g_periodFrames > 0 && FillGain(g_fillPos) > 0.0f) {
        // A full period of shifts, centred so the balance comes back within half a period.
        const int half = g_periodFrames / 2;
        const int lowest = std::max(g_spliceBalance - half, -kMaxPeriod / 2);
        const int highest = std::min(g_spliceBalance + half, used - kCrossFade);
        float best = -2.0f;
        for (int s = lowest; s <= highest; ++s) {
            float score = s >= 0 ? MatchScore(x, 0, s) : MatchScore(x, -s, 0);
            if (score > best) {
                best = score;
                shift = s;
            }
        }
    }
    g_spliceBalance -= shift;
    const int lead = shift < 0 ? -shift : 0;
    const int skip = shift > 0 ? shift : 0;
    static float mixed[(kHistoryFrames + kMaxPeriod) * kChannels];
    int outFrames = 0;
    for (; outFrames < lead; ++outFrames) {
        for (int c = 0; c < kChannels; ++c) mixed[outFrames * kChannels + c] = Continuation(outFrames, c);
    }
    for (int i = 0; i + skip < used; ++i, ++outFrames) {
        float w = i < kCrossFade ? (static_cast<float>(i) + 0.5f) / kCrossFade : 1.0f;
        for (int c = 0; c < kChannels; ++c) {
            float real = x[(i + skip) * kChannels + c];
            mixed[outFrames * kChannels + c] = w >= 1.0f ? real : real * w + Continuation(outFrames, c) * (1.0f - w);
        }
    }
    for (int i = 0; i < outFrames * kChannels; ++i) EncodeSample(mixed[i], out + 2 * i);
    int outLength = outFrames * kBytesPerFrame;
    // Frames longer than the history pass their tail through unchanged.
    if (frames > used) {
        memcpy(out + outLength, frame + used * kBytesPerFrame, static_cast<size_t>(length - used * kBytesPerFrame));
        outLength += length - used * kBytesPerFrame;
    } else if (length > frames * kBytesPerFrame) {
        memcpy(out + outLength, frame + frames * kBytesPerFrame, static_cast<size_t>(length - frames * kBytesPerFrame));
        outLength += length - frames * kBytesPerFrame;
    }
    const int kept = std::min(outFrames, kHistoryFrames);
    RememberFloat(mixed + (outFrames - kept) * kChannels, kept);
    return outLength;
}
