// The call's send and playout gates (see call_gates.h). The settings are
// single atomics; the voice activity state and the pre-roll block belong to
// the stream thread, which alone runs CallGates_PassFrame.
#include "core/call_gates.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int32_t> g_mode{TRANSMIT_CONTINUOUS};
std::atomic<bool> g_muted{false};
std::atomic<bool> g_deafened{false};
std::atomic<bool> g_pushToTalkHeld{false};
std::atomic<float> g_threshold{0.05f};
std::atomic<float> g_lastLevel{0.0f};
std::atomic<bool> g_sending{false};
// Set by the user interface, taken by the stream thread at its next block.
std::atomic<bool> g_resetPending{false};
std::atomic<uint64_t> g_sentFrames{0};
std::atomic<uint64_t> g_sentBytes{0};

/* --- Stream thread only --- */

int g_hangoverLeft = 0;  // blocks voice activity stays open below the threshold
uint8_t g_preroll[kCallGateMaxFrameBytes];
int g_prerollLength = 0;  // 0: nothing held back
uint32_t g_prerollStamp = 0;

bool VoiceActivityOpen(float level) {
    if (level > g_threshold.load(std::memory_order_relaxed)) {
        g_hangoverLeft = kVoiceActivityHangoverBlocks;
        return true;
    }
    if (g_hangoverLeft > 0) {
        --g_hangoverLeft;
        return true;
    }
    return false;
}

bool GateOpen(float level) {
    if (g_muted.load(std::memory_order_relaxed)) {
        g_hangoverLeft = 0;
        return false;
    }
    switch (g_mode.load(std::memory_order_relaxed)) {
        case TRANSMIT_VOICE_ACTIVITY: return VoiceActivityOpen(level);
        case TRANSMIT_PUSH_TO_TALK: return g_pushToTalkHeld.load(std::memory_order_relaxed);
        default: return true;
    }
}

bool SendCounted(CallGateSend send, const uint8_t* frame, int length, uint32_t stamp) {
    if (!send(frame, length, stamp)) return false;
    g_sentFrames.fetch_add(1, std::memory_order_relaxed);
    g_sentBytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    return true;
}

void HoldBack(const uint8_t* frame, int length, uint32_t stamp) {
    g_prerollLength = length <= kCallGateMaxFrameBytes ? length : 0;
    g_prerollStamp = stamp;
    if (g_prerollLength > 0) memcpy(g_preroll, frame, static_cast<size_t>(length));
}

}  // namespace

/* --- Settings --- */

void CallGates_SetMode(TransmitMode mode) { g_mode.store(mode); }
TransmitMode CallGates_GetMode() { return static_cast<TransmitMode>(g_mode.load()); }
void CallGates_SetMuted(bool muted) { g_muted.store(muted); }
void CallGates_SetDeafened(bool deafened) { g_deafened.store(deafened); }
bool CallGates_IsDeafened() { return g_deafened.load(); }
void CallGates_SetPushToTalkHeld(bool held) { g_pushToTalkHeld.store(held); }
void CallGates_SetThreshold(float level) { g_threshold.store(level); }

void CallGates_ResetVoiceActivity() {
    g_sending.store(false);
    g_resetPending.store(true);
}

/* --- Stream thread --- */

void CallGates_NoteLevel(float level) { g_lastLevel.store(level, std::memory_order_relaxed); }

int CallGates_PassFrame(const uint8_t* frame, int length, uint32_t stamp, CallGateSend send) {
    if (g_resetPending.exchange(false)) {
        g_hangoverLeft = 0;
        g_prerollLength = 0;
    }
    const bool wasSending = g_sending.load(std::memory_order_relaxed);
    const bool open = GateOpen(g_lastLevel.load(std::memory_order_relaxed));
    g_sending.store(open, std::memory_order_relaxed);
    if (!open) {
        // Only voice activity opens on its own at a block it could not foresee.
        if (g_mode.load(std::memory_order_relaxed) == TRANSMIT_VOICE_ACTIVITY && !g_muted.load()) {
            HoldBack(frame, length, stamp);
        } else {
            g_prerollLength = 0;
        }
        return 0;
    }
    int sent = 0;
    if (!wasSending && g_prerollLength > 0 && SendCounted(send, g_preroll, g_prerollLength, g_prerollStamp)) ++sent;
    g_prerollLength = 0;
    if (SendCounted(send, frame, length, stamp)) ++sent;
    return sent;
}

bool CallGates_IsSending() { return g_sending.load(std::memory_order_relaxed); }

void CallGates_GetSentCounters(uint64_t* frames, uint64_t* bytes) {
    if (frames) *frames = g_sentFrames.load(std::memory_order_relaxed);
    if (bytes) *bytes = g_sentBytes.load(std::memory_order_relaxed);
}

bool CallGates_PlayoutOpen() { return !g_deafened.load(std::memory_order_relaxed); }
