// Voice session: the client side of the UDP voice protocol. One session at a
// time: handshake, a network thread with heartbeats and round-trip estimate,
// receive dispatch to the core's callbacks, and the adaptive jitter buffer
// that paces received audio into the audio callback.
#pragma once
#include <cstdint>

#include "voice/packet.h"

// How JSON messages pass between the core and the voice session.
enum : int { MSGKIND_JOIN = 0, MSGKIND_LEAVE = 1, MSGKIND_CHAT = 6 };

typedef void (*NetworkConnectedCallback)();
typedef void (*NetworkDisconnectedCallback)();
typedef void (*NetworkMessageCallback)(int kind, const char* json);
typedef void (*NetworkAudioCallback)(const uint8_t* frame, int length);
typedef void (*NetworkSpeakingCallback)(const char* peerId, bool speaking);
typedef void (*NetworkErrorCallback)(const char* text);
// A talker of a forwarded call (see Network_VoiceCodecIsOpus), by its slot
// (0 to 31) and peer id. TALKER_JOINED: a new talker took the slot (a fresh
// decoder is wanted); TALKER_FRAME: data is its next Opus packet, frames
// samples long; TALKER_MISSING: its next frame is missing, frames samples
// long, and data (when not null) is the packet after it, which may carry it
// as FEC; TALKER_QUIET: its talk spurt has ended. Runs where the session's
// audio is played out, like the audio callback.
enum NetworkTalkerEvent : int { TALKER_JOINED = 0, TALKER_FRAME = 1, TALKER_MISSING = 2, TALKER_QUIET = 3 };
typedef void (*NetworkTalkerCallback)(int talker, const char* peerId, int event, const uint8_t* data, int length,
                                      int frames);

bool Network_Init();
void Network_Cleanup();
bool Network_Connect(const char* url);
void Network_Disconnect();
bool Network_IsConnected();
bool Network_SendMessage(int kind, const char* json);
bool Network_SendAudio(const uint8_t* frame, int length);
// The same with the timestamp given: the frame's place on the talker's own
// media clock (an Opus session stamps by the audio, not by when the capture
// thread got round to sending).
bool Network_SendAudioAt(const uint8_t* frame, int length, uint32_t timestamp);
bool Network_SendSpeakingState(bool speaking);
// True once the server's join answer confirmed the "opus" codec that the
// join offered: audio is then Opus both ways and arrives per talker through
// the talker callback. False for any other answer, and after a new join,
// connection or disconnection until confirmed again.
bool Network_VoiceCodecIsOpus();
// Audio datagrams and their bytes (header included) sent and received since
// start-up, for the benchmarks.
struct NetworkAudioTraffic {
    uint64_t packetsSent, bytesSent, packetsReceived, bytesReceived;
};
NetworkAudioTraffic Network_GetAudioTraffic();
// The loss the forwarded streams showed lately, in percent (-1 while too few
// frames came to tell): what the others likely lose of ours, for the FEC.
int Network_TakeReceiveLossPercent();

// The local user's muted and deafened marks, for a service that relays them
// to the room (MSG_CALL_STATE; only to a service that lists "call-state").
bool Network_SendCallState(bool muted, bool deafened);

// What the call bar's connection quality reads (any thread), counted since
// the session began: the smoothed round trip the heartbeats measure, the
// received frames played, and the turns lost in between (filled by
// concealment inside a talk spurt, or frames dropped as late or stale).
struct NetworkQualityCounters {
    uint32_t roundTripMs;
    uint32_t framesPlayed;
    uint32_t framesLost;
};
void Network_GetQualityCounters(NetworkQualityCounters* out);
// Milliseconds since the session last heard anything from the server (it
// answers a heartbeat every second), or -1 without a session. Any thread.
int Network_MsSinceServerHeard();
// Plays out the received audio that is due (the jitter buffer's release,
// into the audio callback), for the audio output, which calls it each time
// it takes a block of frameCount frames for the device: turns within half
// that block from now count as due. While it does, the output's demand paces
// the playout, and it first reads and handles what the server has sent
// since (so the session's callbacks then run on the output's thread too);
// the network thread no longer wakes for datagrams or due frames.
void Network_PlayDueAudio(int frameCount);

// What a sealed session (one opened with a key from the voice ticket) has
// dropped unread: datagrams that failed to open, and repeats of ones opened.
struct NetworkSealStats {
    uint64_t unopened = 0;
    uint64_t replayed = 0;
};
// False when no session is open or it is not sealed.
bool Network_GetSealStats(NetworkSealStats* out);

void Network_SetConnectedCallback(NetworkConnectedCallback callback);
void Network_SetDisconnectedCallback(NetworkDisconnectedCallback callback);
void Network_SetMessageCallback(NetworkMessageCallback callback);
void Network_SetAudioCallback(NetworkAudioCallback callback);
void Network_SetSpeakingCallback(NetworkSpeakingCallback callback);
void Network_SetErrorCallback(NetworkErrorCallback callback);
void Network_SetTalkerCallback(NetworkTalkerCallback callback);

// Packet building with the session's id and sequence counter.
int CreateUdpPacket(uint8_t* buffer, int bufferSize, uint8_t type, const uint8_t* payload, int payloadLength);

// --- Adaptive jitter buffer (with the session's lock held while it runs) ---
void Network_ResetAdaptiveJitterState();
void Network_UpdateAdaptiveJitterTarget();
// sequence: the packet's header sequence number, which orders the frames.
void Network_QueueAudioPacket(const uint8_t* data, int length, uint32_t timestamp, uint32_t sequence,
                              uint32_t arrivalTick);
void Network_DispatchBufferedAudio();
// The same for an output that takes the audio for the next while at once:
// turns that come within aheadMs from now, and the start of a talk spurt
// whose first frame has waited the target by then, count as due. So a turn
// falling just after the output's request is not put off to the next one,
// and the turns keep to the requests nearest them.
void Network_DispatchBufferedAudioAhead(uint32_t aheadMs);
// Milliseconds until the jitter buffer has something to do (0: now), or -1
// when nothing is queued or playing. The network thread waits no longer.
int Network_MsUntilNextAudioTurn();
