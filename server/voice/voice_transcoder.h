// Codec work of the voice server for a room that mixes Opus and PCM
// members: an Opus talker's packets are decoded into 10 ms PCM frames for
// the mix that PCM members hear, and a PCM talker's frames are encoded into
// Opus packets for the Opus members, who get every talker forwarded. The
// codecs are made for a talker only once a room needs them. Used under the
// voice server's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/opus_voice.h"
#include "server/voice/voice_mixer.h"

// The most 10 ms frames one Opus packet may decode to (60 ms).
constexpr int kTranscodeMaxFrames = 6;

class VoiceTranscoder {
public:
    VoiceTranscoder();
    ~VoiceTranscoder();
    VoiceTranscoder(const VoiceTranscoder&) = delete;
    VoiceTranscoder& operator=(const VoiceTranscoder&) = delete;

    // An Opus packet into up to kTranscodeMaxFrames frames of
    // kVoiceFrameSamples (stereo 16-bit, the mono on both channels); the
    // frame count, or -1 when it does not decode or lasts beyond 60 ms or not a
    // whole number of 10 ms frames.
    int DecodeOpus(const uint8_t* packet, int length, int16_t (*frames)[kVoiceFrameSamples]);
    // A PCM payload (as VoiceMixer_DecodeFrame takes it, stamped timestamp by
    // its talker) gathered into Opus frames: the packet's bytes in out once
    // one is complete, 0 while gathering or in DTX silence, -1 on failure.
    // *stamp: the packet's place on the stream's media clock, which follows
    // the talker's stamps but not the jitter of its capture thread.
    int EncodePcm(const uint8_t* bytes, int length, uint32_t timestamp, uint8_t* out, int capacity, uint32_t* stamp);
    // Forgets the streams (a talker that leaves or changes rooms).
    void Reset();

private:
    std::unique_ptr<OpusVoiceDecoder> m_decoder;
    std::unique_ptr<OpusVoiceEncoder> m_encoder;
    OpusMediaClock m_clock;
};

// True when a join request offers the "opus" codec.
bool VoiceTranscoder_JoinOffersOpus(std::string_view joinJson);
