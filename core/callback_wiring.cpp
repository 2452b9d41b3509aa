// The core's callbacks, registered (see callback_wiring.h).
#include "core/callback_wiring.h"

#include "audio/audio.h"
#include "core/event_glue.h"
#include "ui/shell/gui_gtk.h"

// Sets the audio and GUI callbacks directly and leaves those of the voice session to
// EventGlue_RegisterNetworkCallbacks, so a new network event is added there, a new control or
// audio hook here.
void RegisterCoreCallbacks() {
    Audio_SetInputCallback(OnAudioInput);
    Audio_SetLevelCallback(OnAudioLevel);
    Audio_SetRenderCallback(OnAudioRender);
    EventGlue_RegisterNetworkCallbacks();
    GUI_SetConnectCallback(OnConnect);
    GUI_SetJoinRoomCallback(OnJoinRoom);
    GUI_SetLeaveRoomCallback(OnLeaveRoom);
    GUI_SetLoopbackCallback(OnLoopbackToggle);
    GUI_SetGainCallback(OnGainChange);
    GUI_SetVolumeCallback(OnVolumeChange);
    GUI_SetNoiseReductionCallback(OnNoiseReductionToggle);
}
