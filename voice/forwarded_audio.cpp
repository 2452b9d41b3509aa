// Forwarded voice frame payload: see forwarded_audio.h.
#include "voice/forwarded_audio.h"

#include <cstring>

#include "voice/packet.h"

namespace {

// Accepts 0x21 to 0x7E except the double quote and the backslash, so a space (0x20) or DEL (0x7F)
// fails the whole id.
bool IsPeerIdByte(uint8_t c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

bool ForwardedAudio_Read(const uint8_t* payload, int length, ForwardedFrame* out) {
    // The 2 stands for one id byte and one packet byte, so 11 bytes is the shortest payload, and
    // reading the length at offset 8 stays in bounds.
    if (!payload || !out || length < kForwardedHeaderBytes + 2) return false;
    int idLength = payload[8];
    if (idLength < 1 || idLength > kForwardedMaxPeerIdBytes) return false;
    // With 60 bytes and an id of 10, the packet is 60 - 9 - 10 = 41 bytes.
    int packetLength = length - kForwardedHeaderBytes - idLength;
    if (packetLength < 1 || packetLength > kForwardedMaxPacketBytes) return false;
    const uint8_t* id = payload + kForwardedHeaderBytes;
    for (int i = 0; i < idLength; ++i) {
        if (!IsPeerIdByte(id[i])) return false;
    }
    // All checks are done by now, so a rejected payload leaves out untouched.
    out->timestamp = ReadBigEndian32(payload);
    out->sequence = ReadBigEndian32(payload + 4);
    memcpy(out->peerId, id, static_cast<size_t>(idLength));
    out->peerId[idLength] = '\0';
    // Not copied: the frame is usable only while the payload buffer keeps its contents.
    out->packet = id + idLength;
    out->packetLength = packetLength;
    return true;
}

int ForwardedAudio_Write(uint32_t timestamp, uint32_t sequence, const char* peerId, const uint8_t* packet,
                         int packetLength, uint8_t* out, int capacity) {
    if (!peerId || !packet || !out || packetLength < 1 || packetLength > kForwardedMaxPacketBytes) return -1;
    size_t idLength = strlen(peerId);
    // Compared as size_t before the cast below, so a huge length cannot wrap.
    if (idLength < 1 || idLength > static_cast<size_t>(kForwardedMaxPeerIdBytes)) return -1;
    // At most 9 + 63 + 1275 = 1347 bytes.
    int total = kForwardedHeaderBytes + static_cast<int>(idLength) + packetLength;
    if (total > capacity) return -1;
    WriteBigEndian32(out, timestamp);
    WriteBigEndian32(out + 4, sequence);
    out[8] = static_cast<uint8_t>(idLength);
    memcpy(out + kForwardedHeaderBytes, peerId, idLength);
    memcpy(out + kForwardedHeaderBytes + idLength, packet, static_cast<size_t>(packetLength));
    return total;
}
