// The chat requests (see chat_requests.h): readiness, the join exchange and
// one text message each. The waits, restarts and the one resend follow the
// table every request was designed with; the times are in milliseconds.
#include "chat/chat_requests.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth_api.h"
#include "backend/request_queue.h"
#include "backend/service_caps.h"
#include "chat/chat_ws.h"
#include "chat/chat_ws_protocol.h"
#include "core/hub_log.h"

namespace {

// The first waits apply to the connection as it is found, the longer one after a restart to a new
// handshake and authentication. A join on a live connection that does not become ready waits 1800
// ms, restarts, then waits up to 3200 ms more: 5000 ms besides the restart itself.
constexpr uint32_t kJoinReadyMs = 1800;
constexpr uint32_t kHistoryReadyMs = 1600;
constexpr uint32_t kMessageReadyMs = 1800;
constexpr uint32_t kStreamReadyMs = 1800;
constexpr uint32_t kReadyAfterRestartMs = 3200;
constexpr uint32_t kJoinHandleMs = 900;
// This can be short because being ready already requires a published handle; the wait matters only
// when the connection was lost in between.
constexpr uint32_t kRequestHandleMs = 120;
constexpr uint32_t kHandleAfterRestartMs = 900;
constexpr uint32_t kJoinAckMs = 3000;
constexpr auto kPauseBeforeResend = std::chrono::milliseconds(120);
constexpr uint32_t kResendHandleMs = 1000;

bool empty(const char* text) { return !text || !text[0]; }

bool space_selected() { return chat_ws_selected_space_id()[0] != '\0'; }

// The ready wait; when it fails and a space is selected, one restart and a longer wait.
bool ready_or_restart(uint32_t first_wait_ms) {
    // The wait ends early when there is no live worker, so a missing connection leads to the
    // restart at once and not after the full first wait.
    if (chat_ws_wait_until_ready(first_wait_ms)) return true;
    if (!space_selected()) return false;
    chat_ws_restart_for_selected_space();
    return chat_ws_wait_until_ready(kReadyAfterRestartMs);
}

// A null handle, the result of a handle wait that failed, counts as a failed send.
bool send_on(ChatWsHandle handle, const char* message) { return handle && chat_ws_send_json(handle, message); }

// The message frame; a service without long messages gets the frames' own cut.
std::string chat_message_frame(const char* space_id, const char* text, const char* client_message_id = nullptr) {
    // The string is allocated at full capacity for the builder to write into, then cut to the
    // length the builder returns.
    std::string frame(kChatMessageFrameCapacity, '\0');
    frame.resize(chat_ws_build_chat_message(frame.data(), frame.size(), space_id, g_session_token, text,
                                            service_has(SERVICE_FEATURE_LONG_MESSAGES), client_message_id));
    return frame;
}

// Ready without restart, joined, a handle: then the message is sent.
bool send_stream_message(const char* space_id, bool start) {
    if (empty(space_id)) return false;
    // This check has to come before the join, because the join restarts a connection that is not
    // ready. Failing here returns before it can do so.
    if (!chat_ws_wait_until_ready(kStreamReadyMs)) return false;
    if (!chat_ws_join_space_chat(space_id)) return false;
    ChatWsHandle handle = chat_ws_get_handle_with_wait(kRequestHandleMs);
    char message[1024];
    chat_ws_build_stream(message, sizeof(message), start, space_id, g_session_token);
    return send_on(handle, message);
}

}  // namespace

bool chat_ws_join_space_chat(const char* space_id) {
    if (empty(space_id)) {
        append_hub_click_log("[HUB][CHAT][JOIN] invalid-space-id");
        return false;
    }
    // Tested before any wait, so a request for a space that is already joined costs no exchange;
    // the history, message and stream requests rely on this when they call the join each time.
    if (chat_ws_is_joined(space_id)) {
        append_hub_click_log("[HUB][CHAT][JOIN] already-joined spaceId=%s", space_id);
        return true;
    }
    if (!chat_ws_wait_until_ready(kJoinReadyMs)) {
        append_hub_click_log("[HUB][CHAT][JOIN] ws-not-ready initial spaceId=%s", space_id);
        // A restart connects for the selected space, not for space_id. With none selected it would
        // stop the worker and start no new one.
        if (!space_selected()) {
            append_hub_click_log("[HUB][CHAT][JOIN] no-selected-space for restart spaceId=%s", space_id);
            return false;
        }
        chat_ws_restart_for_selected_space();
        if (!chat_ws_wait_until_ready(kReadyAfterRestartMs)) {
            append_hub_click_log("[HUB][CHAT][JOIN] ws-not-ready after-restart spaceId=%s", space_id);
            return false;
        }
    }
    ChatWsHandle handle = chat_ws_get_handle_with_wait(kJoinHandleMs);
    if (!handle) {
        append_hub_click_log("[HUB][CHAT][JOIN] no-ws-handle spaceId=%s", space_id);
        return false;
    }
    // The old join state is cleared before the request goes out. Without this an earlier
    // acknowledgement could be taken for the new one, and clearing after the send could erase a
    // quick answer.
    chat_ws_clear_join_state();
    char message[1024];
    chat_ws_build_join(message, sizeof(message), space_id, g_session_token);
    append_hub_click_log("[HUB][CHAT][JOIN] request spaceId=%s", space_id);
    if (!chat_ws_send_json(handle, message)) {
        append_hub_click_log("[HUB][CHAT][JOIN] send-failed spaceId=%s", space_id);
        return false;
    }
    // ABORTED means that the handle or the authentication went away during the wait, so a lost
    // connection is reported without using up the 3000 ms.
    switch (chat_ws_wait_for_join_ack(space_id, kJoinAckMs)) {
        case CHAT_WS_JOIN_ACK:
            append_hub_click_log("[HUB][CHAT][JOIN] ack spaceId=%s", space_id);
            return true;
        case CHAT_WS_JOIN_ABORTED:
            append_hub_click_log("[HUB][CHAT][JOIN] aborted spaceId=%s", space_id);
            return false;
        case CHAT_WS_JOIN_TIMEOUT:
            break;
    }
    append_hub_click_log("[HUB][CHAT][JOIN] timeout spaceId=%s", space_id);
    return false;
}

bool chat_ws_request_space_history(const char* space_id, const char* before, int limit) {
    if (empty(space_id)) return false;
    if (!ready_or_restart(kHistoryReadyMs)) return false;
    // Unlike a message, a history request is given up when the join fails.
    if (!chat_ws_join_space_chat(space_id)) return false;
    ChatWsHandle handle = chat_ws_get_handle_with_wait(kRequestHandleMs);
    char message[1024];
    chat_ws_build_history(message, sizeof(message), space_id, g_session_token, limit, before);
    return send_on(handle, message);
}

bool chat_ws_send_space_message(const char* space_id, const char* text, const char* client_message_id) {
    if (empty(space_id) || empty(text)) return false;
    if (!ready_or_restart(kMessageReadyMs)) return false;
    // The message carries the token itself, so it goes out even unjoined.
    if (!chat_ws_join_space_chat(space_id))
        append_hub_click_log("[HUB][CHAT][SEND] join-ack-timeout spaceId=%s, trying direct send", space_id);
    ChatWsHandle handle = chat_ws_get_handle_with_wait(kRequestHandleMs);
    // The connection can be lost during the join, which leaves no handle. The restart is then
    // followed by the same steps again: ready, joined, handle.
    if (!handle && space_selected()) {
        chat_ws_restart_for_selected_space();
        if (!chat_ws_wait_until_ready(kReadyAfterRestartMs)) return false;
        if (!chat_ws_join_space_chat(space_id))
            append_hub_click_log("[HUB][CHAT][SEND] join-ack-timeout after-restart spaceId=%s", space_id);
        handle = chat_ws_get_handle_with_wait(kHandleAfterRestartMs);
    }
    if (!handle) return false;
    // The frame is built once and kept, so the resend below carries the same text, token and
    // client_message_id as the first send.
    std::string message = chat_message_frame(space_id, text, client_message_id);
    if (chat_ws_send_json(handle, message.c_str())) return true;
    // One resend on a fresh connection, without joining or waiting for "auth:ok".
    if (!space_selected()) return false;
    chat_ws_restart_for_selected_space();
    // This sleeps on the calling thread; the asynchronous send makes the same pause with a timed
    // wait.
    std::this_thread::sleep_for(kPauseBeforeResend);
    // The handle is published before authentication completes, and the worker runs handed-over
    // sends after its own auth and subscribe frames. The message therefore follows the
    // authentication request even though its answer is not awaited.
    return send_on(chat_ws_get_handle_with_wait(kResendHandleMs), message.c_str());
}

bool chat_ws_send_stream_start(const char* space_id) { return send_stream_message(space_id, true); }

bool chat_ws_send_stream_stop(const char* space_id) { return send_stream_message(space_id, false); }

/* --- Without blocking --- */

namespace {

// The chat requests' waits; a sign-out drops them.
RequestLane s_chat_lane;

using Then = std::function<void(bool)>;

// A timeout of 0 makes the blocking wait a mere test of the flags. The condition also holds when
// no worker is alive, so a dead connection ends the wait early; the second test then tells ready
// from dead or timed out.
void when_ready(uint32_t timeout_ms, Then then) {
    RequestQueue_WaitFor(
        s_chat_lane, [] { return chat_ws_wait_until_ready(0) || !chat_ws_worker_alive(); }, timeout_ms,
        [then] { then(chat_ws_wait_until_ready(0)); });
}

// Works like when_ready, but then receives the handle itself, which is null when the worker ended
// or the time ran out.
void when_handle(uint32_t timeout_ms, std::function<void(ChatWsHandle)> then) {
    RequestQueue_WaitFor(
        s_chat_lane, [] { return chat_ws_get_handle_with_wait(0) || !chat_ws_worker_alive(); }, timeout_ms,
        [then] { then(chat_ws_get_handle_with_wait(0)); });
}

// With a timeout of 0, CHAT_WS_JOIN_TIMEOUT only means no answer yet, so polling goes on until an
// acknowledgement or an abort. If kJoinAckMs passes first, the last query returns the timeout to
// then.
void when_join_answered(const std::string& space_id, std::function<void(ChatWsJoinWait)> then) {
    RequestQueue_WaitFor(
        s_chat_lane, [space_id] { return chat_ws_wait_for_join_ack(space_id.c_str(), 0) != CHAT_WS_JOIN_TIMEOUT; },
        kJoinAckMs, [space_id, then] { then(chat_ws_wait_for_join_ack(space_id.c_str(), 0)); });
}

// The ready wait; when it fails and a space is selected, one restart and a longer wait.
void when_ready_or_restarted(uint32_t first_wait_ms, Then then) {
    when_ready(first_wait_ms, [then](bool ready) {
        if (ready || !space_selected()) return then(ready);
        chat_ws_restart_for_selected_space();
        when_ready(kReadyAfterRestartMs, then);
    });
}

// One join exchange at a time. A join for the space under way waits for its
// answer; a join for another space follows it.
struct JoinUnderWay {
    // The space being joined; a request for the same id adds itself to waiters, one for a
    // different id to after.
    std::string space_id;
    // The request session in which the join began. A sign-out drops the waits but leaves this
    // record behind, and comparing sessions is how the next join notices that.
    uint64_t session;
    // Callbacks that share this exchange and get its result, beginning with that of the caller who
    // started it.
    std::vector<Then> waiters;
    // Complete join calls for other spaces, run once this exchange is over whether it succeeded or
    // not.
    std::vector<std::function<void()>> after;
};
// Set for as long as an exchange runs and null otherwise. The connection holds a single join
// state, so two exchanges at once would clear each other's answer.
std::unique_ptr<JoinUnderWay> s_join;

void finish_join(bool joined) {
    // The record is moved out before any callback runs, so a callback may start a join of its own
    // without changing the lists being walked. With B and C queued behind A, B starts its exchange
    // first; C then finds B under way and queues behind it.
    std::unique_ptr<JoinUnderWay> join = std::move(s_join);
    for (const Then& waiter : join->waiters) waiter(joined);
    for (const std::function<void()>& next : join->after) next();
}

// The second half of the exchange, entered once the connection is ready. Each way out ends in
// finish_join, since a path without it would leave s_join set and hold up later joins of the same
// session.
void send_join(const std::string& space_id) {
    when_handle(kJoinHandleMs, [space_id](ChatWsHandle handle) {
        const char* id = space_id.c_str();
        if (!handle) {
            append_hub_click_log("[HUB][CHAT][JOIN] no-ws-handle spaceId=%s", id);
            return finish_join(false);
        }
        // As in the blocking join, this must precede the send so that only an answer to this
        // request can end the wait.
        chat_ws_clear_join_state();
        char message[1024];
        chat_ws_build_join(message, sizeof(message), id, g_session_token);
        append_hub_click_log("[HUB][CHAT][JOIN] request spaceId=%s", id);
        if (!chat_ws_send_json(handle, message)) {
            append_hub_click_log("[HUB][CHAT][JOIN] send-failed spaceId=%s", id);
            return finish_join(false);
        }
        when_join_answered(space_id, [space_id](ChatWsJoinWait answer) {
            const char* id = space_id.c_str();
            switch (answer) {
                case CHAT_WS_JOIN_ACK:
                    append_hub_click_log("[HUB][CHAT][JOIN] ack spaceId=%s", id);
                    return finish_join(true);
                case CHAT_WS_JOIN_ABORTED:
                    append_hub_click_log("[HUB][CHAT][JOIN] aborted spaceId=%s", id);
                    return finish_join(false);
                case CHAT_WS_JOIN_TIMEOUT:
                    break;
            }
            append_hub_click_log("[HUB][CHAT][JOIN] timeout spaceId=%s", id);
            finish_join(false);
        });
    });
}

// The first half of the exchange: readiness, with one restart if a space is selected. It does not
// use when_ready_or_restarted because each failure has its own log line.
void start_join(const std::string& space_id) {
    when_ready(kJoinReadyMs, [space_id](bool ready) {
        if (ready) return send_join(space_id);
        const char* id = space_id.c_str();
        append_hub_click_log("[HUB][CHAT][JOIN] ws-not-ready initial spaceId=%s", id);
        if (!space_selected()) {
            append_hub_click_log("[HUB][CHAT][JOIN] no-selected-space for restart spaceId=%s", id);
            return finish_join(false);
        }
        chat_ws_restart_for_selected_space();
        when_ready(kReadyAfterRestartMs, [space_id](bool restarted) {
            if (restarted) return send_join(space_id);
            append_hub_click_log("[HUB][CHAT][JOIN] ws-not-ready after-restart spaceId=%s", space_id.c_str());
            finish_join(false);
        });
    });
}

}  // namespace

void chat_ws_join_space_chat_async(const char* space_id, std::function<void(bool joined)> done) {
    if (empty(space_id)) {
        append_hub_click_log("[HUB][CHAT][JOIN] invalid-space-id");
        return done(false);
    }
    if (chat_ws_is_joined(space_id)) {
        append_hub_click_log("[HUB][CHAT][JOIN] already-joined spaceId=%s", space_id);
        return done(true);
    }
    // A join of an earlier sign-in never answers (its waits were dropped).
    if (s_join && s_join->session != RequestQueue_Session()) s_join.reset();
    // The waits outlive this call, so the closures hold their own copy of the id and not the
    // caller's pointer.
    std::string id = space_id;
    if (s_join) {
        if (s_join->space_id == id) {
            s_join->waiters.push_back(std::move(done));
        } else {
            // The whole call is repeated later, so it checks again whether the space is joined and
            // which exchange is under way by then.
            s_join->after.push_back([id, done] { chat_ws_join_space_chat_async(id.c_str(), done); });
        }
        return;
    }
    // The record must exist before start_join, because finish_join uses it without testing for
    // null.
    s_join.reset(new JoinUnderWay{id, RequestQueue_Session(), {std::move(done)}, {}});
    start_join(id);
}

void chat_ws_request_space_history_async(const char* space_id, const char* before, int limit,
                                         std::function<void(bool requested)> done) {
    if (empty(space_id)) return done(false);
    std::string id = space_id;
    // A string cannot hold null, so a null and an empty cursor both become empty here and reach
    // the builder as null, which asks for the newest page.
    std::string cursor = before ? before : "";
    when_ready_or_restarted(kHistoryReadyMs, [id, cursor, limit, done](bool ready) {
        if (!ready) return done(false);
        chat_ws_join_space_chat_async(id.c_str(), [id, cursor, limit, done](bool joined) {
            if (!joined) return done(false);
            when_handle(kRequestHandleMs, [id, cursor, limit, done](ChatWsHandle handle) {
                char message[1024];
                chat_ws_build_history(message, sizeof(message), id.c_str(), g_session_token, limit,
                                      cursor.empty() ? nullptr : cursor.c_str());
                // A null handle needs no test of its own: send_on turns it into false, and done is
                // still called.
                done(send_on(handle, message));
            });
        });
    });
}

namespace {

// The last steps of a send: the frame on the handle, and one resend on a
// fresh connection (without joining or waiting for "auth:ok") when it failed.
void send_message_frame(ChatWsHandle handle, const std::string& frame, Then done) {
    // Without a handle nothing was sent, so there is no resend; that is kept for a send that was
    // tried and failed.
    if (!handle) return done(false);
    if (chat_ws_send_json(handle, frame.c_str())) return done(true);
    if (!space_selected()) return done(false);
    chat_ws_restart_for_selected_space();
    // The condition is never true, so this wait is a plain 120 ms timer that leaves the main loop
    // running. Being in the chat lane, it is dropped by a sign-out like the other waits.
    RequestQueue_WaitFor(
        s_chat_lane, [] { return false; }, static_cast<uint32_t>(kPauseBeforeResend.count()), [frame, done] {
            when_handle(kResendHandleMs, [frame, done](ChatWsHandle fresh) { done(send_on(fresh, frame.c_str())); });
        });
}

}  // namespace

void chat_ws_send_space_message_async(const char* space_id, const char* text, std::function<void(bool sent)> done,
                                      const char* client_message_id) {
    if (empty(space_id) || empty(text)) return done(false);
    std::string id = space_id;
    // The frame is built before the first wait, so the caller's text need not outlive the call. It
    // holds the token and the long-message setting as they are now, whereas the blocking send
    // builds its frame after the waits.
    std::string frame = chat_message_frame(space_id, text, client_message_id);
    when_ready_or_restarted(kMessageReadyMs, [id, frame, done](bool ready) {
        if (!ready) return done(false);
        // The message carries the token itself, so it goes out even unjoined.
        chat_ws_join_space_chat_async(id.c_str(), [id, frame, done](bool joined) {
            if (!joined)
                append_hub_click_log("[HUB][CHAT][SEND] join-ack-timeout spaceId=%s, trying direct send", id.c_str());
            when_handle(kRequestHandleMs, [id, frame, done](ChatWsHandle handle) {
                // With a handle the frame goes out; with neither a handle nor a selected space a
                // restart cannot help, and send_message_frame reports false.
                if (handle || !space_selected()) return send_message_frame(handle, frame, done);
                chat_ws_restart_for_selected_space();
                when_ready(kReadyAfterRestartMs, [id, frame, done](bool restarted) {
                    if (!restarted) return done(false);
                    // The restart began a new session on which nothing is joined, so the join is
                    // repeated. Its failure is only logged, and the send goes on.
                    chat_ws_join_space_chat_async(id.c_str(), [id, frame, done](bool joined_again) {
                        if (!joined_again)
                            append_hub_click_log("[HUB][CHAT][SEND] join-ack-timeout after-restart spaceId=%s",
                                                 id.c_str());
                        // This restart does not use up the resend: if the send on the new handle
                        // fails, send_message_frame may restart once more.
                        when_handle(kHandleAfterRestartMs, [frame, done](ChatWsHandle fresh) {
                            send_message_frame(fresh, frame, done);
                        });
                    });
                });
            });
        });
    });
}
