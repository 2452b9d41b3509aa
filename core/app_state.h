// The core's state of the voice path, one instance for the whole run.
#pragma once
#include <atomic>
#include <cstdint>

enum ConnectionState : int32_t {
    STATE_DISCONNECTED = 0,
    STATE_CONNECTING = 1,
    STATE_CONNECTED = 2,  // voice server session open, not in a room
    STATE_IN_ROOM = 3,
};

struct AppState {
    char username[64];    // name shown to the room: display name, else user name
    char serverUrl[256];  // voice server address last requested
    char currentRoom[64]; // empty when in no room
    char voiceTicket[128];  // the service's ticket for the next join; empty: join without one
    // Read by the capture thread to decide whether to send audio.
    std::atomic<int32_t> state;
    bool loopback;
    bool audioStarted;  // the last join's Audio_Start succeeded (the call bar says when not)
    float inputGain;
    float outputVolume;
    int32_t bitrate;
};

extern AppState g_appState;

// Fills g_appState with its start values (gain and volume 1.0, 128 kbit/s,
// the loopback voice server address).
void AppState_Initialize();
