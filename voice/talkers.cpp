// Talkers of a forwarded call: see talkers.h.
#include "voice/talkers.h"

#include <cstring>

#include "audio/opus_voice.h"
#include "platform/text.h"
#include "voice/jitter_buffer.h"
#include "voice/network_internal.h"

namespace {

constexpr int kRoomIds = 40;
constexpr int kIdSize = kForwardedMaxPeerIdBytes + 1;
// A talker sends 50 packets a second at 20 ms (100 at 10 ms). Beyond twice
// that with a burst of what a 400 ms hold gathers, it is flooding: its
// frames are dropped before they reach its buffer (other talkers' buffers
// are their own in any case).
constexpr uint32_t kPacketsPerSecond = 200;
constexpr uint32_t kPacketBurst = 40;
// Accepted frame durations: 10 to 60 ms.
constexpr int kMinFrameSamples = 480;
constexpr int kMaxFrameSamples = 2880;
// A slot whose talker has been silent this long may go to a new talker when all are taken.
constexpr uint32_t kReclaimAfterMs = 2000;
constexpr uint32_t kMinFramesForLoss = 50;

std::atomic<NetworkTalkerCallback> g_onTalker{nullptr};

class TalkerPlayout final : public JitterPlayout {
public:
    int slot = 0;
    char peerId[kIdSize] = "";

    int SampleFrames(const uint8_t* data, int length) override {
        int samples = OpusVoice_PacketSamples(data, length);
        return samples > 0 ? samples : 1;
    }
    int Play(const uint8_t* data, int length) override {
        Notify(TALKER_FRAME, data, length, SampleFrames(data, length));
        return length;
    }
    // With the packet after the missing one at hand, its FEC stands for it.
    bool Fill(int, int lastFrames, const uint8_t* next, int nextLength) override {
        Notify(TALKER_MISSING, next, nextLength, lastFrames);
        return next != nullptr;
    }
    void MarkSkip() override {}
    void EndSpurt() override { Notify(TALKER_QUIET, nullptr, 0, 0); }
    void Notify(int event, const uint8_t* data, int length, int frames) {
        NetworkTalkerCallback onTalker = g_onTalker.load();
        if (onTalker && peerId[0]) onTalker(slot, peerId, event, data, length, frames);
    }
};

struct Talker {
    bool used = false;
    uint32_t lastHeardTick = 0;
    uint32_t tokens = kPacketBurst * 1000;  // in thousandths of a packet
    uint32_t tokensTick = 0;
    TalkerPlayout playout;
    JitterCounters counters;
    JitterBuffer buffer{kOpusVoiceMaxPacketBytes, &playout, &counters, &g_smoothedRttMs};
};

Talker g_talkers[kMaxTalkers];
// The room's other members, by peer id.
char g_roomIds[kRoomIds][kIdSize];
int g_roomCount = 0;
uint32_t g_lossPlayedMark = 0;
uint32_t g_lossLostMark = 0;

bool InRoom(const char* peerId) {
    for (int i = 0; i < g_roomCount; ++i) {
        if (strcmp(g_roomIds[i], peerId) == 0) return true;
    }
    return false;
}

// The buffer is emptied; its counters stay until the slot is taken again,
// so a call's figures outlast a talker who left.
void FreeSlot(Talker& talker) {
    talker.buffer.Clear();
    talker.used = false;
    talker.playout.peerId[0] = '\0';
}

// Talkers no longer in the room give up their slots.
void ForgetDeparted() {
    for (Talker& talker : g_talkers) {
        if (talker.used && !InRoom(talker.playout.peerId)) FreeSlot(talker);
    }
}

Talker* Find(const char* peerId) {
    for (Talker& talker : g_talkers) {
        if (talker.used && strcmp(talker.playout.peerId, peerId) == 0) return &talker;
    }
    return nullptr;
}

Talker* TakeSlot(const char* peerId, uint32_t now) {
    Talker* chosen = nullptr;
    for (Talker& talker : g_talkers) {
        if (!talker.used) {
            chosen = &talker;
            break;
        }
        if (now - talker.lastHeardTick >= kReclaimAfterMs &&
            (!chosen || static_cast<int32_t>(talker.lastHeardTick - chosen->lastHeardTick) < 0)) {
            chosen = &talker;
        }
    }
    if (!chosen) return nullptr;
    FreeSlot(*chosen);
    chosen->buffer.Reset();
    chosen->used = true;
    chosen->tokens = kPacketBurst * 1000;
    chosen->tokensTick = now;
    Text_Copy(chosen->playout.peerId, sizeof(chosen->playout.peerId), peerId);
    chosen->playout.Notify(TALKER_JOINED, nullptr, 0, 0);
    return chosen;
}

bool TakeToken(Talker& talker, uint32_t now) {
    uint32_t elapsed = now - talker.tokensTick;
    talker.tokensTick = now;
    uint64_t refill = static_cast<uint64_t>(elapsed) * kPacketsPerSecond;  // thousandths per ms x ms
    uint64_t tokens = talker.tokens + refill;
    talker.tokens = static_cast<uint32_t>(tokens > kPacketBurst * 1000 ? kPacketBurst * 1000 : tokens);
    if (talker.tokens < 1000) return false;
    talker.tokens -= 1000;
    return true;
}

// The value of the string member "id" of each object in the "existingPeers"
// array (flat objects, as the server writes them).
void ReadRoomIds(const char* json) {
    g_roomCount = 0;
    const char* list = strstr(json, "\"existingPeers\"");
    if (!list) return;
    list = strchr(list, '[');
    const char* end = list ? strchr(list, ']') : nullptr;
    if (!end) return;
    static const char kIdKey[] = "\"id\":\"";
    for (const char* at = strstr(list, kIdKey); at && at < end && g_roomCount < kRoomIds; at = strstr(at, kIdKey)) {
        at += sizeof(kIdKey) - 1;
        size_t length = strcspn(at, "\"");
        if (length >= 1 && length < static_cast<size_t>(kIdSize)) {
            Text_Format(g_roomIds[g_roomCount++], kIdSize, "%.*s", static_cast<int>(length), at);
        }
        at += length;
    }
}

}  // namespace

TalkerDropCounts g_talkerDrops;

void Network_SetTalkerCallback(NetworkTalkerCallback callback) { g_onTalker.store(callback); }

void Talkers_Reset() {
    for (int i = 0; i < kMaxTalkers; ++i) {
        g_talkers[i].playout.slot = i;
        FreeSlot(g_talkers[i]);
        g_talkers[i].buffer.Reset();
    }
    g_roomCount = 0;
    g_lossPlayedMark = g_lossLostMark = 0;
    g_talkerDrops.malformed.store(0);
    g_talkerDrops.strangers.store(0);
    g_talkerDrops.flooding.store(0);
    g_talkerDrops.noSlot.store(0);
}

void Talkers_ApplyJoinNotice(const char* json) {
    if (!json || !strstr(json, "\"existingPeers\"")) return;
    ReadRoomIds(json);
    ForgetDeparted();
}

void Talkers_ApplyLeaveNotice(const char* json) {
    if (!json) return;
    if (strstr(json, "\"existingPeers\"")) {
        Talkers_ApplyJoinNotice(json);
        return;
    }
    static const char kKey[] = "\"peerId\":\"";
    const char* at = strstr(json, kKey);
    if (!at) return;
    at += sizeof(kKey) - 1;
    size_t length = strcspn(at, "\"");
    for (int i = 0; i < g_roomCount; ++i) {
        if (strlen(g_roomIds[i]) == length && strncmp(g_roomIds[i], at, length) == 0) {
            memmove(g_roomIds[i], g_roomIds[g_roomCount - 1], kIdSize);
            --g_roomCount;
            break;
        }
    }
    ForgetDeparted();
}

bool Talkers_Queue(const uint8_t* payload, int length, uint32_t arrivalTick) {
    ForwardedFrame frame;
    int samples = -1;
    if (ForwardedAudio_Read(payload, length, &frame)) samples = OpusVoice_PacketSamples(frame.packet, frame.packetLength);
    if (samples < kMinFrameSamples || samples > kMaxFrameSamples) {
        g_talkerDrops.malformed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!InRoom(frame.peerId)) {
        g_talkerDrops.strangers.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Talker* talker = Find(frame.peerId);
    if (!talker) talker = TakeSlot(frame.peerId, arrivalTick);
    if (!talker) {
        g_talkerDrops.noSlot.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!TakeToken(*talker, arrivalTick)) {
        g_talkerDrops.flooding.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    talker->lastHeardTick = arrivalTick;
    talker->buffer.Queue(frame.packet, frame.packetLength, frame.timestamp, frame.sequence, arrivalTick);
    return true;
}

void Talkers_Dispatch(uint32_t now, uint32_t aheadMs) {
    for (Talker& talker : g_talkers) {
        if (talker.used) talker.buffer.Dispatch(now, aheadMs);
    }
}

int Talkers_MsUntilNextTurn(uint32_t now) {
    int least = -1;
    for (const Talker& talker : g_talkers) {
        if (!talker.used) continue;
        int wait = talker.buffer.MsUntilNextTurn(now);
        if (wait >= 0 && (least < 0 || wait < least)) least = wait;
    }
    return least;
}

int Talkers_TakeLossPercent() {
    uint32_t played = 0, lost = 0;
    for (Talker& talker : g_talkers) {
        played += talker.counters.framesPlayed.load(std::memory_order_relaxed);
        lost += talker.counters.framesLost.load(std::memory_order_relaxed);
    }
    // Counters of freed slots start again: then the window starts again too.
    if (played < g_lossPlayedMark || lost < g_lossLostMark) g_lossPlayedMark = g_lossLostMark = 0;
    uint32_t windowPlayed = played - g_lossPlayedMark, windowLost = lost - g_lossLostMark;
    if (windowPlayed + windowLost < kMinFramesForLoss) return -1;
    g_lossPlayedMark = played;
    g_lossLostMark = lost;
    return static_cast<int>((100 * windowLost + (windowPlayed + windowLost) / 2) / (windowPlayed + windowLost));
}

void Talkers_GetQuality(uint32_t* framesPlayed, uint32_t* turnsLost) {
    *framesPlayed = *turnsLost = 0;
    for (const Talker& talker : g_talkers) {
        *framesPlayed += talker.counters.framesPlayed.load(std::memory_order_relaxed);
        *turnsLost += talker.counters.QualityTurnsLost();
    }
}

int Talkers_SlotOf(const char* peerId) {
    if (!peerId) return -1;
    Talker* talker = Find(peerId);
    return talker ? talker->playout.slot : -1;
}

const JitterCounters* Talkers_Counters(int slot) {
    return slot >= 0 && slot < kMaxTalkers ? &g_talkers[slot].counters : nullptr;
}
