// Audio engine: capture and playback on the sound server (PulseAudio) at
// 48000 Hz, stereo, float32, served from the server's stream callbacks on a
// thread of the engine's own (never the user interface thread). Captured
// 480-frame blocks get the input gain, report their level and go to the
// input callback; playback takes a 250 ms circular mixing buffer into which
// received voice is added and, during the loopback test, the microphone is
// copied. The input, level and render callbacks all run on that thread.
#pragma once
#include <cstdint>

typedef void (*AudioInputCallback)(float* samples, int frameCount);
typedef void (*AudioLevelCallback)(float level);
// Called just before frameCount frames are taken from the mixing buffer for
// the device, so that a writer can put in what is due by then.
typedef void (*AudioRenderCallback)(int frameCount);

struct AudioDeviceInfo {
    int index;
    char name[256];
};

bool Audio_Init();
void Audio_Cleanup();
bool Audio_Start();
void Audio_Stop();
void Audio_PlaySamples(const float* samples, int frameCount);
// The same for one talker of a forwarded call (0 to kMixingTalkers - 1):
// each talker's frames are added at a position of their own.
void Audio_PlayTalkerSamples(int talker, const float* samples, int frameCount);
void Audio_SetInputGain(float gain);
void Audio_SetOutputVolume(float volume);
void Audio_SetLoopback(bool enabled);
void Audio_SetInputCallback(AudioInputCallback callback);
void Audio_SetLevelCallback(AudioLevelCallback callback);
void Audio_SetRenderCallback(AudioRenderCallback callback);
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
