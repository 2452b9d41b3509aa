// Opus voice codec: see opus_voice.h.
#include "audio/opus_voice.h"

#include <opus/opus.h>

#include <algorithm>

/* --- Media clock --- */

uint32_t OpusMediaClock::Stamp(uint32_t now) {
    const uint32_t drift = now - m_next;
    if (!m_set || (drift > kOpusMediaClockResyncMs && 0u - drift > kOpusMediaClockResyncMs)) m_next = now;
    m_set = true;
    const uint32_t stamp = m_next;
    m_next += kOpusVoiceFrameSamples / (kOpusVoiceSampleRate / 1000);
    return stamp;
}

/* --- Encoder --- */

OpusVoiceEncoder::~OpusVoiceEncoder() {
    if (m_encoder) opus_encoder_destroy(m_encoder);
}

bool OpusVoiceEncoder::Init(int bitrate) {
    if (m_encoder) return true;
    int error = OPUS_OK;
    // VOIP rather than RESTRICTED_LOWDELAY: the low-delay mode is CELT only,
    // and in-band FEC (and DTX in silence) exist only in SILK and hybrid.
    // The cost is 4 ms of look-ahead (6.5 ms instead of 2.5 ms).
    OpusEncoder* encoder = opus_encoder_create(kOpusVoiceSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !encoder) return false;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(1));
    // 7, the least at which libopus runs its signal analysis: below it the
    // voice activity of DTX comes from SILK alone, which takes a steady tone
    // (a held vowel) for silence and sends comfort noise in its place (a
    // 440 Hz tone: 0.5-1.2 % of the 10 ms windows broken at 4-6, none at 7-9).
    // 8 and 9 cost about a quarter more encoding time for the same bit rate.
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(7));
    m_encoder = encoder;
    m_appliedLoss = -1;
    return true;
}

void OpusVoiceEncoder::Reset() {
    m_gathered = 0;
    if (m_encoder) opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
    m_appliedLoss = -1;
}

void OpusVoiceEncoder::StartSpurt(const float* primerStereo, int frameCount) {
    Reset();
    if (!primerStereo || frameCount < 1) return;
    uint8_t dropped[kOpusVoiceMaxPacketBytes];
    EncodeStereo(primerStereo, frameCount, dropped, sizeof(dropped));
}

int OpusVoiceEncoder::EncodeStereo(const float* stereo, int frameCount, uint8_t* out, int capacity) {
    return Take(stereo, frameCount, true, out, capacity);
}

int OpusVoiceEncoder::EncodeMono(const float* mono, int frameCount, uint8_t* out, int capacity) {
    return Take(mono, frameCount, false, out, capacity);
}

// A block of at most one frame completes at most one frame: one packet per
// block. Samples beyond one frame's worth in a block are left out.
int OpusVoiceEncoder::Take(const float* samples, int count, bool stereo, uint8_t* out, int capacity) {
    if (!m_encoder || !samples || !out || count < 1) return -1;
    count = std::min(count, kOpusVoiceFrameSamples);
    int bytes = 0;
    m_completed = false;
    for (int i = 0; i < count; ++i) {
        float value = stereo ? 0.5f * (samples[2 * i] + samples[2 * i + 1]) : samples[i];
        if (value != value) value = 0.0f;  // NaN would poison the encoder's state
        m_frame[m_gathered++] = std::clamp(value, -1.0f, 1.0f);
        if (m_gathered == kOpusVoiceFrameSamples) {
            m_gathered = 0;
            m_completed = true;
            bytes = EncodeFrame(out, capacity);
            if (bytes < 0) return -1;
        }
    }
    return bytes <= kOpusVoiceDtxBytes ? 0 : bytes;
}

int OpusVoiceEncoder::EncodeFrame(uint8_t* out, int capacity) {
    int loss = m_lossPercent.load();
    if (loss != m_appliedLoss) {
        opus_encoder_ctl(m_encoder, OPUS_SET_INBAND_FEC(loss > 0 ? 1 : 0));
        opus_encoder_ctl(m_encoder, OPUS_SET_PACKET_LOSS_PERC(loss));
        m_appliedLoss = loss;
    }
    return opus_encode_float(m_encoder, m_frame, kOpusVoiceFrameSamples, out, std::min(capacity, kOpusVoiceMaxPacketBytes));
}

/* --- Decoder --- */

OpusVoiceDecoder::~OpusVoiceDecoder() {
    if (m_decoder) opus_decoder_destroy(m_decoder);
}

bool OpusVoiceDecoder::Init() {
    if (m_decoder) return true;
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(kOpusVoiceSampleRate, 1, &error);
    if (error != OPUS_OK || !decoder) return false;
    m_decoder = decoder;
    return true;
}

void OpusVoiceDecoder::Reset() {
    if (m_decoder) opus_decoder_ctl(m_decoder, OPUS_RESET_STATE);
}

int OpusVoiceDecoder::Decode(const uint8_t* packet, int length, float* mono, int maxFrames) {
    if (!m_decoder || !packet || length < 1 || length > kOpusVoiceMaxPacketBytes || !mono) return -1;
    int samples = OpusVoice_PacketSamples(packet, length);
    // Checked first: libopus would decode the packet and report only then
    // that it does not fit, with its state already moved on.
    if (samples < 1 || samples > maxFrames) return -1;
    int decoded = opus_decode_float(m_decoder, packet, length, mono, maxFrames, 0);
    return decoded < 0 ? -1 : decoded;
}

int OpusVoiceDecoder::DecodeFec(const uint8_t* next, int nextLength, int frames, float* mono) {
    if (!m_decoder || !mono || frames < 1 || frames > kOpusVoiceMaxFrameSamples) return -1;
    if (!next || nextLength < 1 || nextLength > kOpusVoiceMaxPacketBytes || OpusVoice_PacketSamples(next, nextLength) < 1) {
        return Conceal(frames, mono);
    }
    int decoded = opus_decode_float(m_decoder, next, nextLength, mono, frames, 1);
    return decoded < 0 ? Conceal(frames, mono) : decoded;
}

int OpusVoiceDecoder::Conceal(int frames, float* mono) {
    if (!m_decoder || !mono || frames < 1 || frames > kOpusVoiceMaxFrameSamples) return -1;
    // Concealment comes in whole 2.5 ms steps.
    frames -= frames % 120;
    if (frames < 120) return -1;
    int decoded = opus_decode_float(m_decoder, nullptr, 0, mono, frames, 0);
    return decoded < 0 ? -1 : decoded;
}

int OpusVoice_PacketSamples(const uint8_t* packet, int length) {
    if (!packet || length < 1 || length > kOpusVoiceMaxPacketBytes) return -1;
    int samples = opus_packet_get_nb_samples(packet, length, kOpusVoiceSampleRate);
    if (samples < 1 || samples > kOpusVoiceMaxFrameSamples) return -1;
    // The frame count and sizes must be readable too, or decode would fail
    // after the jitter buffer took the packet.
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    if (opus_packet_parse(packet, length, nullptr, frames, sizes, nullptr) < 1) return -1;
    return samples;
}
