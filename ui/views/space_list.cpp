// The hub's list of spaces (see space_list.h). UI thread only.
#include "ui/views/space_list.h"

#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_thumbnails.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/views/person_volume_menu.h"
#include "ui/model/hub_chat_state.h"
#include "ui/kit/ui_kit.h"

// Turns the model of spaces into rows of g_servers_list and keeps the hub's buttons and its empty
// notice in step with it. refresh_hub_server_list throws the old rows away and walks
// g_hub_servers: a space row first, then append_rooms_of adds its rooms and, under the voice room,
// the people. These builders end in append_row, so the order of calls is the order on screen. Rows
// carry positions in the model's arrays, not ids, so a change in the order or number of spaces or
// rooms needs a rebuild before a handler reads a row again.
GtkWidget* g_hub_context_popover = nullptr;

namespace {

constexpr int kThumbnailSize = 36;
constexpr char kSpaceIndexKey[] = "space-index";
constexpr char kRoomIndexKey[] = "room-index";

GtkWidget* new_row_label(const char* text, const char* first_class, const char* second_class = nullptr) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, first_class);
    if (second_class) gtk_widget_add_css_class(label, second_class);
    // A name too long for the row is cut with an ellipsis instead of widening the list.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
}

// A list row around content; space_index and room_index as the handlers read them.
GtkWidget* append_row(GtkWidget* content, bool selectable, int space_index, int room_index) {
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), content);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), selectable);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), selectable);
    // Stored plus one because a missing key reads back as null, that is 0: space 0 is kept as 1,
    // so it differs from a row without the key.
    g_object_set_data(G_OBJECT(row), kSpaceIndexKey, GINT_TO_POINTER(space_index + 1));
    // Space and person rows pass -1 and get no key, so both read back as room 0; what tells them
    // apart is that person rows can be neither selected nor activated.
    if (room_index >= 0) g_object_set_data(G_OBJECT(row), kRoomIndexKey, GINT_TO_POINTER(room_index + 1));
    gtk_list_box_append(GTK_LIST_BOX(g_servers_list), row);
    return row;
}

// Adds the row of one space and returns it, so that the rebuild can select it once the other rows
// stand. The index must be below g_hub_server_count.
GtkWidget* append_space_row(int index) {
    const HubServer& space = g_hub_servers[index];
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(box, "peer-item");
    gtk_widget_add_css_class(box, "hub-space-row");
    ui_set_margins(box, 8, 8, 2, 2);
    GtkWidget* thumbnail = create_space_thumbnail_for_server(&space, kThumbnailSize);
    gtk_widget_set_size_request(thumbnail, kThumbnailSize, kThumbnailSize);
    gtk_widget_set_valign(thumbnail, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), thumbnail);

    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);  // beside the picture, also without a caption
    gtk_box_append(GTK_BOX(texts), new_row_label(space.name, "settings-option-title", "hub-space-title"));
    if (hub_space_shows_pending_caption(space)) {
        gtk_box_append(GTK_BOX(texts), new_row_label("Invitación pendiente", "settings-option-desc"));
    }
    gtk_box_append(GTK_BOX(box), texts);
    // Messages that arrived while the space's chat was not on screen.
    if (const int unread = hub_chat_unread_count(space.space_id); unread > 0) {
        char count[16];
        // 99 unread messages show as "99", 100 as "99+"; that second format has no %d, so the
        // number passed with it goes unused.
        Text_Format(count, sizeof(count), unread > 99 ? "99+" : "%d", unread);
        GtkWidget* badge = gtk_label_new(count);
        gtk_widget_set_name(badge, "chat-unread");
        gtk_widget_add_css_class(badge, "chat-unread-badge");
        gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), badge);
    }
    return append_row(box, true, index, -1);
}

void append_room_row(int space_index, int room_index) {
    const HubRoom& room = g_hub_servers[space_index].rooms[room_index];
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(box, "hub-room-row");
    // The first margin grows with the depth of the row: 8 for a space, 28 for a room, 48 for a
    // person.
    ui_set_margins(box, 28, 8, 2, 2);
    GtkWidget* bullet = gtk_label_new("•");
    gtk_widget_add_css_class(bullet, "hub-room-bullet");
    gtk_box_append(GTK_BOX(box), bullet);
    GtkWidget* name = new_row_label(room.name, "hub-room-title");
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_append(GTK_BOX(box), name);
    append_row(box, true, space_index, room_index);
}

// Adds a person under the room row appended just before. The row holds the space's index but no
// room index, and is handed to person_volume_mark_row together with the person's name.
void append_person_row(int space_index, const HubRoomPresence& person) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(box, "hub-room-row");
    ui_set_margins(box, 48, 8, 1, 1);
    // While the call comes back, its people are shown as they were, greyed.
    if (g_hub_presence_waiting) gtk_widget_add_css_class(box, "presence-waiting");
    GtkWidget* dot = gtk_label_new("●");
    gtk_widget_add_css_class(dot, "speaking-indicator");
    gtk_widget_add_css_class(dot, person.speaking ? "speaking" : "silent");
    gtk_box_append(GTK_BOX(box), dot);
    GtkWidget* name = new_row_label(person.name, "settings-option-desc");
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_append(GTK_BOX(box), name);
    // Deafened says more than muted (it implies it): one mark.
    if (person.deafened || person.muted) {
        GtkWidget* mark = gtk_image_new_from_icon_name(person.deafened ? "audio-volume-muted-symbolic"
                                                                       : "microphone-sensitivity-muted-symbolic");
        gtk_widget_add_css_class(mark, "call-mark");
        ui_set_tooltip_name(mark, tr(person.deafened ? "call_mark_deafened" : "call_mark_muted"));
        gtk_box_append(GTK_BOX(box), mark);
    }
    person_volume_mark_row(append_row(box, false, space_index, -1), person.name);
}

// The cached rooms of an opened space, and the voice room's people under their room.
void append_rooms_of(int space_index) {
    const HubServer& space = g_hub_servers[space_index];
    // An opened space whose rooms are not cached yet shows just its own row; nothing is requested
    // from here.
    if (!space.rooms_expanded || !space.rooms_cached) return;
    for (int r = 0; r < space.room_count && r < kHubMaxRooms; ++r) {
        append_room_row(space_index, r);
        // An empty presence id means no voice room. It is tested first because strcmp would
        // otherwise match a room whose own id is empty and put people under it.
        if (!g_hub_presence_room_id[0] || strcmp(g_hub_presence_room_id, space.rooms[r].room_id) != 0) continue;
        for (int p = 0; p < g_hub_room_presence_count && p < kHubMaxPresence; ++p) {
            append_person_row(space_index, g_hub_room_presence[p]);
        }
    }
}

}  // namespace

void refresh_hub_server_list() {
    UI_ASSERT_UI_THREAD();
    if (!g_servers_list) return;
    // A rebuild inside a rebuild must not clear the outer one's guard.
    const bool was_refreshing = g_refreshing_hub_list;
    // Set before the first row goes, since removing and selecting rows emits the list's selection
    // signals, which the handlers must be able to tell from a user's click.
    g_refreshing_hub_list = true;
    // The popover was opened for one of the old rows, so it goes before they do.
    dismiss_hub_context_popover();
    GtkListBox* list = GTK_LIST_BOX(g_servers_list);
    // A removed row would keep the window's focus, and the window's keys
    // (its shortcuts too) would go nowhere: the focus stays in the list. A
    // person's volume menu, which stays, keeps it.
    GtkRoot* root = gtk_widget_get_root(g_servers_list);
    // The list has no root while it is not inside a window; then there is no focus to keep.
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // False too when the list itself has the focus, as a widget is not its own ancestor; nothing
    // has to move then, because the list is not removed.
    const bool list_had_focus = focus && gtk_widget_is_ancestor(focus, g_servers_list) &&
                                !gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER);
    if (list_had_focus) gtk_widget_grab_focus(g_servers_list);
    // Rows only: a person's volume menu stays open over the list while it is rebuilt.
    for (GtkWidget* child = gtk_widget_get_first_child(g_servers_list); child;) {
        // Read before the removal: a row taken out of the list has no next sibling and may already
        // be destroyed.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (GTK_IS_LIST_BOX_ROW(child)) gtk_list_box_remove(list, child);
        child = next;
    }

    // Stays null when g_selected_server_index matches no drawn space, and the selection is then
    // cleared.
    GtkWidget* selected_row = nullptr;
    for (int i = 0; i < g_hub_server_count && i < kHubMaxSpaces; ++i) {
        GtkWidget* row = append_space_row(i);
        if (i == g_selected_server_index) selected_row = row;
        append_rooms_of(i);
    }
    // Only a space row is selected again, never a room row.
    if (selected_row) {
        gtk_list_box_select_row(list, GTK_LIST_BOX_ROW(selected_row));
    } else {
        gtk_list_box_unselect_all(list);
    }
    // The row that had the focus is gone, so the focus goes to the selected space's row even if it
    // was on a room row before.
    if (list_had_focus) gtk_widget_grab_focus(selected_row ? selected_row : g_servers_list);
    // Restored only after the selection and focus are set. In a nested rebuild the inner call
    // saved true and puts true back; the outer one then puts back false.
    g_refreshing_hub_list = was_refreshing;
    update_hub_space_actions();
    update_hub_empty_state();
}

// Brings both buttons in line with compute_hub_space_actions. Either button may be null and is
// then skipped, so this can run before the page is built.
void update_hub_space_actions() {
    const HubSpaceActions actions = compute_hub_space_actions();
    if (g_hub_invite_space_code_btn) gtk_widget_set_sensitive(g_hub_invite_space_code_btn, actions.invite_sensitive);
    if (!g_hub_pending_invites_btn) return;
    char tooltip[128];
    // With 3 pending invitations the tooltip ends in "(3)" and the button is highlighted and
    // enabled; with 0 it has the plain text, no highlight and is disabled.
    if (actions.pending_count >= 1) {
        Text_Format(tooltip, sizeof(tooltip), "%s (%d)", tr("hub_pending_invites_tooltip"), actions.pending_count);
        gtk_widget_add_css_class(g_hub_pending_invites_btn, "suggested-action");
    } else {
        Text_Copy(tooltip, sizeof(tooltip), tr("hub_pending_invites_tooltip"));
        gtk_widget_remove_css_class(g_hub_pending_invites_btn, "suggested-action");
    }
    ui_set_tooltip_name(g_hub_pending_invites_btn, tooltip);
    gtk_widget_set_sensitive(g_hub_pending_invites_btn, actions.pending_count >= 1);
}

void update_hub_empty_state() {
    if (g_empty_spaces_box) gtk_widget_set_visible(g_empty_spaces_box, g_hub_server_count == 0);
}

void dismiss_hub_context_popover() {
    if (!g_hub_context_popover) return;
    // The local copy serves the two calls at the end, as the global is reset before them: a call
    // that comes in again during the popdown finds null and returns, so the popover is unparented
    // once.
    GtkWidget* popover = g_hub_context_popover;
    ui_keep_widget(&g_hub_context_popover, nullptr);
    gtk_popover_popdown(GTK_POPOVER(popover));
    // GTK 4 does not detach a popover from its parent when it closes; without this it would stay a
    // child of that widget.
    gtk_widget_unparent(popover);
}

// Gives the stored value, not an index: callers subtract 1, so 3 means g_hub_servers[2], and 0 (no
// row or no key) must be ruled out first.
int hub_row_space_index(GtkWidget* row) {
    return row ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), kSpaceIndexKey)) : 0;
}

// Counted from one like the space index; 0 covers a null row, a space row and a person row.
int hub_row_room_index(GtkWidget* row) {
    return row ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), kRoomIndexKey)) : 0;
}
