// Talkers of a forwarded call: in a session whose join confirmed "opus",
// the server forwards each member's packets as they come, and the listener
// keeps one jitter buffer per talker (up to 32), each played out into the
// talker's callback, which decodes it and adds it to the mixing buffer. The
// room's members come from the server's join and departure notices: frames
// of anyone else are dropped. Internal to the voice session: every call
// runs under its jitter lock.
//
// Memory is fixed up front: 32 talkers, each with a buffer of 33 slots of
// 1275 bytes (an Opus packet's most), about 1.4 MB in all, whatever the
// number of talkers heard.
#pragma once
#include <atomic>
#include <cstdint>

#include "voice/forwarded_audio.h"
#include "voice/network.h"

constexpr int kMaxTalkers = 32;

// Counters since the last reset, for tests, the benchmarks and the log.
struct TalkerDropCounts {
    std::atomic<uint32_t> malformed{0};  // payload or Opus packet not readable, or of a duration not accepted
    std::atomic<uint32_t> strangers{0};  // a peer id not in the room
    std::atomic<uint32_t> flooding{0};   // beyond what one talker can send
    std::atomic<uint32_t> noSlot{0};     // every talker slot in use
};
extern TalkerDropCounts g_talkerDrops;

void Talkers_Reset();
// The room as a join, room update or departure notice gives it: the ids of
// its "existingPeers"; a departure without them removes its "peerId".
void Talkers_ApplyJoinNotice(const char* json);
void Talkers_ApplyLeaveNotice(const char* json);
// A forwarded MSG_AUDIO payload received at arrivalTick; false when dropped.
bool Talkers_Queue(const uint8_t* payload, int length, uint32_t arrivalTick);
void Talkers_Dispatch(uint32_t now, uint32_t aheadMs);
// Milliseconds until some talker's buffer has something to do, -1 when none.
int Talkers_MsUntilNextTurn(uint32_t now);
// Loss seen across the talkers' streams since the last call, in percent; -1
// (and the window goes on) while too few frames came to tell.
int Talkers_TakeLossPercent();
// Frames played and turns lost across the talkers' buffers, as the call
// bar's quality reads them (any thread; a slot taken again starts at 0).
void Talkers_GetQuality(uint32_t* framesPlayed, uint32_t* turnsLost);
// The talker slot of a peer id, or -1.
int Talkers_SlotOf(const char* peerId);
// The figures of one talker's buffer (slot 0 to kMaxTalkers - 1).
const struct JitterCounters* Talkers_Counters(int slot);
