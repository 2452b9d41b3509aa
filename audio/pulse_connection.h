// The engine's connections to the sound server (PulseAudio client API, also
// served by PipeWire): threaded main loops owned by the engine, device
// queries answered synchronously, and stream set-up at the engine's fixed
// format (48000 Hz, stereo, float32, 10 ms fragments). The server resamples
// for devices that run another format, so streams always carry that format.
//
// Two kinds of connection: the engine's own (PulseConnection_*), for device
// lists and defaults, and links (PulseLink_*), each with a main loop thread
// of its own, on which one start of the engine serves its streams from the
// stream callbacks. Calls on a link's stream from another thread hold
// PulseLink_Lock; the stream callbacks run on the link's thread with it held.
#pragma once
#include <cstddef>

struct pa_stream;
struct PulseLink;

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

// Sinks or sources (monitor sources left out) in the server's order.
// The number found (at most maxDevices), or -1 when the query fails.
int PulseConnection_ListDevices(PulseDirection direction, PulseDevice* devices, int maxDevices);
// Name of the server's default sink or source; false when there is none.
bool PulseConnection_GetDefaultDevice(PulseDirection direction, char* name, size_t nameSize);

// A connection with a main loop thread of its own, to the server the engine's
// connection is on; nullptr on failure (error filled), also when that one is
// not connected. Waits are bounded as for the engine's connection.
PulseLink* PulseLink_Open(char* error, size_t errorSize);
// Disconnects, ends the link's thread and frees it (null is ignored). Never
// from the link's own thread; waits for a stream callback that is running.
void PulseLink_Close(PulseLink* link);
void PulseLink_Lock(PulseLink* link);
void PulseLink_Unlock(PulseLink* link);

// A new stream at the engine's format; nullptr on failure (error filled).
pa_stream* PulseLink_CreateStream(PulseLink* link, PulseDirection direction, char* error, size_t errorSize);
// Connects the stream corked to the device and waits until it is ready.
bool PulseLink_ConnectStream(PulseLink* link, pa_stream* stream, PulseDirection direction, const char* device,
                             char* error, size_t errorSize);
// Uncorks a connected stream and waits for the server's answer.
bool PulseLink_StartStream(PulseLink* link, pa_stream* stream, char* error, size_t errorSize);
// Removes the stream's callbacks, disconnects and frees it (null is ignored).
void PulseLink_CloseStream(PulseLink* link, pa_stream* stream);
