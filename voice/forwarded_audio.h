// Payload of a forwarded voice frame: in a session whose join confirmed the
// "opus" codec, the server passes each talker's MSG_AUDIO on to the other
// members as it comes, naming the talker. Shared by the client's voice
// session (reader) and the local service's voice server (writer).
//
//   offset 0      4 bytes  the talker's timestamp, as it sent it (big-endian)
//   offset 4      4 bytes  the talker's sequence number, from its header (big-endian)
//   offset 8      1 byte   n, the length of the talker's peer id (1 to 63)
//   offset 9      n bytes  the peer id, as the room's notices name the talker
//   offset 9 + n  the rest: one Opus packet (1 to 1275 bytes)
//
// A client's own MSG_AUDIO in such a session is the timestamp and the Opus
// packet, as for PCM.
#pragma once
#include <cstdint>

constexpr int kForwardedHeaderBytes = 9;
constexpr int kForwardedMaxPeerIdBytes = 63;
constexpr int kForwardedMaxPacketBytes = 1275;
constexpr int kForwardedMaxPayload = kForwardedHeaderBytes + kForwardedMaxPeerIdBytes + kForwardedMaxPacketBytes;

struct ForwardedFrame {
    uint32_t timestamp = 0;
    uint32_t sequence = 0;
    char peerId[kForwardedMaxPeerIdBytes + 1] = "";
    const uint8_t* packet = nullptr;  // points into the payload read
    int packetLength = 0;
};

// False for a payload that is not one: too short, an empty or over-long
// peer id, one with a byte outside printable ASCII, no packet or one
// longer than an Opus packet may be.
bool ForwardedAudio_Read(const uint8_t* payload, int length, ForwardedFrame* out);
// Writes the payload into out (capacity bytes); its length, or -1 when the
// values are out of bounds or it does not fit.
int ForwardedAudio_Write(uint32_t timestamp, uint32_t sequence, const char* peerId, const uint8_t* packet,
                         int packetLength, uint8_t* out, int capacity);
