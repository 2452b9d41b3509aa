// The three endpoints of the service: the REST backend base URL, chosen at
// build time or restored with a session, and the voice server and chat
// WebSocket addresses derived from its host name.
#pragma once
#include <functional>

struct RequestLane;

extern char g_backend_url[128];  // base of every REST request
extern char g_server_url[128];   // voice server as host:port
extern char g_chat_ws_url[128];  // chat WebSocket URL

// The service's default backend URL: the build-time setting, or
// $VELTO_BACKEND_URL when set and non-empty (development and tests).
const char* get_selected_backend_url();
// The start of every sign-in, registration and Google sign-in: backend_url
// becomes g_backend_url, the service is asked what it offers (once per
// address; blocks for that request on a new one), then the voice and chat
// endpoints are derived.
void select_backend_for_sign_in(const char* backend_url);
// The same without blocking: the question goes out on a request thread of
// the lane and then follows on the UI thread once the endpoints are derived.
void select_backend_for_sign_in_async(RequestLane& lane, const char* backend_url, std::function<void()> then);
// Sets g_server_url to the voice address the service listed for this
// backend, else "<host>:3602", then derives the chat endpoint from the same
// URL. An empty URL, or one without a host, changes nothing.
void sync_voice_server_from_backend_url(const char* backend_url);
// Sets g_chat_ws_url: the chat URL the service listed for this backend (for
// an https backend only a wss:// one); else "ws://<host>:3603" for a local
// host; else "wss://<host>[:port]/ws" for https and "ws://<host>[:port]/ws"
// otherwise, with the backend's port when it is not the scheme's default.
void sync_chat_server_from_backend_url(const char* backend_url);
