// Blocking HTTP requests on libsoup: one application-wide session whose
// kept-alive connections every request reuses (the sync API may be used from
// any thread), TLS with the platform's certificate checks, no retries and no
// logging of their own.
#include "backend/http_client.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/manual_event.h"

namespace {

constexpr const char* kUserAgent = "VeltoClient/1.0";
constexpr const char* kJsonContentType = "application/json";
// Longest URL (and longest path with query) a request takes, in UTF-16 units
// as the service's other clients count them; the binary download allows more.
constexpr size_t kTextUrlLimit = 511;
constexpr size_t kBinaryUrlLimit = 1023;
constexpr size_t kHostLimit = 255;
constexpr size_t kTextReadChunk = 511;
constexpr size_t kBinaryReadChunk = 16384;

// A hung or unreachable server must not freeze the calling window forever.
std::atomic<unsigned> s_connect_timeout_ms{10000};
std::atomic<unsigned> s_io_timeout_seconds{30};

size_t utf16_length(const char* text) {
    size_t units = 0;
    for (const char* p = text; *p; p = g_utf8_next_char(p)) {
        units += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Parses and checks the URL against the request's limits; null when it is
// unusable, in which case nothing is sent.
GUri* parse_request_url(const char* url, size_t limit) {
    if (!url || !g_utf8_validate(url, -1, nullptr) || utf16_length(url) > limit) return nullptr;
    GUri* uri = g_uri_parse(url, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!uri) return nullptr;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    const char* query = g_uri_get_query(uri);
    size_t target = strlen(path) + (query ? 1 + strlen(query) : 0);
    bool usable = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                  host && *host && strlen(host) <= kHostLimit && target <= limit;
    if (!usable) {
        g_uri_unref(uri);
        return nullptr;
    }
    return uri;
}

// The request for a checked URL, with json_body (may be null) as its body;
// null when the URL is unusable.
SoupMessage* new_request(const char* method, const char* url, size_t url_limit, const char* json_body) {
    GUri* uri = parse_request_url(url, url_limit);
    if (!uri) return nullptr;
    SoupMessage* message = soup_message_new_from_uri(method, uri);
    g_uri_unref(uri);
    if (message && json_body) {
        GBytes* body = g_bytes_new(json_body, strlen(json_body));
        soup_message_set_request_body_from_bytes(message, kJsonContentType, body);
        g_bytes_unref(body);
    }
    return message;
}

SoupSession* new_session() {
    SoupSession* session =
        soup_session_new_with_options("user-agent", kUserAgent, "timeout", s_io_timeout_seconds.load(), nullptr);
    // Bodies arrive as sent, so a declared length can be checked against them.
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    return session;
}

/* --- The shared session --- */

// Made at the first request and again after the time-outs change; every
// exchange holds its own reference, so a replaced session ends with its last one.
// Never destroyed: request threads may still finish an exchange during exit.
std::mutex& s_session_mutex = *new std::mutex;
SoupSession* s_shared_session = nullptr;
// The exchanges under way, so that http_cancel_all can end them.
std::set<GCancellable*>& s_running = *new std::set<GCancellable*>;

SoupSession* ref_shared_session() {
    std::lock_guard<std::mutex> lock(s_session_mutex);
    if (!s_shared_session) s_shared_session = new_session();
    return SOUP_SESSION(g_object_ref(s_shared_session));
}

void drop_shared_session() {
    std::lock_guard<std::mutex> lock(s_session_mutex);
    if (s_shared_session) g_object_unref(s_shared_session);
    s_shared_session = nullptr;
}

void track_running(GCancellable* cancellable, bool running) {
    std::lock_guard<std::mutex> lock(s_session_mutex);
    if (running) {
        s_running.insert(cancellable);
    } else {
        s_running.erase(cancellable);
    }
}

// Cancels the request when name resolution and the TCP connect take longer
// than the connect time-out; the session's I/O time-out covers the rest.
class ConnectDeadline {
public:
    ConnectDeadline(GCancellable* cancellable, unsigned timeout_ms)
        : m_thread([this, cancellable, timeout_ms] {
              if (!m_connected.Wait(timeout_ms)) g_cancellable_cancel(cancellable);
          }) {}
    ~ConnectDeadline() {
        m_connected.Set();
        m_thread.join();
    }
    ConnectDeadline(const ConnectDeadline&) = delete;
    ConnectDeadline& operator=(const ConnectDeadline&) = delete;

    void MarkConnected() { m_connected.Set(); }

private:
    ManualResetEvent m_connected;
    std::thread m_thread;
};

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer user_data) {
    if (event == G_SOCKET_CLIENT_CONNECTED) static_cast<ConnectDeadline*>(user_data)->MarkConnected();
}

// A kept-alive connection reports no connect: the request starting on it counts.
void on_request_starting(SoupMessage*, gpointer user_data) {
    static_cast<ConnectDeadline*>(user_data)->MarkConnected();
}

// One exchange: the session, message and response stream live exactly as
// long as this object.
class Exchange {
public:
    Exchange() : m_cancellable(g_cancellable_new()) { track_running(m_cancellable, true); }
    ~Exchange() {
        track_running(m_cancellable, false);
        if (m_stream) {
            g_input_stream_close(m_stream, nullptr, nullptr);
            g_object_unref(m_stream);
        }
        if (m_message) g_object_unref(m_message);
        if (m_session) g_object_unref(m_session);
        g_object_unref(m_cancellable);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Sends the request and waits for the response headers; true once a
    // response was received, whatever its status.
    bool Send(const char* method, const char* url, size_t url_limit, const char* json_body) {
        m_message = new_request(method, url, url_limit, json_body);
        if (!m_message) return false;
        m_session = ref_shared_session();
        ConnectDeadline deadline(m_cancellable, s_connect_timeout_ms.load());
        gulong connected = g_signal_connect(m_message, "network-event", G_CALLBACK(on_network_event), &deadline);
        gulong starting = g_signal_connect(m_message, "starting", G_CALLBACK(on_request_starting), &deadline);
        m_stream = soup_session_send(m_session, m_message, m_cancellable, nullptr);
        g_signal_handler_disconnect(m_message, connected);
        g_signal_handler_disconnect(m_message, starting);
        return m_stream != nullptr;
    }

    uint32_t Status() const { return static_cast<uint32_t>(soup_message_get_status(m_message)); }

    // A connection closed before the declared length reads as an early end
    // of the body; this tells the two apart.
    bool IsWholeBody(size_t received) const {
        SoupMessageHeaders* headers = soup_message_get_response_headers(m_message);
        if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return true;
        return static_cast<goffset>(received) == soup_message_headers_get_content_length(headers);
    }

    // Bytes read, 0 at the end of the body, -1 on a read failure.
    gssize Read(void* buffer, size_t count) {
        return g_input_stream_read(m_stream, buffer, count, m_cancellable, nullptr);
    }

private:
    GCancellable* m_cancellable;
    SoupSession* m_session = nullptr;
    SoupMessage* m_message = nullptr;
    GInputStream* m_stream = nullptr;
};

bool text_request(const char* method, const char* url, const char* json_body, uint32_t* status_out,
                  char* body_out, size_t body_cap) {
    Exchange exchange;
    if (!exchange.Send(method, url, kTextUrlLimit, json_body)) return false;
    if (status_out) *status_out = exchange.Status();
    if (!body_out || body_cap == 0) return true;
    // The body is cut at body_cap - 1 bytes and the rest is never read; a
    // failing read keeps what arrived before it.
    size_t held = 0;
    body_out[0] = '\0';
    while (held + 1 < body_cap) {
        size_t room = body_cap - 1 - held;
        gssize got = exchange.Read(body_out + held, room < kTextReadChunk ? room : kTextReadChunk);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
        body_out[held] = '\0';
    }
    return true;
}

// Doubles from the first chunk's size until the buffer holds needed bytes.
size_t grown_capacity(size_t capacity, size_t needed, size_t chunk) {
    size_t grown = capacity ? capacity : chunk;
    while (grown && grown < needed) grown *= 2;
    return grown ? grown : needed;
}

}  // namespace

bool http_get(const char* url, uint32_t* status_out, char* body_out, size_t body_cap) {
    return text_request("GET", url, nullptr, status_out, body_out, body_cap);
}

bool http_post_json(const char* url, const char* json_body, uint32_t* status_out, char* body_out,
                    size_t body_cap) {
    if (!json_body) return false;
    return text_request("POST", url, json_body, status_out, body_out, body_cap);
}

namespace {

void on_background_post_done(GObject* source, GAsyncResult* result, gpointer) {
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
    if (body) g_bytes_unref(body);
    g_object_unref(source);
}

}  // namespace

bool http_post_json_in_background(const char* url, const char* json_body) {
    if (!json_body) return false;
    SoupMessage* message = new_request("POST", url, kTextUrlLimit, json_body);
    if (!message) return false;
    // The session lives until the exchange ends (the callback drops it).
    soup_session_send_and_read_async(new_session(), message, G_PRIORITY_DEFAULT, nullptr, on_background_post_done,
                                     nullptr);
    g_object_unref(message);
    return true;
}

bool http_delete_json(const char* url, const char* json_body, uint32_t* status_out, char* body_out,
                      size_t body_cap) {
    return text_request("DELETE", url, json_body ? json_body : "{}", status_out, body_out, body_cap);
}

bool http_get_binary(const char* url, uint32_t* status_out, uint8_t** data_out, size_t* length_out) {
    if (!url || !status_out || !data_out || !length_out) return false;
    *data_out = nullptr;
    *length_out = 0;
    *status_out = 0;
    Exchange exchange;
    if (!exchange.Send("GET", url, kBinaryUrlLimit, nullptr)) return false;
    *status_out = exchange.Status();

    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    uint8_t chunk[kBinaryReadChunk];
    for (;;) {
        gssize got = exchange.Read(chunk, sizeof(chunk));
        if (got == 0) break;
        if (got < 0) {
            free(data);
            return false;
        }
        size_t count = static_cast<size_t>(got);
        if (capacity < length + count) {
            size_t new_capacity = grown_capacity(capacity, length + count, count);
            auto* grown = static_cast<uint8_t*>(realloc(data, new_capacity));
            if (!grown) {
                free(data);
                return false;
            }
            data = grown;
            capacity = new_capacity;
        }
        memcpy(data + length, chunk, count);
        length += count;
    }
    if (!exchange.IsWholeBody(length)) {
        free(data);
        return false;
    }
    *data_out = data;
    *length_out = length;
    return true;
}

bool http_escape_url_component(const char* value, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    // "." and ".." would be taken as dot segments (even encoded: the URI
    // parser decodes unreserved escapes) and change the path.
    if (!value || strcmp(value, ".") == 0 || strcmp(value, "..") == 0) return false;
    static const char kHex[] = "0123456789ABCDEF";
    size_t length = 0;
    for (const char* p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
        size_t needed = plain ? 1 : 3;
        if (length + needed + 1 > capacity) {
            out[0] = '\0';
            return false;
        }
        if (plain) {
            out[length++] = static_cast<char>(c);
        } else {
            out[length++] = '%';
            out[length++] = kHex[c >> 4];
            out[length++] = kHex[c & 0x0F];
        }
    }
    out[length] = '\0';
    return true;
}

void http_set_timeouts(unsigned connect_timeout_ms, unsigned io_timeout_seconds) {
    s_connect_timeout_ms = connect_timeout_ms;
    s_io_timeout_seconds = io_timeout_seconds;
    // The session's I/O time-out is fixed when it is made.
    drop_shared_session();
}

void http_cancel_all() {
    std::lock_guard<std::mutex> lock(s_session_mutex);
    for (GCancellable* cancellable : s_running) g_cancellable_cancel(cancellable);
}

void http_forget_connections() { drop_shared_session(); }
