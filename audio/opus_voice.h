// Opus voice codec, for a service that lists "opus": mono at 48 kHz in
// 10 ms frames, variable bit rate, in-band forward error correction tuned
// from the loss the caller measures, and discontinuous transmission in
// silence. The engine's stereo stays: the encoder takes stereo blocks and
// downmixes them, the decoder's mono is put on both channels by the caller.
// One encoder or decoder per talker; each is used by one thread at a time
// (the owner's), except SetExpectedLoss, which any thread may call.
#pragma once
#include <atomic>
#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

constexpr int kOpusVoiceSampleRate = 48000;
// 10 ms, by measurement (bench/voice_latency, see the README): 20 ms frames
// made the clean mouth-to-ear delay 75 ms instead of 49 ms (a frame waits
// for its second capture block, and the listener gets half as fine a
// grain), for 20 kbit/s less per talker; at 10 ms a talker still takes
// under 64 kbit/s with the voice and forwarding headers (the IP and UDP
// headers add 22 kbit/s at 100 packets a second).
constexpr int kOpusVoiceFrameSamples = 480;
constexpr int kOpusVoiceMaxPacketBytes = 1275;   // the most one Opus frame may take
constexpr int kOpusVoiceMaxFrameSamples = 5760;  // 120 ms, the longest packet Opus allows
// The target of the VBR; in speech the encoder stays a little below it.
constexpr int kOpusVoiceBitrate = 32000;
// Encoder output of this size or less is a DTX frame: nothing needs sending.
constexpr int kOpusVoiceDtxBytes = 2;

class OpusVoiceEncoder {
public:
    OpusVoiceEncoder() = default;
    ~OpusVoiceEncoder();
    OpusVoiceEncoder(const OpusVoiceEncoder&) = delete;
    OpusVoiceEncoder& operator=(const OpusVoiceEncoder&) = delete;

    // False when libopus refuses (the encoder then stays unusable).
    bool Init(int bitrate = kOpusVoiceBitrate);
    bool Ready() const { return m_encoder != nullptr; }
    // Gathers interleaved stereo frames (up to a frame's worth per call; the
    // rest of a longer block is left out); when a whole frame has gathered
    // it is encoded. Returns the packet's bytes in out, 0 while gathering or
    // when the frame is DTX silence, -1 on failure. A block that completes a
    // frame and starts the next keeps the rest for the next frame.
    int EncodeStereo(const float* stereo, int frameCount, uint8_t* out, int capacity);
    // True when the last Encode call completed a frame (sent, or DTX silence).
    bool FrameCompleted() const { return m_completed; }
    // The same for mono samples.
    int EncodeMono(const float* mono, int frameCount, uint8_t* out, int capacity);
    // Loss the listeners see, in percent: FEC is on above 0 and sized for it.
    void SetExpectedLoss(int percent) { m_lossPercent.store(percent < 0 ? 0 : percent > 100 ? 100 : percent); }
    int ExpectedLoss() const { return m_lossPercent.load(); }
    void Reset();
    // A talk spurt after blocks the encoder did not see: starts afresh (no
    // seam from the sound before the gap, no DTX carried over, so the first
    // frame is a whole one) and, given the block just before the spurt's
    // first (interleaved stereo), encodes it and drops the packet, so that
    // the first frame continues that sound as a running encoder's would.
    void StartSpurt(const float* primerStereo, int frameCount);

private:
    int Take(const float* samples, int count, bool stereo, uint8_t* out, int capacity);
    int EncodeFrame(uint8_t* out, int capacity);

    OpusEncoder* m_encoder = nullptr;
    float m_frame[kOpusVoiceFrameSamples] = {};
    int m_gathered = 0;
    bool m_completed = false;
    std::atomic<int> m_lossPercent{0};
    int m_appliedLoss = -1;
};

class OpusVoiceDecoder {
public:
    OpusVoiceDecoder() = default;
    ~OpusVoiceDecoder();
    OpusVoiceDecoder(const OpusVoiceDecoder&) = delete;
    OpusVoiceDecoder& operator=(const OpusVoiceDecoder&) = delete;

    bool Init();
    bool Ready() const { return m_decoder != nullptr; }
    // Mono samples written (at most maxFrames), or -1 when the packet does
    // not decode (nothing is written then and the decoder's state stays).
    int Decode(const uint8_t* packet, int length, float* mono, int maxFrames);
    // The frame before `next` from the FEC data that next carries (frames
    // long); libopus conceals instead when next carries none.
    int DecodeFec(const uint8_t* next, int nextLength, int frames, float* mono);
    // Opus's own concealment for one missing frame of `frames` samples.
    int Conceal(int frames, float* mono);
    void Reset();

private:
    OpusDecoder* m_decoder = nullptr;
};

// A stream's media clock, in milliseconds: each completed frame (sent or DTX
// silence) is stamped one frame after the one before, starting from the
// talker's clock, so that a listener can tell a missing frame from a capture
// block that came late. It takes the talker's clock again when the two have
// drifted apart by more than kOpusMediaClockResyncMs (a stalled device).
constexpr uint32_t kOpusMediaClockResyncMs = 500;
class OpusMediaClock {
public:
    // The stamp of the frame just completed, `now` on the talker's clock.
    uint32_t Stamp(uint32_t now);
    void Reset() { m_set = false; }

private:
    bool m_set = false;
    uint32_t m_next = 0;
};

// The duration of an Opus packet in samples at 48 kHz, or -1 when the packet
// is malformed or longer than kOpusVoiceMaxFrameSamples.
int OpusVoice_PacketSamples(const uint8_t* packet, int length);
