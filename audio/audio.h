// Audio engine: a capture thread and a render thread on the sound server
// (PulseAudio), each waking every 10 ms, at 48000 Hz, stereo, float32.
// Captured blocks get the input gain, report their level and go to the input
// callback; the render thread plays a 250 ms circular mixing buffer into
// which received voice is added and, during the loopback test, the microphone
// is copied.
#pragma once
#include <cstdint>

typedef void (*AudioInputCallback)(float* samples, int frameCount);
typedef void (*AudioLevelCallback)(float level);

struct AudioDeviceInfo {
    int index;
    char name[256];
};

bool Audio_Init();
void Audio_Cleanup();
bool Audio_Start();
void Audio_Stop();
void Audio_PlaySamples(const float* samples, int frameCount);
void Audio_SetInputGain(float gain);
void Audio_SetOutputVolume(float volume);
void Audio_SetLoopback(bool enabled);
void Audio_SetInputCallback(AudioInputCallback callback);
void Audio_SetLevelCallback(AudioLevelCallback callback);
float CalculateRMS(const float* samples, int count);
// Mixing buffer re-anchors since start-up: dropouts (a writer overtaken by
// the reader while it was still writing) and overruns (a writer found too
// far ahead). For diagnostics and the benchmarks.
void Audio_GetMixingCounters(uint32_t* dropouts, uint32_t* overruns);

// --- Devices ---
int Audio_GetInputDeviceCount();
int Audio_GetOutputDeviceCount();
bool Audio_GetInputDeviceInfo(int index, AudioDeviceInfo* info);
bool Audio_GetOutputDeviceInfo(int index, AudioDeviceInfo* info);
int Audio_GetDefaultInputDevice();
int Audio_GetDefaultOutputDevice();
void Audio_SetInputDevice(int index);
void Audio_SetOutputDevice(int index);
