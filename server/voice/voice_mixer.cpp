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

void VoiceFrameQueue::Push(const uint8_t* bytes, int length) {
    if (m_count == kCapacity) {
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }
    VoiceMixer_DecodeFrame(bytes, length, m_slots[(m_head + m_count) % kCapacity]);
    ++m_count;
}

const int16_t* VoiceFrameQueue::Take() {
    if (m_count == 0) {
        m_backlogTicks = 0;
        return nullptr;
    }
    if (m_count > 1 && ++m_backlogTicks >= kBacklogTicksToTrim) {
        // A frame has waited behind the one we send for a whole second: skip
        // one so the talker is heard 10 ms sooner from now on.
        m_head = (m_head + 1) % kCapacity;
        --m_count;
        m_backlogTicks = 0;
    } else if (m_count == 1) {
        m_backlogTicks = 0;
    }
    const int16_t* frame = m_slots[m_head];
    m_head = (m_head + 1) % kCapacity;
    --m_count;
    return frame;
}

void VoiceFrameQueue::Clear() {
    m_head = m_count = m_backlogTicks = 0;
}
