// The core's callbacks, registered (see callback_wiring.h).
#include "core/callback_wiring.h"

#include "audio/audio.h"
#include "backend/service_caps.h"
#include "core/event_glue.h"
#include "ui/shell/gui_gtk.h"

void RegisterCoreCallbacks() {
    Audio_SetInputCallback(OnAudioInput);
    Audio_SetLevelCallback(OnAudioLevel);
    Audio_SetRenderCallback(OnAudioRender);
    EventGlue_RegisterNetworkCallbacks();
    // The join offers Opus to a service that lists it; to any other, PCM as ever.
    EventGlue_SetOpusOffer([] { return service_has(SERVICE_FEATURE_OPUS); });
    GUI_SetConnectCallback(OnConnect);
    GUI_SetJoinRoomCallback(OnJoinRoom);
    GUI_SetLeaveRoomCallback(OnLeaveRoom);
    GUI_SetLoopbackCallback(OnLoopbackToggle);
    GUI_SetGainCallback(OnGainChange);
    GUI_SetVolumeCallback(OnVolumeChange);
    GUI_SetNoiseReductionCallback(OnNoiseReductionToggle);
}
