// Voice packet header: 13 bytes, big-endian, shared by the client's voice
// session and the local service's voice server.
//   offset 0: type (1 byte) | 1: session id (8 bytes) | 9: sequence (4 bytes)
#pragma once
#include <cstdint>

constexpr int kUdpHeaderSize = 13;
constexpr int kUdpBufferSize = 65536;
constexpr int kUdpMaxPayload = kUdpBufferSize - kUdpHeaderSize;  // 65523

enum : uint8_t {
    MSG_CONNECT = 1,
    MSG_CONNECT_ACK = 2,
    MSG_DISCONNECT = 3,
    MSG_HEARTBEAT = 4,
    MSG_HEARTBEAT_ACK = 5,
    MSG_JOIN_ROOM = 6,
    MSG_LEAVE_ROOM = 7,
    MSG_CHAT = 8,
    MSG_AUDIO = 9,
    MSG_PEER_JOINED = 10,
    MSG_PEER_LEFT = 11,
    MSG_ROOM_UPDATE = 12,
    MSG_SPEAKING = 13,
    MSG_ERROR = 14,
    // Client to a service with "call-state": one byte of the flags below.
    MSG_CALL_STATE = 15,
};

constexpr uint8_t kCallStateMuted = 1;
constexpr uint8_t kCallStateDeafened = 2;

// Writes the 13 header bytes at buffer (which must hold at least 13 bytes).
void WriteUdpHeader(uint8_t* buffer, uint8_t type, uint64_t sessionId, uint32_t sequence);

// False when length < 13 (outputs untouched); otherwise decodes the three fields.
bool ParseUdpHeader(const uint8_t* buffer, int length, uint8_t* outType, uint64_t* outSessionId,
                    uint32_t* outSequence);

// Big-endian 32-bit helpers for the heartbeat tick and audio timestamp payloads.
void WriteBigEndian32(uint8_t* out, uint32_t value);
uint32_t ReadBigEndian32(const uint8_t* in);
