// The engine's connection to the sound server (PulseAudio client API, also
// served by PipeWire): a threaded main loop owned by the engine, device
// queries answered synchronously, and stream set-up at the engine's fixed
// format (48000 Hz, stereo, float32, 10 ms fragments). The server resamples
// for devices that run another format, so streams always carry that format.
// Every pa_stream_* call from another thread must hold PulseConnection_Lock.
#pragma once
#include <cstddef>

struct pa_stream;

enum PulseDirection { PULSE_RENDER = 0, PULSE_CAPTURE = 1 };

struct PulseDevice {
    char name[256];         // server-side name, used to open streams
    char description[256];  // friendly name, cut at a UTF-8 character boundary
};

// Starts the main loop and connects (never autospawning a server). On failure
// everything is released again and error holds the server's reason.
bool PulseConnection_Open(char* error, size_t errorSize);
void PulseConnection_Close();
bool PulseConnection_IsOpen();
// Connected and usable (false after the server went away).
bool PulseConnection_IsReady();

void PulseConnection_Lock();
void PulseConnection_Unlock();

// Sinks or sources (monitor sources left out) in the server's order.
// The number found (at most maxDevices), or -1 when the query fails.
int PulseConnection_ListDevices(PulseDirection direction, PulseDevice* devices, int maxDevices);
// Name of the server's default sink or source; false when there is none.
bool PulseConnection_GetDefaultDevice(PulseDirection direction, char* name, size_t nameSize);

// A new stream at the engine's format; nullptr on failure (error filled).
pa_stream* PulseConnection_CreateStream(PulseDirection direction, char* error, size_t errorSize);
// Connects the stream corked to the device and waits until it is ready.
bool PulseConnection_ConnectStream(pa_stream* stream, PulseDirection direction, const char* device, char* error,
                                   size_t errorSize);
// Uncorks a connected stream and waits for the server's answer.
bool PulseConnection_StartStream(pa_stream* stream, char* error, size_t errorSize);
// Disconnects and frees the stream (null is ignored).
void PulseConnection_CloseStream(pa_stream* stream);
