// Internals of the voice session shared between its own files (session,
// jitter buffer) and its tests. Not part of the module's interface: other
// modules include voice/network.h only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "voice/network.h"

// The registered audio callback (null when none), read by the jitter buffer.
NetworkAudioCallback Network_GetAudioCallback();

// --- Tick source ---
// Every tick the session reads (heartbeats, audio timestamps, jitter release)
// comes from here: the platform's counter, or a test's own clock.
using NetworkTickSource = uint32_t (*)();
uint32_t Network_GetTick();
// Tests only: replace the tick source; null restores the platform counter.
void Network_SetTickSourceForTest(NetworkTickSource source);

// --- Round-trip and jitter state ---
// Written by the network thread or the audio output's thread while a session
// runs, reset by the user interface thread when none does. Atomic so that
// tests and diagnostics may read them at any time; relaxed loads and stores,
// no ordering is implied.
extern std::atomic<uint32_t> g_smoothedRttMs;
extern std::atomic<uint32_t>& g_jitterEstimateMs;
extern std::atomic<uint32_t>& g_targetJitterDelayMs;
extern std::atomic<int32_t>& g_audioQueueCount;
extern std::atomic<bool> g_heartbeatInFlight;
extern uint32_t g_lastHeartbeatSentTick;  // with the jitter buffer's lock
// Jitter buffer counters since the last reset, for tests and the benchmarks.
extern std::atomic<uint32_t>& g_audioTurnsFilled;  // turns filled by concealment or silence
extern std::atomic<uint32_t>& g_audioFramesLate;   // dropped as late or repeated
extern std::atomic<uint32_t>& g_audioFramesStale;  // dropped as stale, by the cap or to shorten the delay
extern std::atomic<uint32_t>& g_audioFramesPlayed;  // received frames played out
extern std::atomic<uint32_t>& g_audioTurnsBridged;  // filled turns that a later frame of the spurt followed

// --- Text helpers of the receive path ---
constexpr int kDefaultVoicePort = 3602;
constexpr size_t kVoiceHostSize = 256;
// Splits a voice server address ("udp://host:port/path", "ws://host:port/...",
// "host:port", "host") into host and port; the port is kDefaultVoicePort when
// the address has no usable one.
void Network_SplitAddress(const char* url, char* host, size_t hostCapacity, int* port);

constexpr size_t kPeerIdSize = 64;
// Reads a server speaking notice: the peer id after "peerId":" (empty when
// missing or longer than 63 characters) and the speaking flag.
void Network_ParseSpeakingNotice(const char* text, char* peerId, size_t peerIdCapacity, bool* speaking);
