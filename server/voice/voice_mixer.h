// Voice mixer of the voice server: for every member of a room, the sum of the
// other members' frames of one 10 ms tick, clamped to 16 bits. A member hears
// everyone but itself, and one frame per tick: the client plays one stream.
#pragma once
#include <cstdint>
#include <vector>

#include "voice/recent_minimum.h"

// One frame: 480 stereo sample frames, 16-bit, interleaved (left, right).
constexpr int kVoiceFrameSamples = 960;
constexpr int kVoiceFrameBytes = kVoiceFrameSamples * 2;

// Frames of one talker waiting for the mixer, in the talker's order (by
// the packets' sequence numbers). A tick takes one frame per talker. Frames
// that arrive bunched (network jitter, or a burst after the network held
// them) wait here instead of being dropped, up to kCapacity frames, and a
// frame that is missing (the next one's timestamp is more than a frame on)
// is waited for as long as frames have lately come after their successors;
// then it counts as lost. A frame that arrives after a later one was taken
// is dropped as late. Every kTrimWindowTicks, when even the frame that
// waited least over the last kTrimMemoryWindows windows waited a tick or
// more, the frames it did not need are skipped, so the delay comes back
// down once the network is calm again. A long memory, because a link that
// holds once (Wi-Fi retries, power save) holds again within seconds, the
// holds of varying length: the delay the longest recent one left is what
// bridges the next, and trimming it to what the last few seconds needed
// made the delay swing with every lull, and the next long hold a gap.
class VoiceFrameQueue {
public:
    static constexpr int kCapacity = 32;  // 320 ms: a burst after a 300 ms hold fits whole
    static constexpr int kTrimWindowTicks = 500;
    static constexpr int kTrimMemoryWindows = 6;  // 30 s: a calm link is back down within 35 s
    static constexpr uint32_t kTickMs = 10;

    // Stores a received payload (see VoiceMixer_DecodeFrame) in its place by
    // sequence; when full, the oldest frame gives way. timestamp: the
    // talker's, from the packet; nowMs: a millisecond tick.
    void Push(uint32_t sequence, uint32_t timestamp, const uint8_t* bytes, int length, uint32_t nowMs);
    // The frame of this tick, or null (none waits, or a missing one is
    // waited for). It stays valid until the next Push.
    const int16_t* Take(uint32_t nowMs);
    void Clear();
    int Count() const { return m_count; }
    // Frames dropped: late, duplicated, pushed out by a full queue, or trimmed.
    uint64_t Dropped() const { return m_dropped; }

private:
    void DropFront();
    void NoteOvertaken(uint32_t byMs);
    void EndWindow();

    int16_t m_slots[kCapacity][kVoiceFrameSamples];
    uint32_t m_sequences[kCapacity];
    uint32_t m_timestamps[kCapacity];
    uint32_t m_arrivals[kCapacity];
    int m_order[kCapacity];  // slots of the queued frames, oldest first
    int m_count = 0;
    bool m_anyTaken = false;
    uint32_t m_lastTaken = 0;      // sequence of the last frame taken
    uint32_t m_lastTimestamp = 0;  // and its timestamp
    uint32_t m_lastArrival = 0;    // and when it arrived
    uint32_t m_gapWaitMs = 0;      // how long a missing frame is waited for
    uint32_t m_windowGapWaitMs = 0;
    int m_windowTicks = 0;
    uint32_t m_windowMinWait = 0;
    // The least wait of each remembered window, as if the trims made since
    // had been made before it.
    RecentMinimum<kTrimMemoryWindows> m_pastMinWaits;
    uint64_t m_dropped = 0;
};

// Scratch space of one room's mix, reused from tick to tick so that mixing
// allocates nothing once it has seen its largest room.
struct VoiceRoomMix {
    // Per member: its mix (kVoiceFrameSamples samples), or null when no other
    // member sent a frame this tick (nothing is sent then).
    std::vector<const int16_t*> output;
    int32_t sum[kVoiceFrameSamples];
    int16_t everyone[kVoiceFrameSamples];  // heard by members that did not talk
    std::vector<int16_t> talkerMixes;      // per talking member: the sum without its own frame
};

// frames[i] is member i's frame of this tick (kVoiceFrameSamples samples) or
// null when it sent none. Fills mix->output for the memberCount members and
// returns how many of them hear something.
int VoiceMixer_MixRoom(const int16_t* const* frames, int memberCount, VoiceRoomMix* mix);

// Decodes up to kVoiceFrameSamples little-endian samples from a received
// payload into frame; a payload that is short (or ends in half a sample) is
// taken as far as it holds whole samples and the rest is silence. Returns the
// number of samples taken.
int VoiceMixer_DecodeFrame(const uint8_t* bytes, int length, int16_t* frame);

// Writes a frame as kVoiceFrameBytes little-endian bytes.
void VoiceMixer_EncodeFrame(const int16_t* frame, uint8_t* bytes);
