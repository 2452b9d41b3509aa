// Audio devices: the server's sources (monitors left out) and sinks, listed in
// the server's order with their descriptions as friendly names, which index
// is the server's default, and switching the engine's device by index.
#include "audio/audio.h"
#include "audio/audio_engine_state.h"
#include "core/debug_log.h"
#include "platform/text.h"

#include <cstring>

static const int kMaxDevices = 64;
static PulseDevice g_deviceList[kMaxDevices];  // scratch for one query, user interface thread only

static PulseDirection DirectionOf(int direction) { return direction == PULSE_CAPTURE ? PULSE_CAPTURE : PULSE_RENDER; }

static int ListDevices(int direction) {
    int count = PulseConnection_ListDevices(DirectionOf(direction), g_deviceList, kMaxDevices);
    return count < 0 ? 0 : count;
}

static bool GetDeviceInfoInternal(int direction, int index, AudioDeviceInfo* info) {
    if (!PulseConnection_IsOpen() || !info) return false;
    int count = ListDevices(direction);
    if (index < 0 || index >= count) return false;
    info->index = index;
    Text_CopyUtf8(info->name, sizeof info->name, g_deviceList[index].description);
    return true;
}

int AudioEngine_FindDevice(PulseDirection direction, const char* name, int* count) {
    *count = ListDevices(direction);
    for (int i = 0; name && i < *count; ++i) {
        if (strcmp(g_deviceList[i].name, name) == 0) return i;
    }
    return -1;
}

static int GetDefaultDeviceIndexInternal(int direction) {
    if (!PulseConnection_IsOpen()) return -1;
    char defaultName[256];
    bool haveDefault = PulseConnection_GetDefaultDevice(DirectionOf(direction), defaultName, sizeof defaultName);
    int count = 0;
    int index = AudioEngine_FindDevice(DirectionOf(direction), haveDefault ? defaultName : nullptr, &count);
    if (index >= 0) return index;
    return count > 0 ? 0 : -1;
}

int Audio_GetInputDeviceCount() { return PulseConnection_IsOpen() ? ListDevices(PULSE_CAPTURE) : 0; }
int Audio_GetOutputDeviceCount() { return PulseConnection_IsOpen() ? ListDevices(PULSE_RENDER) : 0; }
bool Audio_GetInputDeviceInfo(int index, AudioDeviceInfo* info) { return GetDeviceInfoInternal(PULSE_CAPTURE, index, info); }
bool Audio_GetOutputDeviceInfo(int index, AudioDeviceInfo* info) { return GetDeviceInfoInternal(PULSE_RENDER, index, info); }
int Audio_GetDefaultInputDevice() { return GetDefaultDeviceIndexInternal(PULSE_CAPTURE); }
int Audio_GetDefaultOutputDevice() { return GetDefaultDeviceIndexInternal(PULSE_RENDER); }

// Makes the device at index the engine's device of that direction (none when
// the index is out of range); true when one is set.
static bool SelectDevice(int direction, int index, char* device, size_t deviceSize) {
    device[0] = '\0';
    int count = ListDevices(direction);
    if (index < 0 || index >= count) return false;
    Text_Copy(device, deviceSize, g_deviceList[index].name);
    return true;
}

// Stops running audio, switches the device and restarts when a device is
// set afterwards. Capture is required to run, so an input switch restarts only
// with an input device; an output switch restarts with either.
static void SwitchDevice(PulseDirection direction, int index) {
    if (!PulseConnection_IsOpen()) return;
    bool wasRunning = AudioEngine_IsRunning();
    if (wasRunning) Audio_Stop();
    bool capture = direction == PULSE_CAPTURE;
    char* device = capture ? g_inputDevice : g_outputDevice;
    bool changed = SelectDevice(direction, index, device, kAudioDeviceNameSize);
    DebugLog("Set %s device index: %d (changed=%s)", capture ? "input" : "output", index, changed ? "YES" : "NO");
    bool canRestart = capture ? g_inputDevice[0] != '\0' : (g_inputDevice[0] != '\0' || g_outputDevice[0] != '\0');
    if (wasRunning && canRestart) Audio_Start();
}

void Audio_SetInputDevice(int index) { SwitchDevice(PULSE_CAPTURE, index); }
void Audio_SetOutputDevice(int index) { SwitchDevice(PULSE_RENDER, index); }
