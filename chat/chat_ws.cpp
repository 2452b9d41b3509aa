// The chat worker and its WebSocket on libsoup (see chat_ws.h).
//
// A SoupWebsocketConnection may only be used on the thread whose context it
// lives on, so the worker owns everything libsoup: it pushes its own
// GMainContext for its whole life (which also keeps that context acquired,
// so g_main_context_invoke_full from the UI thread always queues onto it),
// and sends from the UI thread are handed to that context and waited for.
#include "chat/chat_ws.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/json_scan.h"
#include "chat/chat_ws_protocol.h"
#include "platform/main_loop_post.h"
#include "platform/text.h"
#include "platform/worker_thread.h"
#include "core/hub_log.h"

char g_chat_ws_space_id[64];

namespace {

constexpr uint32_t kStopWaitMs = 1500;
// A frame is read up to 65535 bytes; the rest is dropped.
constexpr size_t kFrameBufferSize = 65536;
// libsoup refuses (and closes on) a frame above this, so a hostile server
// cannot make the client buffer without bound. The service's frames stay
// below 64 KiB; a little more is cut, not refused.
constexpr guint64 kMaxIncomingPayload = 1024 * 1024;
// The handshake's I/O time-out; the requests give up on a connection long before.
constexpr guint kHandshakeTimeoutSeconds = 10;
// The worker runs a handed-over send at its next turn; this only bounds a wedged one.
constexpr auto kSendWait = std::chrono::milliseconds(2000);
// How long a closing socket may wait for the server's close frame.
constexpr guint kCloseHandshakeMs = 250;
constexpr const char* kUserAgent = "VeltoClient/1.0";

}  // namespace

// One worker: its copies of what it was started with, its context, and what
// only its thread touches. Shared by the thread and the UI thread.
struct ChatWsWorker {
    uint32_t generation = 0;
    char url[128] = {};
    char token[256] = {};
    char spaceId[64] = {};
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    std::atomic<bool> stop{false};
    bool ended = false;      // under g_chat_ws_state_lock: nothing can become ready any more
    bool accepting = false;  // under g_chat_ws_send_lock: sends may be handed over

    // Worker thread only.
    SoupSession* session = nullptr;
    SoupWebsocketConnection* ws = nullptr;
    bool tcpConnected = false;
    bool connectDone = false;
    unsigned connectErrorCode = 0;
    bool connectErrorTls = false;
    bool closed = false;
    bool published = false;
    bool authOk = false;
    const char* stage = "parse-url";
    unsigned long lastError = 0;
    unsigned long hr = 0;
    std::unique_ptr<char[]> assembly;  // the received frame, cut to 65535 bytes
    std::unique_ptr<char[]> scan;      // the same, compacted

    ~ChatWsWorker() {
        if (cancellable) g_object_unref(cancellable);
        if (context) g_main_context_unref(context);
    }
};

namespace {

/* --- Module state --- */

// Serialises handing a frame or the closing to a worker with its
// "accepting" flag: once a worker stops accepting, nothing more is queued.
std::mutex g_chat_ws_send_lock;

// Written by the worker, read by the waits: the handle and the two flags are
// atomic; the joined space and the current generation are under the state
// lock, whose condition wakes the waits on every change. A worker changes
// them only while its generation is the current one.
std::mutex g_chat_ws_state_lock;
std::condition_variable g_chat_ws_state_changed;
uint32_t g_chat_ws_current_generation = 0;
std::atomic<ChatWsHandle> g_chat_ws_handle{nullptr};
std::atomic<int32_t> g_chat_ws_auth_ok{0};
std::atomic<int32_t> g_chat_ws_join_state{0};
char g_chat_ws_joined_space_id[64];

// UI thread only.
std::shared_ptr<ChatWsWorker> g_chat_ws_worker;
uint32_t g_chat_ws_last_generation = 0;
// Events of workers up to this generation were stopped while they ran: dropped.
uint32_t g_chat_ws_retired_through = 0;
ChatWsSelectedSpaceSource g_selected_space_source = nullptr;
ChatWsRoomsEventCallback g_rooms_event_callback = nullptr;
ChatWsMessageEventCallback g_message_event_callback = nullptr;
ChatWsHistoryEventCallback g_history_event_callback = nullptr;
ChatWsStreamStatusEventCallback g_stream_status_event_callback = nullptr;
ChatWsConnectionCallback g_connection_callback = nullptr;
ChatWsSendRefusedCallback g_send_refused_callback = nullptr;

// Declared last so that it is joined before the state above goes away at exit.
WorkerThread g_chat_ws_thread;

/* --- Shared state --- */

// Caller holds g_chat_ws_state_lock.
void clear_shared_state() {
    g_chat_ws_handle.store(nullptr);
    g_chat_ws_auth_ok.store(0);
    g_chat_ws_join_state.store(0);
    g_chat_ws_joined_space_id[0] = '\0';
}

template <typename Change>
void update_if_current(const ChatWsWorker& worker, Change change) {
    std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
    if (g_chat_ws_current_generation == worker.generation) change();
    g_chat_ws_state_changed.notify_all();
}

// Tests ready() now and on every change until the deadline (and once more
// there); gives up early when stop() says nothing can change it any more.
template <typename Ready, typename Stop>
bool wait_for_state(uint32_t timeout_ms, Ready ready, Stop stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(g_chat_ws_state_lock);
    for (bool last = false;; ) {
        if (ready()) return true;
        if (stop() || last) return false;
        last = g_chat_ws_state_changed.wait_until(lock, deadline) == std::cv_status::timeout;
    }
}

// For the waits: no worker, or one that has ended (caller holds the state lock).
bool no_live_worker(const std::shared_ptr<ChatWsWorker>& worker) { return !worker || worker->ended; }

/* --- Hand-over to the UI thread --- */

struct Delivery {
    uint32_t generation;
    ChatWsFrameType type;
    void* record;
};

void run_delivery(void* data) {
    auto* delivery = static_cast<Delivery*>(data);
    if (delivery->generation <= g_chat_ws_retired_through) return;
    switch (delivery->type) {
        case CHAT_WS_FRAME_ROOMS:
            if (g_rooms_event_callback) g_rooms_event_callback();
            break;
        case CHAT_WS_FRAME_MESSAGE:
            if (g_message_event_callback)
                g_message_event_callback(static_cast<const ChatWsMessageEvent*>(delivery->record));
            break;
        case CHAT_WS_FRAME_HISTORY:
            if (g_history_event_callback)
                g_history_event_callback(static_cast<const ChatWsHistoryEvent*>(delivery->record));
            break;
        case CHAT_WS_FRAME_STREAM_STATUS:
            if (g_stream_status_event_callback)
                g_stream_status_event_callback(static_cast<const ChatWsStreamStatusEvent*>(delivery->record));
            break;
        case CHAT_WS_FRAME_SEND_REFUSED:
            if (g_send_refused_callback)
                g_send_refused_callback(static_cast<const ChatWsSendRefusedEvent*>(delivery->record));
            break;
        default:
            break;
    }
}

void free_delivery(void* data) {
    auto* delivery = static_cast<Delivery*>(data);
    switch (delivery->type) {
        case CHAT_WS_FRAME_MESSAGE: delete static_cast<ChatWsMessageEvent*>(delivery->record); break;
        case CHAT_WS_FRAME_HISTORY: delete static_cast<ChatWsHistoryEvent*>(delivery->record); break;
        case CHAT_WS_FRAME_STREAM_STATUS: delete static_cast<ChatWsStreamStatusEvent*>(delivery->record); break;
        case CHAT_WS_FRAME_SEND_REFUSED: delete static_cast<ChatWsSendRefusedEvent*>(delivery->record); break;
        default: break;
    }
    delete delivery;
}

void post_event(const ChatWsWorker& worker, ChatWsFrameType type, void* record) {
    MainLoop_PostRecord(run_delivery, new Delivery{worker.generation, type, record}, free_delivery);
}

struct ConnectionNotice {
    uint32_t generation;
    ChatWsConnectionChange change;
};

void run_connection_notice(void* data) {
    auto* notice = static_cast<ConnectionNotice*>(data);
    if (notice->generation <= g_chat_ws_retired_through) return;
    if (g_connection_callback) g_connection_callback(notice->generation, notice->change);
}

void free_connection_notice(void* data) { delete static_cast<ConnectionNotice*>(data); }

void post_connection_notice(const ChatWsWorker& worker, ChatWsConnectionChange change) {
    MainLoop_PostRecord(run_connection_notice, new ConnectionNotice{worker.generation, change},
                        free_connection_notice);
}

/* --- Worker: frames --- */

// Worker thread only.
bool send_on_worker(ChatWsWorker* worker, const char* text) {
    if (!worker->ws || soup_websocket_connection_get_state(worker->ws) != SOUP_WEBSOCKET_STATE_OPEN) return false;
    if (!g_utf8_validate(text, -1, nullptr)) return false;  // libsoup sends only UTF-8 text
    soup_websocket_connection_send_text(worker->ws, text);
    return true;
}

void apply_frame(ChatWsWorker* worker, ChatWsFrame* frame) {
    switch (frame->type) {
        case CHAT_WS_FRAME_AUTH_OK:
            worker->authOk = true;
            // Any earlier join must be repeated on the new session.
            update_if_current(*worker, [] {
                g_chat_ws_auth_ok.store(1);
                g_chat_ws_join_state.store(0);
                g_chat_ws_joined_space_id[0] = '\0';
            });
            post_connection_notice(*worker, CHAT_WS_AUTHENTICATED);
            break;
        case CHAT_WS_FRAME_JOINED:
            // The id first, then the flag: a reader that sees 1 sees the matching id.
            update_if_current(*worker, [frame] {
                Text_Copy(g_chat_ws_joined_space_id, sizeof(g_chat_ws_joined_space_id), frame->joinedSpaceId);
                g_chat_ws_join_state.store(1);
            });
            append_hub_click_log("[HUB][CHAT][JOIN] ws-chat:joined spaceId=%s", frame->joinedSpaceId);
            break;
        case CHAT_WS_FRAME_ROOMS:
            post_event(*worker, frame->type, nullptr);
            break;
        case CHAT_WS_FRAME_MESSAGE:
            post_event(*worker, frame->type, frame->message);
            frame->message = nullptr;
            break;
        case CHAT_WS_FRAME_HISTORY:
            post_event(*worker, frame->type, frame->history);
            frame->history = nullptr;
            break;
        case CHAT_WS_FRAME_STREAM_STATUS:
            post_event(*worker, frame->type, frame->streamStatus);
            frame->streamStatus = nullptr;
            break;
        case CHAT_WS_FRAME_SEND_REFUSED:
            post_event(*worker, frame->type, frame->sendRefused);
            frame->sendRefused = nullptr;
            break;
        case CHAT_WS_FRAME_IGNORED:
            break;
    }
}

void on_ws_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* worker = static_cast<ChatWsWorker*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    // Longer frames are cut for parsing, on a character boundary.
    size_t kept = size < kFrameBufferSize ? size : Text_Utf8BoundaryPrefix(bytes, kFrameBufferSize - 1);
    if (kept) memcpy(worker->assembly.get(), bytes, kept);
    worker->assembly[kept] = '\0';
    compact_json_for_scan(worker->assembly.get(), worker->scan.get(), kFrameBufferSize);
    ChatWsFrame frame;
    chat_ws_read_frame(worker->scan.get(), worker->spaceId, &frame);
    apply_frame(worker, &frame);
    chat_ws_release_frame(&frame);
}

void on_ws_error(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* worker = static_cast<ChatWsWorker*>(data);
    if (!worker->hr && error) worker->hr = static_cast<unsigned long>(error->code);
}

void on_ws_closed(SoupWebsocketConnection*, gpointer data) { static_cast<ChatWsWorker*>(data)->closed = true; }

/* --- Worker: sends handed over from the UI thread --- */

struct SendJob {
    std::string text;
    bool close = false;  // instead of a text: start closing the socket
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    bool sent = false;
};

struct SendJobRef {
    std::shared_ptr<SendJob> job;
    ChatWsWorker* worker;  // alive: its thread is the one that runs the job
};

gboolean run_send_job(gpointer data) {
    auto* ref = static_cast<SendJobRef*>(data);
    SendJob& job = *ref->job;
    bool sent = false;
    if (job.close) {
        ChatWsWorker* worker = ref->worker;
        if (worker->ws && soup_websocket_connection_get_state(worker->ws) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(worker->ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    } else {
        sent = send_on_worker(ref->worker, job.text.c_str());
    }
    std::lock_guard<std::mutex> lock(job.mutex);
    job.sent = sent;
    job.done = true;
    job.doneChanged.notify_all();
    return G_SOURCE_REMOVE;
}

void free_send_job_ref(gpointer data) { delete static_cast<SendJobRef*>(data); }

// Queues the job on the worker's context while it accepts; with wait, waits
// for its result. False when the worker no longer accepts.
bool hand_to_worker(const std::shared_ptr<ChatWsWorker>& worker, const std::shared_ptr<SendJob>& job, bool wait) {
    {
        std::lock_guard<std::mutex> lock(g_chat_ws_send_lock);
        if (!worker->accepting) return false;
        g_main_context_invoke_full(worker->context, G_PRIORITY_DEFAULT, run_send_job,
                                   new SendJobRef{job, worker.get()}, free_send_job_ref);
    }
    if (!wait) return true;
    std::unique_lock<std::mutex> lock(job->mutex);
    job->doneChanged.wait_for(lock, kSendWait, [&] { return job->done; });
    return job->done && job->sent;
}

/* --- Worker: connecting --- */

// Runs the worker's context until done() holds or timeout_ms pass.
template <typename Done>
void iterate_until(GMainContext* context, Done done, guint timeout_ms) {
    bool timed_out = false;
    GSource* timer = g_timeout_source_new(timeout_ms);
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!done() && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
    if (event == G_SOCKET_CLIENT_CONNECTED) static_cast<ChatWsWorker*>(data)->tcpConnected = true;
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* worker = static_cast<ChatWsWorker*>(data);
    GError* error = nullptr;
    worker->ws = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    if (error) {
        worker->connectErrorCode = static_cast<unsigned>(error->code);
        worker->connectErrorTls = error->domain == G_TLS_ERROR;
        g_error_free(error);
    }
    worker->connectDone = true;
}

// The stage a failed handshake is reported at, from how far it came.
const char* handshake_failure_stage(const ChatWsWorker& worker, SoupMessage* message) {
    guint status = soup_message_get_status(message);
    if (status == SOUP_STATUS_SWITCHING_PROTOCOLS) return "complete-upgrade";
    if (status != 0) return "receive-response";
    if (worker.connectErrorTls) return "send-request";
    return worker.tcpConnected ? "receive-response" : "connect-host";
}

// The handshake over HTTP(S) to the parsed endpoint; true once upgraded.
bool upgrade(ChatWsWorker* worker, const ChatWsEndpoint& endpoint) {
    worker->stage = "open-session";
    worker->session = soup_session_new_with_options("user-agent", kUserAgent, "timeout", kHandshakeTimeoutSeconds,
                                                    nullptr);
    worker->stage = "open-request";
    char url[1024];
    bool literal_ipv6 = strchr(endpoint.host, ':') != nullptr;
    Text_Format(url, sizeof(url), "%s://%s%s%s:%u%s", endpoint.secure ? "https" : "http", literal_ipv6 ? "[" : "",
                endpoint.host, literal_ipv6 ? "]" : "", static_cast<unsigned>(endpoint.port), endpoint.path);
    SoupMessage* message = soup_message_new("GET", url);
    if (!message) {
        worker->lastError = EINVAL;
        return false;
    }
    worker->stage = "connect-host";
    g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), worker);
    soup_session_websocket_connect_async(worker->session, message, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         worker->cancellable, on_connected, worker);
    while (!worker->connectDone) g_main_context_iteration(worker->context, TRUE);
    if (!worker->ws) {
        worker->stage = handshake_failure_stage(*worker, message);
        worker->lastError = worker->connectErrorCode;
    }
    g_signal_handlers_disconnect_by_data(message, worker);
    g_object_unref(message);
    return worker->ws != nullptr;
}

// Parses the URL, upgrades, publishes the handle and sends auth and the two
// subscriptions, in that order. False at the first stage that fails.
bool connect_worker(ChatWsWorker* worker) {
    worker->stage = "parse-url";
    ChatWsEndpoint endpoint;
    unsigned long error = chat_ws_parse_url(worker->url, &endpoint);
    if (error) {
        worker->lastError = error;
        return false;
    }
    append_hub_click_log("[HUB][CHAT][WS] connecting host=%s port=%u path=%s secure=%d", endpoint.host,
                         static_cast<unsigned>(endpoint.port), endpoint.path, endpoint.secure ? 1 : 0);
    if (!upgrade(worker, endpoint)) return false;

    soup_websocket_connection_set_max_incoming_payload_size(worker->ws, kMaxIncomingPayload);
    g_signal_connect(worker->ws, "message", G_CALLBACK(on_ws_message), worker);
    g_signal_connect(worker->ws, "error", G_CALLBACK(on_ws_error), worker);
    g_signal_connect(worker->ws, "closed", G_CALLBACK(on_ws_closed), worker);
    {
        std::lock_guard<std::mutex> lock(g_chat_ws_send_lock);
        worker->accepting = true;
    }
    // Sends handed over from now on run after the three frames below: the
    // context runs nothing until this function returns.
    update_if_current(*worker, [worker] { g_chat_ws_handle.store(worker); });
    worker->published = true;

    worker->stage = "send-auth-subscribe";
    char frame[1024];
    chat_ws_build_auth(frame, sizeof(frame), worker->token);
    bool sent = send_on_worker(worker, frame);
    chat_ws_build_subscribe(frame, sizeof(frame), "spaceRooms", worker->spaceId, worker->token);
    sent = sent && send_on_worker(worker, frame);
    chat_ws_build_subscribe(frame, sizeof(frame), "spaceMessages", worker->spaceId, worker->token);
    sent = sent && send_on_worker(worker, frame);
    if (!sent) {
        worker->lastError = EPIPE;
        return false;
    }
    append_hub_click_log("[HUB][CHAT][WS] connected url=%s spaceId=%s", worker->url, worker->spaceId);
    return true;
}

/* --- Worker: the end --- */

// Closes with status 1000 and gives the server a moment to answer; a server
// that does not is cut off.
void close_socket(ChatWsWorker* worker) {
    SoupWebsocketConnection* ws = worker->ws;
    if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    auto closed = [ws] { return soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_CLOSED; };
    iterate_until(worker->context, closed, kCloseHandshakeMs);
    if (!closed()) {
        g_io_stream_close(soup_websocket_connection_get_io_stream(ws), nullptr, nullptr);
        iterate_until(worker->context, closed, kCloseHandshakeMs);
    }
}

void drain_context(GMainContext* context) {
    while (g_main_context_iteration(context, FALSE)) {
    }
}

void end_worker(ChatWsWorker* worker) {
    // An authenticated connection that ends, by a stop or by the server, is not a failure.
    if (!(worker->published && worker->authOk)) {
        append_hub_click_log("[HUB][CHAT][WS] failed stage=%s lastError=%lu hr=0x%08lx url=%s spaceId=%s",
                             worker->stage, worker->lastError, worker->hr, worker->url, worker->spaceId);
    }
    {
        std::lock_guard<std::mutex> lock(g_chat_ws_send_lock);
        worker->accepting = false;
    }
    update_if_current(*worker, clear_shared_state);
    if (worker->ws) {
        close_socket(worker);
        g_signal_handlers_disconnect_by_data(worker->ws, worker);
        g_object_unref(worker->ws);
        worker->ws = nullptr;
    }
    // Sends queued before the worker stopped accepting fail now.
    drain_context(worker->context);
    if (worker->session) {
        soup_session_abort(worker->session);
        g_object_unref(worker->session);
        worker->session = nullptr;
    }
    drain_context(worker->context);
    worker->assembly.reset();
    worker->scan.reset();
    // A stopped worker was ended on purpose: nothing to reconnect.
    if (!worker->stop.load())
        post_connection_notice(*worker, worker->authOk ? CHAT_WS_ENDED_AFTER_AUTH : CHAT_WS_ENDED_FAILED);
    std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
    worker->ended = true;
    g_chat_ws_state_changed.notify_all();
}

void run_worker(const std::shared_ptr<ChatWsWorker>& worker) {
    g_main_context_push_thread_default(worker->context);
    if (connect_worker(worker.get())) {
        worker->stage = "receive-loop";
        // Blocks until a frame, a close or a stop (which wakes the context).
        while (!worker->stop.load() && !worker->closed) g_main_context_iteration(worker->context, TRUE);
    }
    end_worker(worker.get());
    g_main_context_pop_thread_default(worker->context);
}

// Forgets a worker whose thread has ended or was given up on (UI thread).
void forget_worker() {
    {
        std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
        if (g_chat_ws_worker && g_chat_ws_current_generation == g_chat_ws_worker->generation) {
            g_chat_ws_current_generation = 0;
            clear_shared_state();
        }
        g_chat_ws_state_changed.notify_all();
    }
    g_chat_ws_worker.reset();
}

}  // namespace

/* --- Wiring --- */

void chat_ws_set_selected_space_source(ChatWsSelectedSpaceSource source) { g_selected_space_source = source; }

const char* chat_ws_selected_space_id() {
    const char* space = g_selected_space_source ? g_selected_space_source() : nullptr;
    return space ? space : "";
}

void chat_ws_set_rooms_event_callback(ChatWsRoomsEventCallback callback) { g_rooms_event_callback = callback; }
void chat_ws_set_message_event_callback(ChatWsMessageEventCallback callback) { g_message_event_callback = callback; }
void chat_ws_set_history_event_callback(ChatWsHistoryEventCallback callback) { g_history_event_callback = callback; }
void chat_ws_set_stream_status_event_callback(ChatWsStreamStatusEventCallback callback) {
    g_stream_status_event_callback = callback;
}
void chat_ws_set_connection_callback(ChatWsConnectionCallback callback) { g_connection_callback = callback; }
void chat_ws_set_send_refused_callback(ChatWsSendRefusedCallback callback) { g_send_refused_callback = callback; }

/* --- Lifecycle --- */

void chat_ws_start_for_selected_space() {
    const char* space = chat_ws_selected_space_id();
    if (!space[0] || !g_session_token[0]) return;
    if (g_chat_ws_thread.IsRunning()) return;
    if (g_chat_ws_worker) {  // ended, not yet reaped
        g_chat_ws_thread.Join(0);
        forget_worker();
    }
    Text_Copy(g_chat_ws_space_id, sizeof(g_chat_ws_space_id), space);
    auto worker = std::make_shared<ChatWsWorker>();
    worker->generation = ++g_chat_ws_last_generation;
    Text_Copy(worker->url, sizeof(worker->url), g_chat_ws_url);
    Text_Copy(worker->token, sizeof(worker->token), g_session_token);
    Text_Copy(worker->spaceId, sizeof(worker->spaceId), g_chat_ws_space_id);
    worker->context = g_main_context_new();
    worker->cancellable = g_cancellable_new();
    worker->assembly.reset(new char[kFrameBufferSize]);
    worker->scan.reset(new char[kFrameBufferSize]);
    {
        std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
        g_chat_ws_current_generation = worker->generation;
        clear_shared_state();
    }
    if (!g_chat_ws_thread.Start([worker] { run_worker(worker); })) {
        std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
        g_chat_ws_current_generation = 0;
        return;
    }
    g_chat_ws_worker = std::move(worker);
}

namespace {

// Asks the worker to stop and close its socket, waits for it at most
// wait_ms, and forgets it: its events are dropped from now on.
void stop_worker(uint32_t wait_ms) {
    std::shared_ptr<ChatWsWorker> worker = g_chat_ws_worker;
    if (!worker) return;
    if (g_chat_ws_thread.IsRunning()) g_chat_ws_retired_through = worker->generation;
    worker->stop.store(true);
    g_cancellable_cancel(worker->cancellable);
    // Closing the socket ends a receive in progress at once.
    auto close = std::make_shared<SendJob>();
    close->close = true;
    hand_to_worker(worker, close, false);
    g_main_context_wakeup(worker->context);
    g_chat_ws_thread.Join(wait_ms);
    forget_worker();
}

}  // namespace

void chat_ws_stop() { stop_worker(kStopWaitMs); }

void chat_ws_stop_without_waiting() { stop_worker(0); }

void chat_ws_restart_for_selected_space() {
    chat_ws_stop();
    chat_ws_start_for_selected_space();
}

bool chat_ws_connection_is_usable() {
    if (!g_chat_ws_worker) return false;
    if (g_chat_ws_thread.IsRunning()) return true;
    g_chat_ws_thread.Join(0);
    forget_worker();
    return false;
}

uint32_t chat_ws_connection_number() { return g_chat_ws_last_generation; }

/* --- Waits --- */

bool chat_ws_wait_until_ready(uint32_t timeout_ms) {
    std::shared_ptr<ChatWsWorker> worker = g_chat_ws_worker;
    return wait_for_state(
        timeout_ms, [] { return g_chat_ws_handle.load() && g_chat_ws_auth_ok.load() == 1; },
        [&worker] { return no_live_worker(worker); });
}

bool chat_ws_worker_alive() {
    std::shared_ptr<ChatWsWorker> worker = g_chat_ws_worker;
    std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
    return !no_live_worker(worker);
}

ChatWsHandle chat_ws_get_handle_with_wait(uint32_t timeout_ms) {
    std::shared_ptr<ChatWsWorker> worker = g_chat_ws_worker;
    wait_for_state(
        timeout_ms, [] { return g_chat_ws_handle.load() != nullptr; }, [&worker] { return no_live_worker(worker); });
    return g_chat_ws_handle.load();
}

/* --- Sending --- */

bool chat_ws_send_json(ChatWsHandle handle, const char* text) {
    if (!handle || !text || !text[0]) return false;
    std::shared_ptr<ChatWsWorker> worker = g_chat_ws_worker;
    if (!worker || worker.get() != handle) return false;  // a connection that was replaced
    auto job = std::make_shared<SendJob>();
    job->text = text;
    return hand_to_worker(worker, job, true);
}

/* --- The join exchange --- */

bool chat_ws_is_joined(const char* space_id) {
    if (!space_id || !space_id[0]) return false;
    std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
    return g_chat_ws_join_state.load() == 1 && strcmp(g_chat_ws_joined_space_id, space_id) == 0;
}

void chat_ws_clear_join_state() {
    std::lock_guard<std::mutex> lock(g_chat_ws_state_lock);
    g_chat_ws_join_state.store(0);
    g_chat_ws_joined_space_id[0] = '\0';
}

ChatWsJoinWait chat_ws_wait_for_join_ack(const char* space_id, uint32_t timeout_ms) {
    if (!space_id || !space_id[0]) return CHAT_WS_JOIN_ABORTED;
    ChatWsJoinWait result = CHAT_WS_JOIN_TIMEOUT;
    // A "chat:joined" for another space sets the flag too: the wait goes on
    // until its own space is acknowledged.
    wait_for_state(
        timeout_ms,
        [&] {
            if (g_chat_ws_join_state.load() == 1 && strcmp(g_chat_ws_joined_space_id, space_id) == 0) {
                result = CHAT_WS_JOIN_ACK;
                return true;
            }
            return false;
        },
        [&] {
            if (!g_chat_ws_handle.load() || g_chat_ws_auth_ok.load() != 1) {
                result = CHAT_WS_JOIN_ABORTED;
                return true;
            }
            return false;
        });
    return result;
}

bool chat_ws_is_authenticated() { return g_chat_ws_auth_ok.load() == 1; }
