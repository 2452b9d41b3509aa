// Codec work of the voice server: see voice_transcoder.h.
#include "server/voice/voice_transcoder.h"

#include <string>

#include "audio/opus_voice.h"
#include "server/voice/voice_json.h"

namespace {

// Turns one talker's audio between Opus packets and 10 ms PCM frames. Each direction makes its
// codec at the first call that needs it and keeps it, because codec state runs on from packet to
// packet. Reset ends the streams without giving the codecs up.
constexpr int kFrameSampleFrames = kVoiceFrameSamples / 2;  // 480: 10 ms stereo
constexpr float kPcmScale = 32767.0f;

}  // namespace

VoiceTranscoder::VoiceTranscoder() = default;
VoiceTranscoder::~VoiceTranscoder() = default;

int VoiceTranscoder::DecodeOpus(const uint8_t* packet, int length, int16_t (*frames)[kVoiceFrameSamples]) {
    if (!m_decoder) {
        m_decoder = std::make_unique<OpusVoiceDecoder>();
        if (!m_decoder->Init()) {
            m_decoder.reset();
            return -1;
        }
    }
    float mono[kTranscodeMaxFrames * kFrameSampleFrames];
    int samples = m_decoder->Decode(packet, length, mono, kTranscodeMaxFrames * kFrameSampleFrames);
    // The lower bound also catches a zero or negative result. 960 samples pass as two frames; 700
    // are refused, since they would leave the second frame partly filled.
    if (samples < kFrameSampleFrames || samples % kFrameSampleFrames != 0) return -1;
    for (int i = 0; i < samples; ++i) {
        // Clamped first, because a float beyond the int16_t range has no defined conversion.
        float value = mono[i] > 1.0f ? 1.0f : mono[i] < -1.0f ? -1.0f : mono[i];
        int16_t sample = static_cast<int16_t>(value * kPcmScale);
        // Sample 481 goes to frame 1, slots 2 and 3.
        int16_t* frame = frames[i / kFrameSampleFrames];
        frame[2 * (i % kFrameSampleFrames)] = frame[2 * (i % kFrameSampleFrames) + 1] = sample;
    }
    return samples / kFrameSampleFrames;
}

int VoiceTranscoder::EncodePcm(const uint8_t* bytes, int length, uint32_t timestamp, uint8_t* out, int capacity,
                               uint32_t* stamp) {
    if (!m_encoder) {
        m_encoder = std::make_unique<OpusVoiceEncoder>();
        if (!m_encoder->Init()) {
            m_encoder.reset();
            return -1;
        }
    }
    int16_t frame[kVoiceFrameSamples];
    VoiceMixer_DecodeFrame(bytes, length, frame);
    float stereo[kVoiceFrameSamples];
    for (int i = 0; i < kVoiceFrameSamples; ++i) stereo[i] = frame[i] / kPcmScale;
    const int produced = m_encoder->EncodeStereo(stereo, kFrameSampleFrames, out, capacity);
    // *stamp stays untouched while a frame is still being gathered, so it means nothing until a
    // packet comes out.
    if (m_encoder->FrameCompleted()) *stamp = m_clock.Stamp(timestamp);
    return produced;
}

void VoiceTranscoder::Reset() {
    m_clock.Reset();
    if (m_decoder) m_decoder->Reset();
    if (m_encoder) m_encoder->Reset();
}

bool VoiceTranscoder_JoinOffersOpus(std::string_view joinJson) {
    std::string codec;
    return VoiceJson_FindString(joinJson, "codec", &codec) && codec == "opus";
}
