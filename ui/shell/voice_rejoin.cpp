// The voice rejoin driver (see voice_rejoin.h). UI thread only.
#include "ui/shell/voice_rejoin.h"

#include <glib.h>

#include "backend/auth_api.h"
#include "backend/voice_ticket.h"
#include "core/debug_log.h"
#include "platform/network_watch.h"
#include "platform/reconnect_backoff.h"
#include "platform/text.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/views/connection_banner.h"
#include "ui/views/space_list.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/voice_join_state.h"
#include "voice/network.h"

namespace {

// The service answers a heartbeat every second: this long without a word
// means the link holds everything back.
constexpr int kQuietLinkMs = 2000;
constexpr guint kQuietCheckMs = 250;

/* --- Module state (UI thread only) --- */

char g_space_id[64];  // the room to return to, and its space
char g_room_id[64];
ReconnectBackoff g_backoff;
guint g_attempt_source = 0;
bool g_attempt_running = false;
bool g_watching_network = false;
guint g_quiet_source = 0;
bool g_link_quiet = false;  // the banner says so

void cancel_timer() {
    if (g_attempt_source) g_source_remove(g_attempt_source);
    g_attempt_source = 0;
}

void redraw_presence() {
    g_hub_presence_waiting = g_backoff.Waiting();
    refresh_hub_server_list();
    refresh_hub_space_users_list();
}

void schedule_attempt();

void set_link_quiet(bool quiet) {
    if (g_link_quiet == quiet) return;
    g_link_quiet = quiet;
    DebugLog(quiet ? "Voice link quiet: nothing heard from the service" : "Voice link heard again");
    connection_banner_link_changed(CONNECTION_LINK_VOICE, !quiet);
}

gboolean quiet_check_tick(gpointer) {
    if (!g_room_id[0]) {
        g_quiet_source = 0;
        set_link_quiet(false);
        return G_SOURCE_REMOVE;
    }
    // While a rejoin runs, the rejoin speaks for the link.
    if (!g_backoff.Waiting()) set_link_quiet(Network_MsSinceServerHeard() > kQuietLinkMs);
    return G_SOURCE_CONTINUE;
}

// The call cannot come back (refused, or no room any more): the user is out of it.
void give_up(const char* why) {
    DebugLog("Voice rejoin given up: %s", why ? why : "");
    voice_rejoin_cancel();
    g_is_connected = false;
    clear_hub_room_presence();
    connection_banner_link_changed(CONNECTION_LINK_VOICE, true);
    // A refusal is for good: the user is told, as for a join of their own.
    g_attempt_running = false;
    if (why && why[0]) GUI_ShowMessage(tr("msg_title_error"), why, 3);
}

void attempt_failed() {
    g_backoff.AttemptFailed();
    schedule_attempt();
}

void run_attempt() {
    if (!g_room_id[0] || !g_session_token[0]) {
        give_up("");
        return;
    }
    DebugLog("Voice rejoin attempt %u: room %s", g_backoff.Failures() + 1, g_room_id);
    char error[256] = "";
    bool unreachable = false;
    // A new ticket each time: the one of the lost session may have expired.
    if (!voice_ticket_prepare_join(g_space_id, g_room_id, error, sizeof(error), &unreachable)) {
        if (unreachable) attempt_failed();
        else give_up(error);
        return;
    }
    char voice_url[128];
    build_voice_server_url(voice_url, sizeof(voice_url), voice_ticket_voice_address());  // a voice node may have moved
    if (Network_IsConnected()) Network_Disconnect();  // the ended session
    if (g_on_connect) g_on_connect(get_shown_display_name(), voice_url);
    if (!Network_IsConnected()) {
        attempt_failed();
        return;
    }
    g_is_connected = true;
    if (g_on_join_room) g_on_join_room(g_room_id);
    DebugLog("Voice rejoined room %s", g_room_id);
    cancel_timer();
    g_backoff.Succeeded();
    connection_banner_link_changed(CONNECTION_LINK_VOICE, true);
    sync_hub_room_presence_from_peers(nullptr, 0);
    sync_hub_space_users_from_room_presence();
    redraw_presence();
}

gboolean attempt_tick(gpointer) {
    g_attempt_source = 0;
    g_attempt_running = true;
    run_attempt();
    g_attempt_running = false;
    return G_SOURCE_REMOVE;
}

void schedule_attempt() {
    cancel_timer();
    int64_t wait = g_backoff.MsUntilNextAttempt();
    if (wait >= 0) g_attempt_source = g_timeout_add(static_cast<guint>(wait), attempt_tick, nullptr);
}

void on_network_back() {
    if (!g_backoff.Waiting() || g_attempt_running) return;
    g_backoff.NetworkBack();
    schedule_attempt();
}

}  // namespace

void voice_rejoin_note_joined(const char* space_id, const char* room_id) {
    Text_Copy(g_space_id, sizeof(g_space_id), space_id);
    Text_Copy(g_room_id, sizeof(g_room_id), room_id);
    if (!g_quiet_source) g_quiet_source = g_timeout_add(kQuietCheckMs, quiet_check_tick, nullptr);
}

bool voice_rejoin_on_session_ended() {
    if (g_attempt_running) return true;  // the attempt's own close of the ended session
    if (g_backoff.Waiting()) return true;
    // A session the user closed is already closed here; one the service
    // ended still counts as open until it is closed.
    if (!Network_IsConnected() || !g_room_id[0] || !g_is_connected) return false;
    if (!g_watching_network) {
        g_watching_network = true;
        NetworkWatch_AddListener(on_network_back);
    }
    DebugLog("Voice session ended by the service: rejoining room %s", g_room_id);
    g_link_quiet = false;  // the rejoin speaks for the link now
    g_backoff.LinkLost();
    connection_banner_link_changed(CONNECTION_LINK_VOICE, false);
    schedule_attempt();
    redraw_presence();  // greyed
    return true;
}

bool voice_rejoin_is_waiting() { return g_backoff.Waiting(); }

void voice_rejoin_cancel() {
    cancel_timer();
    bool was_waiting = g_backoff.Waiting();
    g_backoff.Cancel();
    g_hub_presence_waiting = false;
    g_room_id[0] = '\0';
    g_space_id[0] = '\0';
    if (g_quiet_source) g_source_remove(g_quiet_source);
    g_quiet_source = 0;
    if (was_waiting || g_link_quiet) connection_banner_link_changed(CONNECTION_LINK_VOICE, true);
    g_link_quiet = false;
}

bool voice_rejoin_quiets_dialogs() { return g_attempt_running; }
