// The users pane and the voice room's presence (see space_users.h). UI
// thread only.
#include "ui/views/space_users.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "backend/request_queue.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "core/hub_log.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"

/* --- Building --- */

namespace {

// Draws the users pane and keeps it and the voice room's people in step with the roster. A roster
// enters at sync_hub_room_presence_from_peers, which rebuilds the presence, redraws the list of
// spaces and goes on to the members sync; that one is served by the cache or sends a request on
// s_members_lane. The pane is drawn from g_hub_space_users by refresh_hub_space_users_list, so
// state has to change before it is called. The share button's label is picked when it is built, so
// a change of g_hub_local_streaming shows only after a redraw.
GtkWidget* new_share_button() {
    GtkWidget* button = gtk_button_new_with_label(tr(g_hub_local_streaming ? "hub_stream_stop_btn" : "hub_stream_share_btn"));
    gtk_widget_add_css_class(button, "suggested-action");
    g_object_set_data_full(G_OBJECT(button), "stream-user-id", g_strdup(STREAM_SELF_TARGET_ID), g_free);
    g_signal_connect(button, "clicked", G_CALLBACK(on_hub_space_user_stream_action_clicked), nullptr);
    return button;
}

// Appends one member: a line with the title and perhaps the share button, and the detail below.
// The labels copy their texts, so the caller's record may go out of scope afterwards.
void append_user_row(const HubSpaceUserRow& user) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_add_css_class(box, "peer-item");
    ui_set_margins(box, 6, 6, 3, 3);
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_hexpand(line, TRUE);
    GtkWidget* title = gtk_label_new(user.title);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    // The title takes the spare width, which pushes the share button to the end of the line.
    gtk_widget_set_hexpand(title, TRUE);
    gtk_widget_add_css_class(title, "settings-option-title");
    // Wrapped, not cut: beside the share button "(You) <Admin>" must still show.
    gtk_label_set_wrap(GTK_LABEL(title), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD);
    // halign places the label as a whole; xalign is what puts wrapped lines at the left inside it.
    gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
    gtk_box_append(GTK_BOX(line), title);
    if (user.has_share_button) gtk_box_append(GTK_BOX(line), new_share_button());
    gtk_box_append(GTK_BOX(box), line);

    GtkWidget* detail = gtk_label_new(user.detail);
    gtk_widget_set_halign(detail, GTK_ALIGN_START);
    gtk_widget_add_css_class(detail, "settings-option-desc");
    gtk_label_set_xalign(GTK_LABEL(detail), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(detail), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(detail), PANGO_WRAP_WORD_CHAR);  // long e-mails have no blanks
    gtk_box_append(GTK_BOX(box), detail);

    GtkWidget* row = gtk_list_box_row_new();
    // The row only informs, so a click on it selects nothing; the share button inside still gets
    // its own clicks.
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    gtk_list_box_append(GTK_LIST_BOX(g_hub_space_users_list), row);
}

}  // namespace

void refresh_hub_space_users_list() {
    UI_ASSERT_UI_THREAD();
    if (!g_hub_space_users_list) return;
    GtkListBox* list = GTK_LIST_BOX(g_hub_space_users_list);
    while (GtkWidget* child = gtk_widget_get_first_child(g_hub_space_users_list)) gtk_list_box_remove(list, child);
    if (g_hub_space_users_empty_label) {
        // Set even while the label stays hidden, so that the text is right whenever the list
        // becomes empty.
        gtk_label_set_text(GTK_LABEL(g_hub_space_users_empty_label), tr(hub_space_users_notice_key()));
        gtk_widget_set_visible(g_hub_space_users_empty_label, g_hub_space_user_count == 0);
    }
    // Both are needed: a room id may still be there while the connection is not, and a connection
    // alone names no room.
    const bool in_voice_room = g_is_connected && g_hub_presence_room_id[0];
    for (int i = 0; i < g_hub_space_user_count && i < kHubMaxSpaceUsers; ++i) {
        const HubSpaceUser& member = g_hub_space_users[i];
        HubSpaceUserRow user;
        describe_hub_space_user(i, is_local_user_entry(member.id, member.email, member.username),
                                get_shown_display_name(), in_voice_room, &user);
        append_user_row(user);
    }
}

void clear_hub_space_users() {
    UI_ASSERT_UI_THREAD();
    // Both states are cleared before the redraw, which reads them; the other way round the old
    // members would be drawn once more.
    clear_hub_space_users_state();
    clear_hub_stream_state_for_space_change();
    refresh_hub_space_users_list();
}

/* --- Syncing --- */

namespace {

// The members request under way, and the space it asks for: a reload while
// it runs sends nothing more, a request for a space left is dropped.
RequestLane s_members_lane;
// As large as g_selected_space_id so that an id is copied whole; a shortened copy would never
// compare equal, and a running request would be dropped at each sync.
char s_members_space_id[sizeof(g_selected_space_id)] = "";

}  // namespace

void sync_hub_space_users_from_room_presence() {
    UI_ASSERT_UI_THREAD();
    // With no space selected the pane and a request under way are left as they are.
    if (!g_selected_space_id[0]) return;
    // The members of a space left are no longer wanted.
    if (strcmp(s_members_space_id, g_selected_space_id) != 0) RequestQueue_Advance(s_members_lane);
    // Comes after the lane has moved on: if space A's request still runs when B is selected and B
    // is cached, A's answer is dropped all the same.
    if (load_space_users_from_cache_if_fresh(g_selected_space_id)) return;
    // A request still running here is for the selected space, since one for another space was
    // dropped above.
    if (RequestQueue_Busy(s_members_lane)) return;
    Text_Copy(s_members_space_id, sizeof(s_members_space_id), g_selected_space_id);
    // The callback runs later, when g_selected_space_id may name another space, so it keeps its
    // own copy for the log.
    std::string space_id = g_selected_space_id;
    backend_load_space_members_async(s_members_lane, g_selected_space_id, [space_id](bool ok, const char* error) {
        if (!ok) {
            append_hub_click_log("[HUB][SPACE][USERS] members-load-fail spaceId=%s error=%s", space_id.c_str(),
                                 error[0] ? error : "unknown");
        }
    });
}

void sync_hub_room_presence_from_peers(const Peer* peers, int count) {
    UI_ASSERT_UI_THREAD();
    // Outside a voice room the roster is ignored and the people are dropped from the model,
    // without a redraw; clear_hub_room_presence is what redraws on leaving.
    if (!g_hub_presence_room_id[0]) {
        g_hub_room_presence_count = 0;
        return;
    }
    rebuild_hub_room_presence(get_shown_display_name(), g_is_speaking, peers, count);
    if (!g_joining_room_transition) refresh_hub_server_list();
    // Runs with each roster taken in; the cache and busy checks there keep this from becoming a
    // request per roster. It also runs during a join, when just the list's redraw is held back.
    sync_hub_space_users_from_room_presence();
}

void clear_hub_room_presence() {
    UI_ASSERT_UI_THREAD();
    // Goes first because the redraws below read the presence: the pane for in_voice_room, the list
    // for the people under their room.
    clear_hub_room_presence_state();
    sync_hub_space_users_from_room_presence();
    refresh_hub_space_users_list();  // the share button goes, also when the sync changed nothing
    refresh_hub_server_list();
}
