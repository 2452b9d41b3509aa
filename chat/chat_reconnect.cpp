// The chat reconnection driver (see chat_reconnect.h).
#include "chat/chat_reconnect.h"

#include <glib.h>

#include "backend/auth_api.h"
#include "chat/chat_ws.h"
#include "platform/network_watch.h"
#include "platform/reconnect_backoff.h"
#include "core/hub_log.h"

namespace {

/* --- Module state (UI thread only) --- */

bool g_enabled = false;
// It hears false when a loss begins and true when a new connection authenticates; null means
// nobody is told, and attempts run all the same.
ChatReconnectListener g_listener = nullptr;
ReconnectBackoff g_backoff;
guint g_attempt_source = 0;
uint32_t g_attempts = 0;

bool has_space_and_token() { return chat_ws_selected_space_id()[0] && g_session_token[0]; }

// Clearing the id matters as much as removing the source, since the id of a source that is gone
// must not be removed again.
void cancel_timer() {
    if (g_attempt_source) g_source_remove(g_attempt_source);
    g_attempt_source = 0;
}

void schedule_attempt();

gboolean attempt_tick(gpointer) {
    // Returning G_SOURCE_REMOVE destroys this source, so the id is forgotten first; otherwise
    // schedule_attempt below would remove the source that is still running.
    g_attempt_source = 0;
    if (!has_space_and_token()) {
        chat_reconnect_cancel();
        return G_SOURCE_REMOVE;
    }
    ++g_attempts;
    append_hub_click_log("[HUB][CHAT][WS] reconnect attempt=%u spaceId=%s", g_attempts, chat_ws_selected_space_id());
    // A start that returns early, for example because a worker thread still counts as running,
    // leaves this number unchanged and posts no notice, so the failure is counted here. Otherwise
    // the result comes later through on_connection_change.
    uint32_t before = chat_ws_connection_number();
    chat_ws_restart_for_selected_space();
    if (chat_ws_connection_number() == before) {  // no worker could be started
        g_backoff.AttemptFailed();
        schedule_attempt();
    }
    return G_SOURCE_REMOVE;
}

void schedule_attempt() {
    cancel_timer();
    int64_t wait = g_backoff.MsUntilNextAttempt();
    // A negative wait means no attempt is due; the earlier timer is already cancelled by then.
    if (wait < 0) return;
    g_attempt_source = g_timeout_add(static_cast<guint>(wait), attempt_tick, nullptr);
}

void begin_reconnecting() {
    g_attempts = 0;
    g_backoff.LinkLost();
    append_hub_click_log("[HUB][CHAT][WS] connection lost, reconnecting spaceId=%s", chat_ws_selected_space_id());
    if (g_listener) g_listener(false);
}

void on_connection_change(uint32_t connection, ChatWsConnectionChange change) {
    // Only the connection that is current counts; an older one was replaced.
    if (connection != chat_ws_connection_number()) return;
    switch (change) {
        case CHAT_WS_AUTHENTICATED:
            // An authentication with no loss before it, such as the first connection, is not
            // reported to the listener.
            if (!g_backoff.Waiting()) return;
            cancel_timer();
            g_backoff.Succeeded();
            append_hub_click_log("[HUB][CHAT][WS] reconnected attempts=%u", g_attempts);
            if (g_listener) g_listener(true);
            return;
        case CHAT_WS_ENDED_AFTER_AUTH:
        case CHAT_WS_ENDED_FAILED:
            if (!has_space_and_token()) return;
            // Only the first end counts as a loss; further ends while waiting are failed attempts,
            // so the listener hears false once per loss.
            if (g_backoff.Waiting())
                g_backoff.AttemptFailed();
            else
                begin_reconnecting();
            schedule_attempt();
            return;
    }
}

void on_network_back() {
    if (!g_backoff.Waiting()) return;
    g_backoff.NetworkBack();
    // Scheduling again replaces the pending timer with one that uses the wait as NetworkBack left
    // it.
    schedule_attempt();
}

}  // namespace

void chat_reconnect_enable(ChatReconnectListener listener) {
    g_listener = listener;
    // A second registration with the network watch would add the handler again, so later calls
    // stop after replacing the listener.
    if (g_enabled) return;
    g_enabled = true;
    chat_ws_set_connection_callback(on_connection_change);
    NetworkWatch_AddListener(on_network_back);
}

bool chat_reconnect_is_reconnecting() { return g_backoff.Waiting(); }

void chat_reconnect_cancel() {
    cancel_timer();
    g_backoff.Cancel();
}

uint32_t chat_reconnect_attempts() { return g_attempts; }
