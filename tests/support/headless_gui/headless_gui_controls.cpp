// The GUI facade's start, stop and control callbacks for headless stand-ins:
// there is no window to run and no user to connect, join, leave or move a
// slider, so all of them do nothing. The stand-in itself defines the GUI_Update*
// and GUI_ShowMessage calls it records or prints.
#include "ui/shell/gui_gtk.h"

int GUI_Init(int, char**) { return 0; }
void GUI_Cleanup() {}

void GUI_SetConnectCallback(GuiConnectCallback) {}
void GUI_SetJoinRoomCallback(GuiJoinRoomCallback) {}
void GUI_SetLeaveRoomCallback(GuiLeaveRoomCallback) {}
void GUI_SetLoopbackCallback(GuiLoopbackCallback) {}
void GUI_SetGainCallback(GuiGainCallback) {}
void GUI_SetVolumeCallback(GuiVolumeCallback) {}
void GUI_SetNoiseReductionCallback(GuiNoiseReductionCallback) {}
