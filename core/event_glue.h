// The sixteen callbacks that tie the user interface, the audio engine and
// the voice session together; main registers them at start-up
// (callback_wiring.h). The settings' noise reduction switch reaches
// OnNoiseReductionToggle through the facade's callback.
#pragma once
#include <cstdint>

// From the user interface (UI thread).
void OnConnect(const char* username, const char* serverUrl);
void OnJoinRoom(const char* roomId);
void OnLeaveRoom();
void OnLoopbackToggle(bool enabled);
void OnGainChange(float gain);
void OnVolumeChange(float volume);
// The settings' noise reduction switch (on at start): the state it moved to.
void OnNoiseReductionToggle(bool enabled);

// From the audio engine (its stream thread).
void OnAudioInput(float* samples, int frameCount);
void OnAudioLevel(float level);
// Before the engine takes a block for the speakers: the voice session plays
// out what is due, so the playout keeps the output's pace.
void OnAudioRender(int frameCount);

// From the voice session.
// Hands the six callbacks below and the talker callback (talker_playback.h)
// to the voice session (Network_Set*Callback), with the Opus codec ready.
void EventGlue_RegisterNetworkCallbacks();
// Asked at each join: true when the current service lists "opus", so that
// the join offers it (UI thread). Null, the default, never offers it.
void EventGlue_SetOpusOffer(bool (*serviceListsOpus)());
void OnNetworkConnected();
void OnNetworkDisconnected();
void OnNetworkMessage(int kind, const char* json);
void OnNetworkAudio(const uint8_t* data, int length);
void OnSpeakingState(const char* peerId, bool speaking);
void OnNetworkError(const char* text);
