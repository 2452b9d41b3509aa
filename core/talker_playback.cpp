// Playback of a forwarded call's talkers: see talker_playback.h.
#include "core/talker_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "audio/mixing_buffer.h"
#include "audio/opus_voice.h"
#include "core/call_gates.h"
#include "core/event_glue.h"
#include "platform/text.h"
#include "voice/network.h"

std::atomic<uint32_t> g_talkerUndecodable{0};

namespace {

constexpr int kTalkers = kMixingTalkers;
constexpr int kMaxGains = 64;
constexpr size_t kIdSize = 64;
// The settings tab's speaking threshold, on the same level measure
// (CalculateRMS), and how long a talker stays "speaking" below it.
constexpr float kSpeakingThreshold = 0.05f;
constexpr int kSpeakingHoldSamples = 48000 * 3 / 10;  // 300 ms

struct TalkerState {
    OpusVoiceDecoder decoder;
    std::atomic<float> gain{1.0f};
    char peerId[kIdSize] = "";  // with g_gainLock
    bool speaking = false;
    int quietSamples = 0;
    float mono[kOpusVoiceMaxFrameSamples];
    float stereo[2 * kOpusVoiceMaxFrameSamples];
};
TalkerState g_talkerStates[kTalkers];

struct PeerGain {
    char peerId[kIdSize];
    float gain;
};
// The listener's volumes by peer id, and the talker slots' peer ids they
// are matched against; the audio thread takes it only when a talker starts.
std::mutex g_gainLock;
std::atomic<void (*)(float)> g_peakObserver{nullptr};
PeerGain g_gains[kMaxGains];
int g_gainCount = 0;

float GainOfLocked(const char* peerId) {
    for (int i = 0; i < g_gainCount; ++i) {
        if (strcmp(g_gains[i].peerId, peerId) == 0) return g_gains[i].gain;
    }
    return 1.0f;
}

void SetSpeaking(TalkerState& state, const char* peerId, bool speaking) {
    if (state.speaking == speaking) return;
    state.speaking = speaking;
    OnSpeakingState(peerId, speaking);
}

// The decoded frame onto both channels at the listener's volume, into the
// mix; decoded but not played while deafened (who speaks is still told).
void PlayDecoded(int talker, TalkerState& state, const char* peerId, int samples) {
    float gain = state.gain.load(std::memory_order_relaxed);
    float sum = 0.0f, peak = 0.0f;
    for (int i = 0; i < samples; ++i) {
        float value = state.mono[i];
        sum += value * value;
        peak = std::max(peak, std::abs(value));
        state.stereo[2 * i] = state.stereo[2 * i + 1] = value * gain;
    }
    if (auto observer = g_peakObserver.load(std::memory_order_relaxed)) observer(peak);
    if (gain > 0.0f && CallGates_PlayoutOpen()) Audio_PlayTalkerSamples(talker, state.stereo, samples);
    float level = std::sqrt(sum / static_cast<float>(samples)) * 3.0f;
    if (level > kSpeakingThreshold) {
        state.quietSamples = 0;
        SetSpeaking(state, peerId, true);
    } else if ((state.quietSamples += samples) >= kSpeakingHoldSamples) {
        SetSpeaking(state, peerId, false);
    }
}

}  // namespace

bool TalkerPlayback_Init() {
    for (TalkerState& state : g_talkerStates) {
        if (!state.decoder.Init()) return false;
    }
    return true;
}

void OnTalkerAudio(int talker, const char* peerId, int event, const uint8_t* data, int length, int frames) {
    if (talker < 0 || talker >= kTalkers || !peerId) return;
    TalkerState& state = g_talkerStates[talker];
    if (event == TALKER_JOINED) {
        state.decoder.Reset();
        state.speaking = false;
        state.quietSamples = 0;
        std::lock_guard<std::mutex> lock(g_gainLock);
        Text_Copy(state.peerId, sizeof(state.peerId), peerId);
        state.gain.store(GainOfLocked(peerId));
        return;
    }
    if (event == TALKER_QUIET) {
        // The next spurt decodes afresh: glued onto the faded concealment,
        // its first frame would come out at a twentieth of its energy.
        state.decoder.Reset();
        SetSpeaking(state, peerId, false);
        return;
    }
    int samples = -1;
    if (event == TALKER_FRAME) {
        samples = state.decoder.Decode(data, length, state.mono, kOpusVoiceMaxFrameSamples);
        if (samples < 1) {
            // Its buffer checked the packet; a decoder that still refuses it gets a concealed frame instead.
            g_talkerUndecodable.fetch_add(1, std::memory_order_relaxed);
            samples = state.decoder.Conceal(frames, state.mono);
        }
    } else if (event == TALKER_MISSING) {
        samples = data ? state.decoder.DecodeFec(data, length, frames, state.mono) : state.decoder.Conceal(frames, state.mono);
    }
    if (samples >= 1) PlayDecoded(talker, state, peerId, samples);
}

void TalkerPlayback_SetPeerGain(const char* peerId, float gain) {
    if (!peerId || !peerId[0]) return;
    if (!(gain >= 0.0f)) gain = 0.0f;  // NaN too
    if (gain > kTalkerMaxGain) gain = kTalkerMaxGain;
    std::lock_guard<std::mutex> lock(g_gainLock);
    int index = 0;
    while (index < g_gainCount && strcmp(g_gains[index].peerId, peerId) != 0) ++index;
    if (index == g_gainCount) {
        if (g_gainCount == kMaxGains) index = 0;  // full (a long call of many): the first gives way
        else ++g_gainCount;
        Text_Copy(g_gains[index].peerId, sizeof(g_gains[index].peerId), peerId);
    }
    g_gains[index].gain = gain;
    for (TalkerState& state : g_talkerStates) {
        if (strcmp(state.peerId, peerId) == 0) state.gain.store(gain);
    }
}

float TalkerPlayback_PeerGain(const char* peerId) {
    if (!peerId) return 1.0f;
    std::lock_guard<std::mutex> lock(g_gainLock);
    return GainOfLocked(peerId);
}

void TalkerPlayback_SetPeakObserver(void (*observer)(float peak)) { g_peakObserver.store(observer); }

void TalkerPlayback_ClearGains() {
    std::lock_guard<std::mutex> lock(g_gainLock);
    g_gainCount = 0;
    for (TalkerState& state : g_talkerStates) state.gain.store(1.0f);
}
