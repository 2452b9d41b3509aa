// Facade of the user interface that the core drives: start the GTK
// application, report connection state, input level and the room roster,
// show messages, and register the core's callbacks for the user's actions.
#pragma once

#include "core/peer.h"

typedef void (*GuiConnectCallback)(const char* username, const char* serverUrl);
typedef void (*GuiJoinRoomCallback)(const char* roomId);
typedef void (*GuiLeaveRoomCallback)();
typedef void (*GuiLoopbackCallback)(bool enabled);
typedef void (*GuiGainCallback)(float gain);
typedef void (*GuiVolumeCallback)(float volume);
typedef void (*GuiNoiseReductionCallback)(bool enabled);

int GUI_Init(int argc, char** argv);
void GUI_Cleanup();
void GUI_UpdateConnectionState(int state);
// Safe from the capture thread: stores one float.
void GUI_UpdateAudioLevel(float level);
void GUI_UpdatePeerList(const Peer* peers, int count);
void GUI_ShowMessage(const char* title, const char* detail, int kind);

void GUI_SetConnectCallback(GuiConnectCallback callback);
void GUI_SetJoinRoomCallback(GuiJoinRoomCallback callback);
void GUI_SetLeaveRoomCallback(GuiLeaveRoomCallback callback);
void GUI_SetLoopbackCallback(GuiLoopbackCallback callback);
void GUI_SetGainCallback(GuiGainCallback callback);
void GUI_SetVolumeCallback(GuiVolumeCallback callback);
// The settings' noise reduction switch, with the state it moved to.
void GUI_SetNoiseReductionCallback(GuiNoiseReductionCallback callback);
