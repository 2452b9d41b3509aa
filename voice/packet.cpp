/*
 * Converts the voice header to and from bytes using shifts alone, so the result doesn't depend on
 * the host's byte order or alignment; writer and parser mirror each other's offsets and must
 * change together.
 */
#include "voice/packet.h"

void WriteBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t ReadBigEndian32(const uint8_t* in) {
    // Widening before the shift matters: a byte of 128 or more, promoted to signed int, would
    // reach the sign bit at << 24.
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

void WriteUdpHeader(uint8_t* buffer, uint8_t type, uint64_t sessionId, uint32_t sequence) {
    buffer[0] = type;
    // Shifts run from 56 (offset 1) down to 0 (offset 8).
    for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<uint8_t>(sessionId >> (56 - 8 * i));
    WriteBigEndian32(buffer + 9, sequence);
}

bool ParseUdpHeader(const uint8_t* buffer, int length, uint8_t* outType, uint64_t* outSessionId,
                    uint32_t* outSequence) {
    if (!buffer || length < kUdpHeaderSize) return false;
    uint64_t sessionId = 0;
    for (int i = 0; i < 8; ++i) sessionId = (sessionId << 8) | buffer[1 + i];
    // Null outputs are skipped; the type may be a value outside the enum.
    if (outType) *outType = buffer[0];
    if (outSessionId) *outSessionId = sessionId;
    if (outSequence) *outSequence = ReadBigEndian32(buffer + 9);
    return true;
}
