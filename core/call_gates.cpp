// The call's send and playout gates (see call_gates.h). The settings are
// single atomics; the voice activity state and the blocks held back belong
// to the stream thread, which alone runs CallGates_PassBlock.
#include "core/call_gates.h"

#include <atomic>
#include <cstring>
#include <utility>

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

// The last two blocks held back while voice activity is closed, raw: the
// newest is the pre-roll, the one before primes the encoder for it.
struct HeldBlock {
    float samples[kCallGateMaxBlockFrames * kCallGateChannels];
    int frames = 0;
    uint32_t stamp = 0;
    CallGateBlock View() const { return CallGateBlock{samples, frames, stamp}; }
};
HeldBlock g_heldBlocks[2];
HeldBlock* g_newest = &g_heldBlocks[0];
HeldBlock* g_older = &g_heldBlocks[1];
int g_heldCount = 0;  // 0..2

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

bool EncodeCounted(CallGateEncode encode, const CallGateBlock& block, bool spurtStart, const CallGateBlock* primer) {
    const int bytes = encode(block, spurtStart, primer);
    if (bytes < 1) return false;
    g_sentFrames.fetch_add(1, std::memory_order_relaxed);
    g_sentBytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
    return true;
}

void HoldBack(const CallGateBlock& block) {
    std::swap(g_newest, g_older);
    g_newest->frames = block.frames < kCallGateMaxBlockFrames ? block.frames : kCallGateMaxBlockFrames;
    g_newest->stamp = block.stamp;
    memcpy(g_newest->samples, block.samples, sizeof(float) * static_cast<size_t>(g_newest->frames * kCallGateChannels));
    if (g_heldCount < 2) ++g_heldCount;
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

int CallGates_PassBlock(const CallGateBlock& block, CallGateEncode encode) {
    if (!block.samples || block.frames < 1) return 0;
    if (g_resetPending.exchange(false)) {
        g_hangoverLeft = 0;
        g_heldCount = 0;
    }
    const bool wasSending = g_sending.load(std::memory_order_relaxed);
    const bool open = GateOpen(g_lastLevel.load(std::memory_order_relaxed));
    g_sending.store(open, std::memory_order_relaxed);
    if (!open) {
        // Only voice activity opens on its own at a block it could not foresee.
        if (g_mode.load(std::memory_order_relaxed) == TRANSMIT_VOICE_ACTIVITY && !g_muted.load()) {
            HoldBack(block);
        } else {
            g_heldCount = 0;
        }
        return 0;
    }
    int sent = 0;
    bool spurtStart = !wasSending;
    if (spurtStart && g_heldCount > 0) {
        const CallGateBlock primer = g_older->View();
        if (EncodeCounted(encode, g_newest->View(), true, g_heldCount > 1 ? &primer : nullptr)) ++sent;
        spurtStart = false;
    }
    g_heldCount = 0;
    if (EncodeCounted(encode, block, spurtStart, nullptr)) ++sent;
    return sent;
}

bool CallGates_IsSending() { return g_sending.load(std::memory_order_relaxed); }

void CallGates_GetSentCounters(uint64_t* frames, uint64_t* bytes) {
    if (frames) *frames = g_sentFrames.load(std::memory_order_relaxed);
    if (bytes) *bytes = g_sentBytes.load(std::memory_order_relaxed);
}

bool CallGates_PlayoutOpen() { return !g_deafened.load(std::memory_order_relaxed); }
