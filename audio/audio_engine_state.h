// Engine state shared between the capture/render engine (audio.cpp) and the
// device listing and switching (audio_devices.cpp). Not for other modules.
#pragma once
#include "audio/pulse_connection.h"

// The engine's current devices by server name; empty means none.
constexpr size_t kAudioDeviceNameSize = 256;
extern char g_inputDevice[kAudioDeviceNameSize];
extern char g_outputDevice[kAudioDeviceNameSize];

bool AudioEngine_IsRunning();
// Sets both devices to the server's defaults, logging a warning for a missing one.
void AudioEngine_UseDefaultDevices();
// Index of the named device in the list of that direction, or -1 (also for a
// null name); *count receives the length of the list. User interface thread only.
int AudioEngine_FindDevice(PulseDirection direction, const char* name, int* count);
