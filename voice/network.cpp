// Voice session (placeholder until the transport lands): start-up, clean-up
// and callback registration only.
#include "voice/network.h"

#include "core/debug_log.h"

static NetworkConnectedCallback g_onConnected;
static NetworkDisconnectedCallback g_onDisconnected;
static NetworkMessageCallback g_onMessage;
static NetworkAudioCallback g_onAudio;
static NetworkSpeakingCallback g_onSpeaking;
static NetworkErrorCallback g_onError;

bool Network_Init() {
    DebugLog("Network initialized");
    return true;
}
void Network_Cleanup() { DebugLog("Network cleaned up"); }
bool Network_Connect(const char*) { return false; }
void Network_Disconnect() {}
bool Network_IsConnected() { return false; }
bool Network_SendMessage(int, const char*) { return false; }
bool Network_SendAudio(const uint8_t*, int) { return false; }
bool Network_SendSpeakingState(bool) { return false; }
void Network_SetConnectedCallback(NetworkConnectedCallback callback) { g_onConnected = callback; }
void Network_SetDisconnectedCallback(NetworkDisconnectedCallback callback) { g_onDisconnected = callback; }
void Network_SetMessageCallback(NetworkMessageCallback callback) { g_onMessage = callback; }
void Network_SetAudioCallback(NetworkAudioCallback callback) { g_onAudio = callback; }
void Network_SetSpeakingCallback(NetworkSpeakingCallback callback) { g_onSpeaking = callback; }
void Network_SetErrorCallback(NetworkErrorCallback callback) { g_onError = callback; }
int CreateUdpPacket(uint8_t*, int, uint8_t, const uint8_t*, int) { return -1; }
void Network_ResetAdaptiveJitterState() {}
void Network_UpdateAdaptiveJitterTarget() {}
void Network_QueueAudioPacket(const uint8_t*, int, uint32_t, uint32_t) {}
void Network_DispatchBufferedAudio() {}
