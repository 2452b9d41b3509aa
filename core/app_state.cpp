/*
 * Holds the one state record the voice callbacks share and puts it in its disconnected start
 * state.
 */
#include "core/app_state.h"

#include "platform/text.h"

AppState g_appState;

void AppState_Initialize() {
    // Clearing the first byte is enough: OnJoinRoom tests only voiceTicket[0] to choose a join
    // without a ticket.
    g_appState.username[0] = '\0';
    g_appState.currentRoom[0] = '\0';
    g_appState.voiceTicket[0] = '\0';
    g_appState.state.store(STATE_DISCONNECTED);
    g_appState.loopback = false;
    g_appState.audioStarted = false;
    g_appState.inputGain = 1.0f;
    g_appState.outputVolume = 1.0f;
    g_appState.bitrate = 128000;
    Text_Copy(g_appState.serverUrl, sizeof(g_appState.serverUrl), "ws://127.0.0.1:3602/ws");
}
