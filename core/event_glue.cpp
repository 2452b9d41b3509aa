// Event glue (placeholder until the voice path lands).
#include "core/event_glue.h"

void OnConnect(const char*, const char*) {}
void OnJoinRoom(const char*) {}
void OnLeaveRoom() {}
void OnLoopbackToggle(bool) {}
void OnGainChange(float) {}
void OnVolumeChange(float) {}
void OnAudioInput(float*, int) {}
void OnAudioLevel(float) {}
void OnNetworkConnected() {}
void OnNetworkDisconnected() {}
void OnNetworkMessage(int, const char*) {}
void OnNetworkAudio(const uint8_t*, int) {}
void OnSpeakingState(const char*, bool) {}
void OnNetworkError(const char*) {}
