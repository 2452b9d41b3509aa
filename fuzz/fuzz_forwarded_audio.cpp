// Fuzzes the reading of forwarded voice frames and the Opus decode path: the
// input is cut into payloads (two length bytes, then the payload, then a
// byte of time that passes), each read, queued in its talker's jitter buffer
// and played out as the listener does, every frame decoded, missing ones
// from the next packet's FEC or concealed. A payload that reads back must
// write to the same bytes; no decode may write past its frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/opus_voice.h"
#include "voice/forwarded_audio.h"
#include "voice/network_internal.h"
#include "voice/talkers.h"

// The session's parts the talkers' buffers reach for, without a session.
NetworkAudioCallback Network_GetAudioCallback() { return nullptr; }
uint32_t Network_GetTick() { return 0; }

namespace {

OpusVoiceDecoder g_decoders[kMaxTalkers];
constexpr int kGuard = 64;
float g_output[kOpusVoiceMaxFrameSamples + kGuard];

void CheckGuard() {
    for (int i = 0; i < kGuard; ++i) {
        if (g_output[kOpusVoiceMaxFrameSamples + i] != 12345.0f) abort();
    }
}

void Decode(int talker, const char*, int event, const uint8_t* data, int length, int frames) {
    if (talker < 0 || talker >= kMaxTalkers) abort();
    OpusVoiceDecoder& decoder = g_decoders[talker];
    int got = 0;
    if (event == TALKER_JOINED) decoder.Reset();
    if (event == TALKER_FRAME) got = decoder.Decode(data, length, g_output, kOpusVoiceMaxFrameSamples);
    if (event == TALKER_MISSING) {
        got = data ? decoder.DecodeFec(data, length, frames, g_output) : decoder.Conceal(frames, g_output);
    }
    if (got > kOpusVoiceMaxFrameSamples) abort();
    CheckGuard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        for (OpusVoiceDecoder& decoder : g_decoders) decoder.Init();
        for (int i = 0; i < kGuard; ++i) g_output[kOpusVoiceMaxFrameSamples + i] = 12345.0f;
        return true;
    }();
    (void)ready;
    Talkers_Reset();
    Network_SetTalkerCallback(Decode);
    Talkers_ApplyJoinNotice("{\"existingPeers\":[{\"id\":\"aa\"},{\"id\":\"bb\"},{\"id\":\"c\"}]}");
    uint32_t tick = 1000;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        const uint8_t* payload = data + at;
        at += length;

        ForwardedFrame frame;
        if (ForwardedAudio_Read(payload, static_cast<int>(length), &frame)) {
            std::vector<uint8_t> again(kForwardedMaxPayload);
            int written = ForwardedAudio_Write(frame.timestamp, frame.sequence, frame.peerId, frame.packet,
                                               frame.packetLength, again.data(), static_cast<int>(again.size()));
            if (written != static_cast<int>(length) || memcmp(again.data(), payload, length) != 0) abort();
        }
        Talkers_Queue(payload, static_cast<int>(length), tick);
        tick += at < size ? data[at++] : 20;
        Talkers_Dispatch(tick, 0);
    }
    for (int i = 0; i < 100; ++i) Talkers_Dispatch(tick += 10, 0);
    Network_SetTalkerCallback(nullptr);
    return 0;
}
