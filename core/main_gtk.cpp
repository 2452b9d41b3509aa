// Entry point of the Velto client: runs the start-up sequence over the real
// engine modules and the GTK user interface.
#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "core/callback_wiring.h"
#include "core/startup.h"
#include "ui/shell/gui_gtk.h"
#include "voice/network.h"

int main(int argc, char** argv) {
    const StartupModules modules = {
        .networkInit = Network_Init,
        .networkCleanup = Network_Cleanup,
        .audioInit = Audio_Init,
        .audioCleanup = Audio_Cleanup,
        .processingInit = AudioProcessing_Init,
        .processingCleanup = AudioProcessing_Cleanup,
        .codecInit = OpusCodec_Init,
        .codecCleanup = OpusCodec_Cleanup,
        .registerCallbacks = RegisterCoreCallbacks,
        .guiInit = GUI_Init,
        .guiCleanup = GUI_Cleanup,
    };
    return Startup_Run(modules, argc, argv);
}
