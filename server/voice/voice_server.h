// UDP voice server of the local service: sessions, rooms, notices and the
// server-side mix that sends every listener one audio frame per 10 ms.
// One receive thread answers datagrams; one tick thread mixes and sends audio
// and ends silent sessions.
#pragma once
#include <cstdint>
#include <string>

// Binds the UDP socket on address:port (IPv4; port 0 picks a free port) and
// starts the threads. False when the address is not valid, the bind fails or
// the server is already running.
bool VoiceServer_Start(const char* address, int port);
// Tells every session it is over (MSG_DISCONNECT), stops the threads and
// closes the socket. Does nothing when the server is not running.
void VoiceServer_Stop();

// The port the running server is bound to; 0 when it is not running.
int VoiceServer_GetPort();

// Sessions that send nothing for this long are ended (default 30000 ms).
void VoiceServer_SetSessionTimeoutMs(uint32_t timeoutMs);
// A connect from the socket of a session younger than this is a retry and
// gets that session again; later, it makes a new session that replaces the
// old one once its client confirms it (default 5000 ms).
void VoiceServer_SetConnectRetryWindowMs(uint32_t windowMs);

// The peer id that room members see for a session; empty when there is no
// such session (for the tests and the operator; clients never learn their own).
std::string VoiceServer_PeerIdOf(uint64_t sessionId);

// Counters since the last start, for the load test and the operator.
struct VoiceServerStats {
    uint64_t ticks = 0;                // mixer ticks run
    uint64_t audioPacketsSent = 0;     // mixed MSG_AUDIO datagrams
    uint64_t audioPacketsForwarded = 0;  // a talker's Opus packets passed on
    uint64_t datagramsReceived = 0;
    uint64_t datagramsDropped = 0;     // short, unknown, spoofed, flooding or out-of-place
    uint64_t datagramsUnopened = 0;    // of those, a sealed session's that failed to open or repeated one
    uint64_t tickWorkMicrosTotal = 0;  // time spent mixing and sending, summed over ticks
    uint32_t tickWorkMicrosMax = 0;
    uint32_t sessions = 0;             // confirmed: their clients showed they receive at their address
    uint32_t unconfirmedSessions = 0;  // connect answered, nothing heard since
    uint32_t rooms = 0;
    double threadCpuSeconds = 0;       // CPU time of the receive and tick threads
};
// False when the server is not running.
bool VoiceServer_GetStats(VoiceServerStats* out);
