// Audio engine (placeholder until the PulseAudio engine lands).
#include "audio/audio.h"

#include "core/debug_log.h"

static AudioInputCallback g_inputCallback;
static AudioLevelCallback g_levelCallback;

bool Audio_Init() {
    DebugLog("Audio system initialized");
    return true;
}
void Audio_Cleanup() { DebugLog("Audio system cleaned up"); }
bool Audio_Start() { return false; }
void Audio_Stop() {}
void Audio_PlaySamples(const float*, int) {}
void Audio_SetInputGain(float) {}
void Audio_SetOutputVolume(float) {}
void Audio_SetLoopback(bool) {}
void Audio_SetInputCallback(AudioInputCallback callback) { g_inputCallback = callback; }
void Audio_SetLevelCallback(AudioLevelCallback callback) { g_levelCallback = callback; }
float CalculateRMS(const float*, int) { return 0.0f; }
int Audio_GetInputDeviceCount() { return 0; }
int Audio_GetOutputDeviceCount() { return 0; }
bool Audio_GetInputDeviceInfo(int, AudioDeviceInfo*) { return false; }
bool Audio_GetOutputDeviceInfo(int, AudioDeviceInfo*) { return false; }
int Audio_GetDefaultInputDevice() { return -1; }
int Audio_GetDefaultOutputDevice() { return -1; }
void Audio_SetInputDevice(int) {}
void Audio_SetOutputDevice(int) {}
