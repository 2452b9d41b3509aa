// The sixteen callbacks between the user interface, the audio engine and
// the voice session, and the JSON payloads the client sends over the session.
// Threads: the UI callbacks run on the UI thread; OnAudioInput, OnAudioLevel
// and OnAudioRender on the audio engine's stream thread; the voice session's
// receive callbacks where its datagrams are read (the stream thread while
// the engine plays, else the network thread), except the end of the session,
// which comes from the network thread or Network_Disconnect. They touch only
// the codec and the mixing buffer themselves and hand everything that
// changes the roster, AppState or widgets to the main loop.
#include "core/event_glue.h"

#include <atomic>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "audio/opus_voice.h"
#include "core/app_state.h"
#include "core/call_gates.h"
#include "core/debug_log.h"
#include "core/json_escape.h"
#include "core/peer_roster.h"
#include "core/talker_playback.h"
#include "platform/main_loop_post.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "ui/shell/gui_gtk.h"
#include "voice/network.h"

namespace {

constexpr int kMaxSendFrames = 480;     // one 10 ms block per audio packet
constexpr int kMaxReceiveFrames = 960;  // room for a 20 ms frame from the server
constexpr int kChannels = 2;
constexpr size_t kJoinPayloadSize = 512;
constexpr char kJoinFormat[] = "{\"roomId\":\"%s\",\"username\":\"%s\"}";
// With a voice ticket from the service, it follows the two values.
constexpr char kTicketJoinFormat[] = "{\"roomId\":\"%s\",\"username\":\"%s\",\"ticket\":\"%s\"}";
// A service that lists "opus" is offered the codec last.
constexpr char kCodecMember[] = ",\"codec\":\"opus\"";
// Each escaped value gets its share of what the format leaves free, so the
// payload always fits its buffer whole and stays valid JSON: without a ticket
// half each, with one what the escaped ticket leaves; the codec member's room
// is kept in either case.
constexpr size_t kCodecMemberLength = sizeof(kCodecMember) - 1;
constexpr size_t kJoinValueSize = (kJoinPayloadSize - (sizeof(kJoinFormat) - 1 - 4) - kCodecMemberLength) / 2;
constexpr size_t kTicketValueSize = sizeof(AppState::voiceTicket) + 8;
constexpr size_t kTicketJoinValueSize =
    (kJoinPayloadSize - (sizeof(kTicketJoinFormat) - 1 - 6) - kTicketValueSize - kCodecMemberLength) / 2;

// The send path's Opus encoder (capture thread); a join asks for a fresh
// stream, which the capture thread starts at its next block.
OpusVoiceEncoder g_encoder;
std::atomic<bool> g_encoderResetPending{false};
// The stream's media clock, on the tick; restarted with the encoder.
OpusMediaClock g_mediaClock;
// The FEC follows the loss the forwarded streams show, looked at this often.
constexpr int kLossCheckBlocks = 50;
int g_blocksSinceLossCheck = 0;
// Whether the join offers Opus: the current service lists it (and the codec started).
std::atomic<bool (*)()> g_offerOpus{nullptr};
std::atomic<bool> g_opusReady{false};

// Voice sessions requested through OnConnect. A disconnect handed over from a
// session's network thread carries the count at that moment; when a newer
// session was requested before the main loop got to it, it is stale and must
// not tear down the new call.
std::atomic<int> g_sessionGeneration{0};

void SetState(ConnectionState state) {
    g_appState.state.store(state);
    GUI_UpdateConnectionState(state);
}

/* --- Bodies of the network events, run on the UI thread --- */

void HandleJoinNotice(const char* json) {
    SyncPeersFromExistingPeers(json);
    char username[64];
    JsonExtractString(json, "username", username, sizeof(username));
    if (username[0] != '\0' && !IsLocalUsername(username)) {
        AddOrUpdatePeer("", username);
        GUI_UpdatePeerList(g_peerList, g_peerCount);
    }
}

void HandleLeaveNotice(const char* json) {
    SyncPeersFromExistingPeers(json);
    char peerId[64];
    char username[64];
    JsonExtractString(json, "peerId", peerId, sizeof(peerId));
    JsonExtractString(json, "username", username, sizeof(username));
    RemovePeerByIdOrUsername(peerId, username);
    GUI_UpdatePeerList(g_peerList, g_peerCount);
}

void HandleNetworkMessage(int kind, const char* json) {
    DebugLog("Network message: %d", kind);
    if (!json) return;
    if (kind == MSGKIND_JOIN) HandleJoinNotice(json);
    else if (kind == MSGKIND_LEAVE) HandleLeaveNotice(json);
    // MSGKIND_CHAT and unknown kinds: chat lines of the voice session are not shown.
}

void HandleSpeakingState(int speaking, const char* peerId) {
    Peer* peer = FindPeerById(peerId);
    if (!peer) return;
    peer->speaking = speaking != 0;
    GUI_UpdatePeerList(g_peerList, g_peerCount);
}

void HandleNetworkError(int, const char* text) {
    DebugLog("Network error: %s", text ? text : "");
    GUI_ShowMessage("Error de red", text ? text : "", 3);
}

void HandleNetworkDisconnected(int generation, const char*) {
    if (generation != g_sessionGeneration.load()) {
        DebugLog("Network disconnected (previous session, ignored)");
        return;
    }
    DebugLog("Network disconnected");
    g_appState.state.store(STATE_DISCONNECTED);
    Audio_Stop();
    GUI_UpdateConnectionState(STATE_DISCONNECTED);
}

}  // namespace

/* --- From the user interface (UI thread) --- */

void OnConnect(const char* username, const char* serverUrl) {
    DebugLog("Connecting: %s -> %s", username ? username : "", serverUrl ? serverUrl : "");
    // Cut at a character boundary: the voice server refuses a name with a broken character.
    Text_CopyUtf8(g_appState.username, sizeof(g_appState.username), username);
    Text_Copy(g_appState.serverUrl, sizeof(g_appState.serverUrl), serverUrl);
    g_sessionGeneration.fetch_add(1);
    bool connected = Network_Connect(g_appState.serverUrl);
    DebugLog("Network_Connect returned: %d", connected ? 1 : 0);
    if (connected) {
        DebugLog("Connection successful");
        SetState(STATE_CONNECTED);
    } else {
        DebugLog("Connection failed!");
        GUI_ShowMessage("Error de conexión", "No se pudo conectar al servidor", 3);
    }
}

void OnJoinRoom(const char* roomId) {
    DebugLog("Joining room: %s", roomId ? roomId : "");
    Text_CopyUtf8(g_appState.currentRoom, sizeof(g_appState.currentRoom), roomId);

    // The ticket is good for this one join and is not kept for the next.
    const bool withTicket = g_appState.voiceTicket[0] != '\0';
    const size_t valueSize = withTicket ? kTicketJoinValueSize : kJoinValueSize;
    char room[kJoinValueSize];
    char username[kJoinValueSize];
    char ticket[kTicketValueSize];
    JsonEscapeString(room, valueSize, g_appState.currentRoom);
    JsonEscapeString(username, valueSize, g_appState.username);
    JsonEscapeString(ticket, sizeof(ticket), g_appState.voiceTicket);
    g_appState.voiceTicket[0] = '\0';
    char payload[kJoinPayloadSize];
    if (withTicket) Text_Format(payload, sizeof(payload), kTicketJoinFormat, room, username, ticket);
    else Text_Format(payload, sizeof(payload), kJoinFormat, room, username);
    bool (*offerOpus)() = g_offerOpus.load();
    if (g_opusReady.load() && offerOpus && offerOpus()) {
        size_t end = strlen(payload) - 1;  // the closing brace
        Text_Format(payload + end, sizeof(payload) - end, "%s}", kCodecMember);
    }
    g_encoderResetPending.store(true);
    TalkerPlayback_ClearGains();  // peer ids are the call's own; the roster brings the remembered volumes
    Network_SendMessage(MSGKIND_JOIN, payload);

    CallGates_ResetVoiceActivity();
    g_appState.audioStarted = Audio_Start();
    DebugLog(g_appState.audioStarted ? "Audio capture started" : "Audio start failed");
    SetState(STATE_IN_ROOM);
}

void OnLeaveRoom() {
    DebugLog("Leaving room");
    Network_SendMessage(MSGKIND_LEAVE, "{}");
    g_appState.state.store(STATE_CONNECTED);
    g_appState.currentRoom[0] = '\0';
    ClearPeerList();
    GUI_UpdateConnectionState(STATE_CONNECTED);
}

void OnLoopbackToggle(bool enabled) {
    DebugLog("Loopback: %s", enabled ? "ON" : "OFF");
    g_appState.loopback = enabled;
    Audio_SetLoopback(enabled);
}

void OnGainChange(float gain) {
    DebugLog("Input gain: %.2f", gain);
    g_appState.inputGain = gain;
    Audio_SetInputGain(gain);
}

void OnVolumeChange(float volume) {
    DebugLog("Output volume: %.2f", volume);
    g_appState.outputVolume = volume;
    Audio_SetOutputVolume(volume);
}

// The capture thread picks the change up at its next block.
void OnNoiseReductionToggle(bool enabled) {
    DebugLog("Noise reduction: %s", enabled ? "ON" : "OFF");
    AudioProcessing_SetNoiseReduction(enabled);
}

/* --- From the audio engine (capture thread) --- */

namespace {

// The send gate's encoders, run only for blocks that go out: an Opus frame
// with its media stamp (nothing for DTX silence), a PCM frame stamped by the
// session as it goes. Each returns the bytes handed on.
int EncodeOpusBlock(const CallGateBlock& block, bool spurtStart, const CallGateBlock* primer) {
    if (spurtStart) g_encoder.StartSpurt(primer ? primer->samples : nullptr, primer ? primer->frames : 0);
    uint8_t encoded[kOpusVoiceMaxPacketBytes];
    const int bytes = g_encoder.EncodeStereo(block.samples, block.frames, encoded, sizeof(encoded));
    if (bytes < 1 || !g_encoder.FrameCompleted()) return 0;
    return Network_SendAudioAt(encoded, bytes, block.stamp) ? bytes : 0;
}

int EncodePcmBlock(const CallGateBlock& block, bool, const CallGateBlock*) {
    uint8_t encoded[65536];
    const int bytes = OpusCodec_Encode(block.samples, block.frames, encoded, sizeof(encoded));
    return bytes >= 1 && Network_SendAudio(encoded, bytes) ? bytes : 0;
}

// Hands one processed block to the send gate with the codec the session
// speaks; the gate encodes only what goes out. Every Opus block, sent or
// not, moves the media clock by one frame (the engine's blocks are one frame
// each), so a spurt's stamps tell the listener how long the gap was.
void GateAndSend(const float* processed, int frameCount) {
    if (g_appState.state.load() != STATE_IN_ROOM) return;
    CallGateBlock block{processed, frameCount, 0};
    if (Network_VoiceCodecIsOpus() && g_encoder.Ready()) {
        if (g_encoderResetPending.exchange(false)) {
            g_encoder.Reset();
            g_mediaClock.Reset();
        }
        if (++g_blocksSinceLossCheck >= kLossCheckBlocks) {
            g_blocksSinceLossCheck = 0;
            int loss = Network_TakeReceiveLossPercent();
            if (loss >= 0) g_encoder.SetExpectedLoss(loss);
        }
        block.stamp = g_mediaClock.Stamp(Platform_GetTickMs());
        CallGates_PassBlock(block, EncodeOpusBlock);
        return;
    }
    CallGates_PassBlock(block, EncodePcmBlock);
}

}  // namespace

void OnAudioInput(float* samples, int frameCount) {
    if (!samples || frameCount < 1) return;
    // One packet per block: frames beyond one 10 ms block are not sent.
    if (frameCount > kMaxSendFrames) frameCount = kMaxSendFrames;
    // Process a copy: the engine's buffer also feeds the loopback test.
    float processed[kMaxSendFrames * kChannels];
    memcpy(processed, samples, sizeof(float) * static_cast<size_t>(frameCount * kChannels));
    AudioProcessing_Process(processed, frameCount * kChannels);
    GateAndSend(processed, frameCount);
}

void OnAudioLevel(float level) {
    CallGates_NoteLevel(level);
    GUI_UpdateAudioLevel(level);
}

void OnAudioRender(int frameCount) { Network_PlayDueAudio(frameCount); }

/* --- From the voice session --- */

void EventGlue_SetOpusOffer(bool (*serviceListsOpus)()) { g_offerOpus.store(serviceListsOpus); }

void EventGlue_RegisterNetworkCallbacks() {
    // Without a codec the session stays PCM: the join offers Opus only when both are there.
    g_opusReady.store(g_encoder.Init() && TalkerPlayback_Init());
    if (!g_opusReady.load()) DebugLog("Warning: Opus codec not available, voice stays PCM");
    Network_SetTalkerCallback(OnTalkerAudio);
    Network_SetConnectedCallback(OnNetworkConnected);
    Network_SetDisconnectedCallback(OnNetworkDisconnected);
    Network_SetMessageCallback(OnNetworkMessage);
    Network_SetAudioCallback(OnNetworkAudio);
    Network_SetSpeakingCallback(OnSpeakingState);
    Network_SetErrorCallback(OnNetworkError);
}

void OnNetworkConnected() { DebugLog("Network connected"); }

// Network_Disconnect calls this on the UI thread, where it runs at once (a
// join that closes the old session relies on that order); the server's end of
// the session calls it on the network thread, and then it is handed over.
void OnNetworkDisconnected() { MainLoop_RunOrPostText(HandleNetworkDisconnected, g_sessionGeneration.load(), nullptr); }

void OnNetworkMessage(int kind, const char* json) { MainLoop_RunOrPostText(HandleNetworkMessage, kind, json); }

void OnNetworkAudio(const uint8_t* data, int length) {
    if (!data || length < 1) return;
    float decoded[kMaxReceiveFrames * kChannels];
    int frames = OpusCodec_Decode(data, length, decoded, kMaxReceiveFrames);
    if (frames >= 1 && CallGates_PlayoutOpen()) Audio_PlaySamples(decoded, frames);
}

void OnSpeakingState(const char* peerId, bool speaking) {
    MainLoop_RunOrPostText(HandleSpeakingState, speaking ? 1 : 0, peerId);
}

void OnNetworkError(const char* text) { MainLoop_RunOrPostText(HandleNetworkError, 0, text); }
