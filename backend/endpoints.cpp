// Backend endpoint selection and the derived voice and chat endpoints.
#include "backend/endpoints.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/service_caps.h"
#include "platform/text.h"

#ifndef VELTO_DEFAULT_BACKEND_URL
#define VELTO_DEFAULT_BACKEND_URL "http://127.0.0.1:8080"
#endif

char g_backend_url[128];
char g_server_url[128] = "127.0.0.1:3602";
char g_chat_ws_url[128];

namespace {

constexpr size_t kHostLimit = 95;

// Host name of a URL: after the first "://" (or from the start), up to ':'
// or '/', at most 95 characters. False when there is none.
bool extract_host(const char* url, char* host, size_t capacity) {
    if (!url || !*url) return false;
    const char* scheme_end = strstr(url, "://");
    const char* p = scheme_end ? scheme_end + 3 : url;
    size_t length = 0;
    while (p[length] && p[length] != ':' && p[length] != '/' && length < kHostLimit && length + 1 < capacity) {
        host[length] = p[length];
        ++length;
    }
    host[length] = '\0';
    return length > 0;
}

// 127.0.0.1, localhost, or any other address of the loopback range (local
// services for tests each take their own 127.0.0.X with the default ports).
bool is_local_host(const char* host) {
    if (strcmp(host, "localhost") == 0) return true;
    unsigned a, b, c, d;
    char rest;
    return sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a == 127 && b < 256 && c < 256 && d < 256;
}

// The port written after the host, when it is not the scheme's default (80
// for http, 443 for https): 0 otherwise.
unsigned explicit_port(const char* url, bool secure) {
    const char* scheme_end = strstr(url, "://");
    const char* p = scheme_end ? scheme_end + 3 : url;
    p += strcspn(p, ":/");
    if (*p != ':') return 0;
    unsigned port = 0;
    for (++p; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + static_cast<unsigned>(*p - '0');
    if ((*p && *p != '/') || port == 0 || port > 65535) return 0;
    return port == (secure ? 443u : 80u) ? 0 : port;
}

// The service's own record for this backend, when it listed one.
bool listed_caps_for(const char* backend_url, ServiceCaps* caps) {
    *caps = service_caps_current();
    return caps->listed && strcmp(caps->backend_url, backend_url) == 0;
}

void format_initial_chat_url() {
    char host[kHostLimit + 1];
    if (extract_host(get_selected_backend_url(), host, sizeof(host))) {
        Text_Format(g_chat_ws_url, sizeof(g_chat_ws_url), "ws://%s:3603", host);
    }
}

// Before any sign-in the backend is the default one, and the chat endpoint is
// the plain form on its host.
struct InitialEndpoints {
    InitialEndpoints() {
        Text_Copy(g_backend_url, sizeof(g_backend_url), get_selected_backend_url());
        format_initial_chat_url();
    }
} s_initial_endpoints;

}  // namespace

const char* get_selected_backend_url() {
    // Read at every sign-in, not once at start-up: a test points the next
    // sign-in at the local service it has just started.
    static char selected[128];
    const char* override_url = getenv("VELTO_BACKEND_URL");
    Text_Copy(selected, sizeof(selected), override_url && *override_url ? override_url : VELTO_DEFAULT_BACKEND_URL);
    return selected;
}

void select_backend_for_sign_in(const char* backend_url) {
    Text_Copy(g_backend_url, sizeof(g_backend_url), backend_url);
    service_caps_ensure(g_backend_url);
    sync_voice_server_from_backend_url(g_backend_url);
}

void select_backend_for_sign_in_async(RequestLane& lane, const char* backend_url, std::function<void()> then) {
    Text_Copy(g_backend_url, sizeof(g_backend_url), backend_url);
    service_caps_ensure_async(lane, g_backend_url, [then = std::move(then)] {
        sync_voice_server_from_backend_url(g_backend_url);
        if (then) then();
    });
}

void sync_voice_server_from_backend_url(const char* backend_url) {
    char host[kHostLimit + 1];
    if (!extract_host(backend_url, host, sizeof(host))) return;
    ServiceCaps caps;
    if (listed_caps_for(backend_url, &caps) && caps.voice_address[0]) {
        Text_Copy(g_server_url, sizeof(g_server_url), caps.voice_address);
    } else {
        // Else the voice server listens on 3602; a port in the backend URL is REST only.
        Text_Format(g_server_url, sizeof(g_server_url), "%s:3602", host);
    }
    sync_chat_server_from_backend_url(backend_url);
}

void sync_chat_server_from_backend_url(const char* backend_url) {
    char host[kHostLimit + 1];
    if (!extract_host(backend_url, host, sizeof(host))) return;
    bool secure = strncmp(backend_url, "https://", 8) == 0;
    ServiceCaps caps;
    // A service behind https gets its chat over TLS too: a plain chat URL
    // would carry the session token in the clear, so it is not taken.
    if (listed_caps_for(backend_url, &caps) && caps.chat_url[0] && (!secure || strncmp(caps.chat_url, "wss://", 6) == 0)) {
        Text_Copy(g_chat_ws_url, sizeof(g_chat_ws_url), caps.chat_url);
        return;
    }
    if (is_local_host(host)) {
        // A local development service: plain WebSocket on its own port.
        Text_Format(g_chat_ws_url, sizeof(g_chat_ws_url), "ws://%s:3603", host);
        return;
    }
    // The chat is on the backend's own port: on the default one the address
    // names none, as the hosted service expects.
    unsigned port = explicit_port(backend_url, secure);
    if (port) Text_Format(g_chat_ws_url, sizeof(g_chat_ws_url), "%s://%s:%u/ws", secure ? "wss" : "ws", host, port);
    else Text_Format(g_chat_ws_url, sizeof(g_chat_ws_url), "%s://%s/ws", secure ? "wss" : "ws", host);
}
