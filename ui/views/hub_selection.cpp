// Clicks on the hub's list (see hub_selection.h). GTK's own double-click
// detection tells the two apart: every click that selects a row is
// "row-selected", a double click (or Enter) is "row-activated" after it.
// UI thread only; the rooms are loaded on a request thread (a popup covers a
// space switch and a first load until they arrive).
#include "ui/views/hub_selection.h"

#include <cstring>
#include <functional>
#include <string>

#include "backend/request_queue.h"
#include "ui/flows/rooms_api.h"
#include "chat/chat_requests.h"
#include "chat/chat_ws.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "core/hub_log.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_gtk.h"
#include "ui/views/voice_join.h"

namespace {

void select_space(int index) {
    if (strcmp(g_selected_space_id, g_hub_servers[index].space_id) != 0) {
        // Another space: a rooms answer still to come is the old one's, and
        // the popup that waits for it goes with it.
        if (RequestQueue_Busy(g_hub_rooms_lane)) hide_loading_popup();
        RequestQueue_Advance(g_hub_rooms_lane);
    }
    g_selected_server_index = index;
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), g_hub_servers[index].space_id);
}

void make_chat_connection_usable() {
    if (!chat_ws_connection_is_usable()) chat_ws_restart_for_selected_space();
}

// What a click does once the selected space's rooms are in the working list
// (ok), or what it does when their load failed (the error, maybe empty).
using RoomsReady = std::function<void(bool ok, const char* error)>;

// The selected space's rooms into the working list: from its cache at once,
// else from the backend (then cached) when the answer arrives. The answer of
// a click whose space is no longer the selected one is dropped.
void with_rooms_of_selected_space(int index, RoomsReady ready) {
    if (g_hub_servers[index].rooms_cached) {
        restore_space_rooms_to_working_list(index);
        return ready(true, "");
    }
    std::string space_id = g_hub_servers[index].space_id;
    backend_load_rooms_async(g_hub_rooms_lane, space_id.c_str(), [index, space_id, ready](bool ok, const char* error) {
        const bool still_selected = g_selected_server_index == index && space_id == g_selected_space_id;
        if (ok && still_selected) cache_selected_space_rooms();
        if (!still_selected) return ready(false, nullptr);
        ready(ok, error);
    });
}

// A failed room load for a click: nothing stays in the working list. A null
// error: the user clicked elsewhere meanwhile, nothing to say.
void show_room_load_failure(const char* error) {
    if (!error) return;
    g_hub_room_count = 0;
    refresh_hub_server_list();
    GUI_ShowMessage(tr("msg_title_room"), error[0] ? error : tr("msg_room_load_failed"), 1);
}

// The hub chat becomes the new space's: the old one's rows, paging and
// screen-share state go.
void switch_hub_chat_to_selected_space(const char* previous_id) {
    Text_Copy(g_hub_chat_scope_type, sizeof(g_hub_chat_scope_type), "space");
    Text_Copy(g_hub_chat_scope_id, sizeof(g_hub_chat_scope_id), g_selected_space_id);
    clear_hub_chat_pagination_state();
    g_hub_chat_pending_history_prepend = false;
    clear_hub_chat_list();
    clear_hub_stream_state_for_space_change();
    show_hub_room_chat_view();
    if (g_hub_chat_title_label) {
        gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), g_hub_servers[g_selected_server_index].name);
    }
    append_hub_click_log("[HUB][SPACE][CLICK] chat-cleared switch from=%s to=%s", previous_id, g_selected_space_id);
}

// A click on a space row opens it: rooms drawn under it, its chat joined and
// shown. Runs on every click, also of the open space; only a switch clears
// the chat, and only a switch or a first load shows the popup.
void open_selected_space(const char* previous_id) {
    const int index = g_selected_server_index;
    HubServer& space = g_hub_servers[index];
    const bool is_switch = previous_id[0] && strcmp(previous_id, g_selected_space_id) != 0;
    const bool popup = is_switch || !space.rooms_cached;
    if (popup) show_loading_popup(tr(is_switch ? "msg_switching_space" : "msg_loading_space_data"));
    if (is_switch) switch_hub_chat_to_selected_space(previous_id);

    append_hub_click_log("[HUB][SPACE][CLICK] spaceId=%s spaceName=%s index=%d", space.space_id, space.name, index);
    make_chat_connection_usable();
    std::string space_id = g_selected_space_id;
    chat_ws_join_space_chat_async(space_id.c_str(), [space_id](bool joined) {
        append_hub_click_log("[HUB][SPACE][CLICK] chat-join=%s spaceId=%s", joined ? "ok" : "fail", space_id.c_str());
    });
    space.rooms_expanded = true;

    with_rooms_of_selected_space(index, [index, popup](bool ok, const char* error) {
        if (!ok) {
            if (popup) hide_loading_popup();
            show_room_load_failure(error);
            return;
        }
        show_hub_space_info_view_for_index(index);
        refresh_hub_server_list();
        if (popup) hide_loading_popup();
    });
}

// A click on a room row selects it; the chat and the list stay as they are.
void select_room_of_selected_space(int room) {
    const int index = g_selected_server_index;
    with_rooms_of_selected_space(index, [index, room](bool ok, const char* error) {
        if (!ok) return show_room_load_failure(error);
        if (room < g_hub_room_count) {
            g_selected_room_index = room;
            append_hub_click_log("[HUB][CLICK] room-selected space=%d room=%d", index, room);
        }
    });
}

}  // namespace

void on_server_row_selected(GtkListBox*, GtkListBoxRow* row, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (g_refreshing_hub_list) return;
    if (!row) {
        append_hub_click_log("[HUB][CLICK] row-selected NULL transient, preserving active space chat");
        return;
    }
    const int space1 = hub_row_space_index(GTK_WIDGET(row));
    const int room1 = hub_row_room_index(GTK_WIDGET(row));
    append_hub_click_log("[HUB][CLICK] row-selected space=%d room=%d", space1 - 1, room1 - 1);
    if (space1 == 0) return;
    if (!hub_space_index_is_valid(space1 - 1)) {
        // The row is older than the model: as if no space were selected.
        g_selected_server_index = -1;
        g_hub_room_count = 0;
        clear_hub_space_users();
        refresh_hub_server_list();
        update_hub_space_actions();
        return;
    }
    char previous_id[sizeof(g_selected_space_id)];
    Text_Copy(previous_id, sizeof(previous_id), g_selected_space_id);
    select_space(space1 - 1);
    sync_hub_space_users_from_room_presence();
    if (room1 - 1 < 0) {
        open_selected_space(previous_id);
    } else {
        select_room_of_selected_space(room1 - 1);
    }
}

void on_server_row_activated(GtkListBox*, GtkListBoxRow* row, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (!row || g_refreshing_hub_list) return;
    const int space1 = hub_row_space_index(GTK_WIDGET(row));
    const int room1 = hub_row_room_index(GTK_WIDGET(row));
    // Space rows and person rows do nothing on a double click.
    if (space1 <= 0 || room1 <= 0) return;
    const int index = space1 - 1;
    if (!hub_space_index_is_valid(index)) return;  // a row older than the model
    select_space(index);
    make_chat_connection_usable();
    const int room = room1 - 1;
    with_rooms_of_selected_space(index, [index, room](bool ok, const char*) {
        if (ok) run_room_text_and_voice_join(index, room);
    });
}

void run_room_text_and_voice_join(int space_index, int room_index) {
    UI_ASSERT_UI_THREAD();
    if (!hub_space_index_is_valid(space_index) || room_index < 0 || room_index >= g_hub_room_count) return;
    append_hub_click_log("[HUB][DBLCLICK] logical space=%d room=%d -> voice start", space_index, room_index);
    connect_and_join_voice_room_by_index(room_index, [space_index, room_index](bool joined) {
        append_hub_click_log("[HUB][DBLCLICK] voice result=%s space=%d room=%d", joined ? "ok" : "fail", space_index,
                             room_index);
        if (joined) sync_hub_space_users_from_room_presence();
    });
}
