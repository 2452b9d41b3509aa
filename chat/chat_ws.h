// The chat connection: one WebSocket to the service's chat server for the
// selected space, owned by a worker thread (at most one at a time). The
// worker connects on its own GMainContext, authenticates, subscribes to the
// space's rooms and messages, and then blocks on that context until a frame,
// a close or a stop arrives. "auth:ok" and "chat:joined" only change flags
// that the worker sets itself, because the requests (chat_requests.h) wait
// for them while the UI thread is blocked; every other event is handed to
// the UI thread as a heap record through MainLoop_PostRecord and reaches the
// callback registered for it there.
//
// Everything here is called on the UI thread. A worker that ends stays
// ended until it is restarted; the reconnection (chat_reconnect.h) learns of
// its end through the connection callback and restarts it.
#pragma once
#include <cstdint>

#include "chat/chat_ws_events.h"

// The live connection as the requests see it; null while there is none.
typedef struct ChatWsWorker* ChatWsHandle;

// The space the current connection was started for (at most 63 bytes).
extern char g_chat_ws_space_id[64];

/* --- Wiring to the hub --- */

// Where the connection learns which space the hub has selected; without a
// source no space counts as selected.
typedef const char* (*ChatWsSelectedSpaceSource)();
void chat_ws_set_selected_space_source(ChatWsSelectedSpaceSource source);
const char* chat_ws_selected_space_id();  // "" when none

// UI-thread handlers of the worker's events (null: not registered). Events
// of a worker that was stopped while it ran are dropped, never delivered.
typedef void (*ChatWsRoomsEventCallback)();
typedef void (*ChatWsMessageEventCallback)(const ChatWsMessageEvent* event);
typedef void (*ChatWsHistoryEventCallback)(const ChatWsHistoryEvent* event);
typedef void (*ChatWsStreamStatusEventCallback)(const ChatWsStreamStatusEvent* event);
void chat_ws_set_rooms_event_callback(ChatWsRoomsEventCallback callback);
void chat_ws_set_message_event_callback(ChatWsMessageEventCallback callback);
void chat_ws_set_history_event_callback(ChatWsHistoryEventCallback callback);
void chat_ws_set_stream_status_event_callback(ChatWsStreamStatusEventCallback callback);

// How a connection's life went, for the reconnection: "auth:ok" received,
// or the worker ended by itself (the service closed, the link failed, the
// handshake failed), not because it was stopped. Delivered on the UI thread
// with the connection's number (chat_ws_connection_number).
enum ChatWsConnectionChange {
    CHAT_WS_AUTHENTICATED,
    CHAT_WS_ENDED_AFTER_AUTH,  // it had been authenticated: a live connection was lost
    CHAT_WS_ENDED_FAILED,      // it never was
};
typedef void (*ChatWsConnectionCallback)(uint32_t connection, ChatWsConnectionChange change);
void chat_ws_set_connection_callback(ChatWsConnectionCallback callback);
// A message sent with its own id was refused by the service (chat-resume).
typedef void (*ChatWsSendRefusedCallback)(const ChatWsSendRefusedEvent* event);
void chat_ws_set_send_refused_callback(ChatWsSendRefusedCallback callback);

/* --- Lifecycle --- */

// Starts a worker for the selected space with g_chat_ws_url and
// g_session_token; nothing without both a selected space and a token, or
// while a worker still runs.
void chat_ws_start_for_selected_space();
// Asks the worker to stop, closes its socket (status 1000) and waits for it
// at most 1500 ms. A worker that outlives the wait never touches the state
// of the next one. Nothing happens without a worker.
void chat_ws_stop();
// The same for a sign-out, without the wait: the worker closes its socket
// (a round trip to the service) on its own, like one that outlives the wait.
void chat_ws_stop_without_waiting();
// chat_ws_stop, then chat_ws_start_for_selected_space: the only way a worker starts.
void chat_ws_restart_for_selected_space();
// True while the worker runs (connecting counts). A worker that has ended is
// reaped here once: false.
bool chat_ws_connection_is_usable();
// The number of the last worker started (0 before the first). A new number
// means a new connection: whatever was sent while there was none never
// arrived as an event.
uint32_t chat_ws_connection_number();

/* --- Waits --- */

// Each returns as soon as its condition holds, and gives up at the time-out
// or as soon as no worker is alive to make it hold.

// Connected and "auth:ok" received.
bool chat_ws_wait_until_ready(uint32_t timeout_ms);
// A worker runs that may still make the waits' conditions hold (a time-out
// of 0 makes each wait a look without waiting).
bool chat_ws_worker_alive();
// Connected (authentication not awaited); null on time-out.
ChatWsHandle chat_ws_get_handle_with_wait(uint32_t timeout_ms);

/* --- Sending --- */

// Sends text as one text message over the connection handle names, handed
// to the worker's context and waited for. False for a null or stale handle,
// a null or empty text, or a connection that is not open.
bool chat_ws_send_json(ChatWsHandle handle, const char* text);

/* --- The join exchange --- */

// True when the last "chat:joined" named space_id and no join is outstanding.
bool chat_ws_is_joined(const char* space_id);
// Before a join is sent: not joined, no joined space.
void chat_ws_clear_join_state();
enum ChatWsJoinWait {
    CHAT_WS_JOIN_ACK,      // "chat:joined" for the space
    CHAT_WS_JOIN_ABORTED,  // the connection ended or lost its authentication
    CHAT_WS_JOIN_TIMEOUT,
};
ChatWsJoinWait chat_ws_wait_for_join_ack(const char* space_id, uint32_t timeout_ms);

// "auth:ok" received on the current connection.
bool chat_ws_is_authenticated();
