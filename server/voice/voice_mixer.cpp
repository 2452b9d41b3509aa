// Voice mixer of the voice server (see voice_mixer.h).
// One pass sums every talker into 32 bits; each listener then takes the sum
// minus its own frame, so a room costs O(members) frames, not O(members²).
#include "server/voice/voice_mixer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void ClampInto(const int32_t* sum, int16_t* out) {
    for (int i = 0; i < kVoiceFrameSamples; ++i) out[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
}

void ClampWithout(const int32_t* sum, const int16_t* own, int16_t* out) {
    for (int i = 0; i < kVoiceFrameSamples; ++i)
        out[i] = static_cast<int16_t>(std::clamp(sum[i] - own[i], -32768, 32767));
}

}  // namespace

int VoiceMixer_MixRoom(const int16_t* const* frames, int memberCount, VoiceRoomMix* mix) {
    mix->output.assign(static_cast<size_t>(std::max(memberCount, 0)), nullptr);
    int talkers = 0;
    for (int m = 0; m < memberCount; ++m) {
        if (!frames[m]) continue;
        const int16_t* frame = frames[m];
        if (talkers == 0) {
            for (int i = 0; i < kVoiceFrameSamples; ++i) mix->sum[i] = frame[i];
        } else {
            for (int i = 0; i < kVoiceFrameSamples; ++i) mix->sum[i] += frame[i];
        }
        ++talkers;
    }
    if (talkers == 0) return 0;

    bool everyoneBuilt = false;
    mix->talkerMixes.resize(static_cast<size_t>(talkers) * kVoiceFrameSamples);
    int talkerIndex = 0;
    int audible = 0;
    for (int m = 0; m < memberCount; ++m) {
        if (frames[m]) {
            // A lone talker hears nobody; never itself.
            if (talkers > 1) {
                int16_t* out = mix->talkerMixes.data() + static_cast<size_t>(talkerIndex) * kVoiceFrameSamples;
                ClampWithout(mix->sum, frames[m], out);
                mix->output[m] = out;
                ++audible;
            }
            ++talkerIndex;
        } else {
            if (!everyoneBuilt) {
                ClampInto(mix->sum, mix->everyone);
                everyoneBuilt = true;
            }
            mix->output[m] = mix->everyone;
            ++audible;
        }
    }
    return audible;
}

int VoiceMixer_DecodeFrame(const uint8_t* bytes, int length, int16_t* frame) {
    const int samples = std::clamp(length / 2, 0, kVoiceFrameSamples);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(frame, bytes, static_cast<size_t>(samples) * 2);
    } else {
        for (int i = 0; i < samples; ++i)
            frame[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    std::fill(frame + samples, frame + kVoiceFrameSamples, static_cast<int16_t>(0));
    return samples;
}

void VoiceMixer_EncodeFrame(const int16_t* frame, uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, frame, kVoiceFrameBytes);
    } else {
        for (int i = 0; i < kVoiceFrameSamples; ++i) {
            const auto sample = static_cast<uint16_t>(frame[i]);
            bytes[2 * i] = static_cast<uint8_t>(sample);
            bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
    }
}

/* --- Frame queue --- */

namespace {

bool SequenceBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void VoiceFrameQueue::DropFront() {
    std::memmove(m_order, m_order + 1, sizeof(int) * static_cast<size_t>(m_count - 1));
    --m_count;
    ++m_dropped;
}

// A frame came byMs after one that follows it: missing frames are waited
// for at least that long from now on (until a calm window lowers it again).
void VoiceFrameQueue::NoteOvertaken(uint32_t byMs) {
    const uint32_t wait = byMs + kTickMs;
    if (wait > m_gapWaitMs) m_gapWaitMs = wait;
    if (wait > m_windowGapWaitMs) m_windowGapWaitMs = wait;
}

void VoiceFrameQueue::Push(uint32_t sequence, uint32_t timestamp, const uint8_t* bytes, int length, uint32_t nowMs) {
    if (m_anyTaken && !SequenceBefore(m_lastTaken, sequence)) {
        ++m_dropped;  // late: a later frame has gone out
        if (sequence != m_lastTaken) NoteOvertaken(nowMs - m_lastArrival);
        return;
    }
    int at = m_count;
    while (at > 0 && SequenceBefore(sequence, m_sequences[m_order[at - 1]])) --at;
    if (at > 0 && m_sequences[m_order[at - 1]] == sequence) {
        ++m_dropped;  // the same datagram twice
        return;
    }
    if (at < m_count) NoteOvertaken(nowMs - m_arrivals[m_order[at]]);
    if (m_count == kCapacity) {
        if (at == 0) {
            ++m_dropped;  // older than everything a full queue holds
            return;
        }
        DropFront();
        --at;
    }
    bool used[kCapacity] = {};
    for (int i = 0; i < m_count; ++i) used[m_order[i]] = true;
    int slot = 0;
    while (used[slot]) ++slot;
    VoiceMixer_DecodeFrame(bytes, length, m_slots[slot]);
    m_sequences[slot] = sequence;
    m_timestamps[slot] = timestamp;
    m_arrivals[slot] = nowMs;
    std::memmove(m_order + at + 1, m_order + at, sizeof(int) * static_cast<size_t>(m_count - at));
    m_order[at] = slot;
    ++m_count;
}

// Even the frame that waited least over the remembered windows waited ticks
// it did not need: skip that many frames, so the talker is heard sooner from
// now on.
void VoiceFrameQueue::EndWindow() {
    const uint32_t leastWait = m_pastMinWaits.Add(m_windowMinWait);
    uint32_t skippedMs = 0;
    for (uint32_t extra = leastWait / kTickMs; extra > 0 && m_count > 1; --extra, skippedMs += kTickMs) DropFront();
    m_pastMinWaits.Lower(skippedMs);
    m_gapWaitMs = m_windowGapWaitMs;
    m_windowGapWaitMs = 0;
    m_windowTicks = 0;
}

const int16_t* VoiceFrameQueue::Take(uint32_t nowMs) {
    if (m_count == 0) return nullptr;  // ran dry: the frames behind now wait a tick longer
    const int front = m_order[0];
    const uint32_t waited = nowMs - m_arrivals[front];
    // More than a frame after the last one taken: frames are missing in between.
    const bool gap = m_anyTaken && static_cast<int32_t>(m_timestamps[front] - m_lastTimestamp) > 
                                   static_cast<int32_t>(kTickMs + kTickMs / 2);
    if (gap && waited < m_gapWaitMs) return nullptr;
    if (m_windowTicks == 0 || waited < m_windowMinWait) m_windowMinWait = waited;
    if (++m_windowTicks >= kTrimWindowTicks) EndWindow();
    const int slot = m_order[0];
    m_lastTaken = m_sequences[slot];
    m_lastTimestamp = m_timestamps[slot];
    m_lastArrival = m_arrivals[slot];
    m_anyTaken = true;
    std::memmove(m_order, m_order + 1, sizeof(int) * static_cast<size_t>(m_count - 1));
    --m_count;
    return m_slots[slot];
}

void VoiceFrameQueue::Clear() {
    m_count = m_windowTicks = 0;
    m_windowMinWait = m_gapWaitMs = m_windowGapWaitMs = 0;
    m_pastMinWaits.Clear();
    m_anyTaken = false;
}
