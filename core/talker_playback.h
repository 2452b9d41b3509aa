// Playback of a forwarded call's talkers: each talker's Opus frames, as its
// jitter buffer releases them, are decoded (a missing frame from the next
// packet's FEC when it is there, else Opus's concealment), given the
// listener's volume for that person, and added to the mixing buffer at the
// talker's own position. Who speaks is told per talker from the decoded
// level, as the settings tab tells it for the local microphone.
// OnTalkerAudio runs where the voice session plays out (the audio engine's
// thread, or the network thread); the volume setter on the UI thread.
#pragma once
#include <atomic>
#include <cstdint>

constexpr float kTalkerMaxGain = 2.0f;  // 200 %

// Allocates the decoders (one per talker slot) up front; false when libopus refuses.
bool TalkerPlayback_Init();
// The voice session's talker callback (NetworkTalkerCallback).
void OnTalkerAudio(int talker, const char* peerId, int event, const uint8_t* data, int length, int frames);
// The listener's volume for a person of the call, by peer id: 0 to 2 (200 %),
// 0 is "mute for me". Kept for the call; a talker heard later gets it too.
void TalkerPlayback_SetPeerGain(const char* peerId, float gain);
float TalkerPlayback_PeerGain(const char* peerId);
// Forgets every person's volume (a new call).
void TalkerPlayback_ClearGains();

// Tests and benchmarks: called with each decoded frame's peak (0 to 1), on
// the playout's thread; null for none.
void TalkerPlayback_SetPeakObserver(void (*observer)(float peak));

// Frames that did not decode (concealed instead), since start-up.
extern std::atomic<uint32_t> g_talkerUndecodable;
