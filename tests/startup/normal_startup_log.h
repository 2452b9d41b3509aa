// What the start-up log holds after a run in which every module starts and the
// GUI returns 0: the same nine lines for the start-up sequence over stand-ins
// and for the real program.
#pragma once
#include <string>
#include <vector>

inline const std::vector<std::string> kNormalStartupLog = {
    "Velto - Starting (GTK4)",
    "State initialized",
    "Network_Init OK",
    "Audio_Init OK",
    "AudioProcessing_Init OK",
    "OpusCodec_Init OK",
    "Callbacks configured, starting GUI...",
    "GUI_Init returned: 0",
    "Cleanup done, exiting",
};
