// The context menu of the space list and the room popups (see
// room_popups.h). UI thread only.
#include "ui/views/room_popups.h"

#include <string>

#include "ui/views/person_volume_menu.h"
#include "ui/flows/rooms_api.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/model/room_popups_state.h"
#include "ui/model/space_create_popup_state.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/localization.h"
#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

namespace {

// These keys name the data attached to the buttons. The popups store ids next to the indexes
// because an index alone may point at a different space or room after the list has changed.
constexpr char kSpaceIndexKey[] = "space-index";
constexpr char kRoomIndexKey[] = "room-index";
constexpr char kSpaceIdKey[] = "space-id";
constexpr char kRoomIdKey[] = "room-id";

// Kept only for the texts of an open popup.
GtkWidget* s_create_window = nullptr;
GtkWidget* s_create_title = nullptr;
GtkWidget* s_create_entry = nullptr;
GtkWidget* s_create_cancel_btn = nullptr;
GtkWidget* s_create_btn = nullptr;
GtkWidget* s_delete_window = nullptr;
GtkWidget* s_delete_title = nullptr;
GtkWidget* s_delete_hint = nullptr;
GtkWidget* s_delete_entry = nullptr;
GtkWidget* s_delete_cancel_btn = nullptr;
GtkWidget* s_delete_btn = nullptr;

// This file passes kind 0 for success, 1 for a refused or incomplete input and 3 for a failed
// request.
void show_room_message(const char* text, int kind) { GUI_ShowMessage(tr("msg_title_room"), text, kind); }

// Every later step checks the administrator rule again.
bool refuse_unless_admin(int space_index) {
    // True means that the caller must stop; the message has already been shown.
    if (user_is_admin_of_space_index(space_index)) return false;
    show_room_message(tr("msg_only_admin_action"), 1);
    return true;
}

// Space s becomes the selected space, as the room calls expect.
void select_space(int space_index) {
    // Index and id describe the same selection and must change together. The index is used on
    // g_hub_servers unchecked, so callers must have validated it.
    g_selected_server_index = space_index;
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), g_hub_servers[space_index].space_id);
}

// After a successful change: the reloaded rooms are the space's, shown under it.
void show_changed_rooms(GtkWidget* popup, const char* success_key) {
    // The order matters: the room cache is loaded for the selected space, so select_space must
    // have run before, and the list is redrawn from the new cache only afterwards. The popup is
    // closed before the success message appears, and may be null.
    cache_selected_space_rooms();
    refresh_hub_server_list();
    if (popup) gtk_window_destroy(GTK_WINDOW(popup));
    show_room_message(tr(success_key), 0);
}

// The room changes' requests. The popup is modal: the space stays selected
// until the answer is in.
RequestLane s_room_change_lane;

// The change's answer: its text, or the rooms shown and the popup closed.
BackendDone on_rooms_changed(GtkButton* button, int space_index, const char* failed_key, const char* success_key) {
    // This runs while the arguments of the backend call are evaluated, so the popup's request is
    // marked as begun before the backend is asked.
    HubPopupRequest* request = hub_popup_request_begin(GTK_WIDGET(button));
    // The id is copied into a string that the callback owns, because g_hub_servers may be reloaded
    // before the answer arrives. The two keys are captured as plain pointers, so callers must pass
    // strings that live on, such as literals.
    std::string space_id = g_hub_servers[space_index].space_id;
    return [request, space_id, failed_key, success_key](bool ok, const char* error) {
        // The window is fetched before the request is ended, since the request is not to be used
        // after that.
        GtkWidget* popup = hub_popup_request_window(request);
        hub_popup_request_end(request);
        // The service's own text wins, and the general failure text is used only when that is
        // empty. The popup is not closed here, so the user can correct the name and try again.
        if (!ok) return show_room_message(error[0] ? error : tr(failed_key), 3);
        // The reloaded rooms are that space's, whatever was selected meanwhile.
        const int changed = find_hub_space_index_by_id(space_id.c_str());
        if (changed < 0) return;
        select_space(changed);
        show_changed_rooms(popup, success_key);
    };
}

// The slot is what the text table reads to translate the placeholder again while the popup is
// open.
GtkWidget* new_name_entry(GtkWidget* content, GtkWidget** slot, const char* placeholder_key) {
    GtkWidget* entry = ui_keep_widget(slot, gtk_entry_new());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), tr(placeholder_key));
    gtk_box_append(GTK_BOX(content), entry);
    return entry;
}

// The popover is only built here; the caller pops it up. It is kept in g_hub_context_popover, so
// the previous menu has to be dismissed before this call or its pointer would be overwritten.
GtkWidget* new_menu(GtkWidget* button, double x, double y) {
    GtkWidget* popover = gtk_popover_new();
    gtk_widget_set_parent(popover, g_servers_list);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), TRUE);
    gtk_popover_set_autohide(GTK_POPOVER(popover), TRUE);
    ui_keep_widget(&g_hub_context_popover, popover);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    ui_set_margin_all(box, 8);
    gtk_widget_add_css_class(button, "flat");
    gtk_box_append(GTK_BOX(box), button);
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    const GdkRectangle point{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &point);
    return popover;
}

}  // namespace

/* --- Context menu --- */

void on_servers_list_secondary_pressed(GtkGestureClick* gesture, int pressCount, double x, double y, gpointer) {
    UI_ASSERT_UI_THREAD();
    // The second press of a double click arrives with a count of 2 and is ignored.
    if (pressCount != 1 || !g_servers_list) return;
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    // The pick returns the deepest widget under the pointer, such as a label inside a row, so the
    // loop climbs to the enclosing row. If there is none, the row at that height is taken, and a
    // press below the last row does nothing.
    GtkWidget* row = gtk_widget_pick(g_servers_list, x, y, GTK_PICK_DEFAULT);
    while (row && !GTK_IS_LIST_BOX_ROW(row)) row = gtk_widget_get_parent(row);
    if (!row) row = GTK_WIDGET(gtk_list_box_get_row_at_y(GTK_LIST_BOX(g_servers_list), static_cast<int>(y)));
    if (row) on_hub_row_secondary_pressed(gesture, pressCount, x, y, row);
}

void on_hub_row_secondary_pressed(GtkGestureClick*, int pressCount, double x, double y, GtkWidget* row) {
    UI_ASSERT_UI_THREAD();
    if (pressCount != 1 || !g_servers_list || !row) return;
    if (person_volume_menu_open_for_row(row, x, y)) return;  // a person's row in a forwarded call: their volume
    // The row holds the index plus one, so a stored 3 means space 2, and 0 becomes -1. The
    // validity test comes first in the condition below, so the administrator rule is asked only
    // about a valid index.
    const int s = hub_row_space_index(row) - 1;
    if (!hub_space_index_is_valid(s) || !user_is_admin_of_space_index(s)) return;  // no menu, no message
    dismiss_hub_context_popover();
    const int r = hub_row_room_index(row) - 1;
    GtkWidget* button = nullptr;
    switch (hub_row_menu_for(s, r)) {
        // The old menu has already been dismissed at this point, so a press on a row without a
        // menu still closes the open one.
        case HUB_ROW_MENU_NONE:
            return;
        case HUB_ROW_MENU_DELETE_ROOM:
            button = hub_popup_button("ctx_delete_room_menu", nullptr, G_CALLBACK(on_context_delete_room_menu_clicked),
                                      nullptr);
            // Only deletion needs a room; the creation handler reads the space index alone.
            hub_popup_set_index(button, kRoomIndexKey, r);
            break;
        case HUB_ROW_MENU_CREATE_ROOM:
            button = hub_popup_button("ctx_create_room_menu", nullptr, G_CALLBACK(on_context_create_room_menu_clicked),
                                      nullptr);
            break;
    }
    hub_popup_set_index(button, kSpaceIndexKey, s);
    gtk_popover_popup(GTK_POPOVER(new_menu(button, x, y)));
}

void on_context_create_room_menu_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    const int s = hub_popup_index(button, kSpaceIndexKey);
    dismiss_hub_context_popover();  // the button goes with it
    show_space_create_room_popup(s);
}

void on_context_delete_room_menu_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    // Both indexes are read before the popover is dismissed, because the button that carries them
    // is inside it.
    const int s = hub_popup_index(button, kSpaceIndexKey);
    const int r = hub_popup_index(button, kRoomIndexKey);
    dismiss_hub_context_popover();
    // The general room is ruled out once more, since the rooms may have changed while the menu was
    // open.
    if (!is_general_room_of_space(s, r)) show_room_delete_popup(s, r);
}

/* --- Popups --- */

void show_space_create_room_popup(int space_index) {
    UI_ASSERT_UI_THREAD();
    if (refuse_unless_admin(space_index)) return;
    const HubPopup popup = hub_popup_new("ctx_create_room_popup_title", 420, 180, &s_create_window, &s_create_title);
    GtkWidget* entry = new_name_entry(popup.content, &s_create_entry, "rooms_new_placeholder");
    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_create_cancel_btn, hub_popup_cancel_button(row, popup.window));
    GtkWidget* create = ui_keep_widget(&s_create_btn, hub_popup_confirm_button(row, "rooms_create_btn",
                                                                               G_CALLBACK(on_create_room_popup_confirm),
                                                                               popup.window, entry));
    // Index and id are stored as a pair, and the confirm handler goes on only while the id is
    // still found at that index.
    hub_popup_set_index(create, kSpaceIndexKey, space_index);
    hub_popup_set_text(create, kSpaceIdKey, g_hub_servers[space_index].space_id);
    hub_popup_present(popup.window, nullptr);
}

void on_create_room_popup_confirm(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    const int s = hub_popup_index(button, kSpaceIndexKey);
    GtkWidget* popup = hub_popup_window_of(button);
    GtkWidget* entry = hub_popup_entry_of(button);
    // The negative test is needed on its own: a space that is gone gives a negative lookup result,
    // which could equal a negative stored index and pass as a match.
    if (!popup || !entry || find_hub_space_index_by_id(hub_popup_text(button, kSpaceIdKey)) != s || s < 0) return;
    // A second click during a running request ends here silently. The administrator rule is
    // checked again because the rights may have changed since the popup opened.
    if (hub_popup_request_under_way(button) || refuse_unless_admin(s)) return;
    char name[128];
    Text_Copy(name, sizeof(name), get_sanitized_editable_text(GTK_EDITABLE(entry), sanitize_space_name));
    // A null result means that the name is acceptable. Otherwise the popup stays open with its
    // text, and nothing is sent.
    if (const char* problem = hub_name_problem(name, "msg_enter_room_name")) {
        show_room_message(tr(problem), 1);
        return;
    }
    // The selection changes only after every check has passed, so a refused attempt leaves the
    // user's selected space as it was.
    select_space(s);
    backend_create_room_async(s_room_change_lane, g_hub_servers[s].space_id, name,
                              on_rooms_changed(button, s, "msg_create_room_failed", "msg_create_room_success"));
}

void show_room_delete_popup(int space_index, int room_index) {
    UI_ASSERT_UI_THREAD();
    if (refuse_unless_admin(space_index)) return;
    // The room comes from the space's own cache, and nothing opens when it is no longer there.
    const HubRoom* room = hub_space_room(space_index, room_index);
    if (!room) return;
    const HubPopup popup = hub_popup_new("ctx_delete_room_popup_title", 460, 220, &s_delete_window, &s_delete_title);
    ui_keep_widget(&s_delete_hint,
                   hub_popup_label(popup.content, tr("ctx_delete_room_popup_hint"), "settings-option-desc"));
    gtk_label_set_wrap(GTK_LABEL(s_delete_hint), TRUE);
    // The room's name is not kept in a slot, because it is not a translated text.
    GtkWidget* name = hub_popup_label(popup.content, room->name, "settings-option-title");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    GtkWidget* entry = new_name_entry(popup.content, &s_delete_entry, "msg_confirm_room_name");
    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_delete_cancel_btn, hub_popup_cancel_button(row, popup.window));
    GtkWidget* confirm = ui_keep_widget(&s_delete_btn, hub_popup_confirm_button(row, "ctx_delete_room_menu",
                                                                                G_CALLBACK(on_delete_room_popup_confirm),
                                                                                popup.window, entry));
    hub_popup_set_index(confirm, kSpaceIndexKey, space_index);
    hub_popup_set_index(confirm, kRoomIndexKey, room_index);
    hub_popup_set_text(confirm, kSpaceIdKey, g_hub_servers[space_index].space_id);
    hub_popup_set_text(confirm, kRoomIdKey, room->room_id);
    hub_popup_present(popup.window, nullptr);
}

void on_delete_room_popup_confirm(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    const int s = hub_popup_index(button, kSpaceIndexKey);
    const int r = hub_popup_index(button, kRoomIndexKey);
    GtkWidget* popup = hub_popup_window_of(button);
    GtkWidget* entry = hub_popup_entry_of(button);
    if (!popup || !entry ||
        !hub_space_room_is(s, r, hub_popup_text(button, kSpaceIdKey), hub_popup_text(button, kRoomIdKey))) {
        return;
    }
    if (hub_popup_request_under_way(button) || refuse_unless_admin(s)) return;
    char typed[128];
    Text_Copy(typed, sizeof(typed), get_sanitized_editable_text(GTK_EDITABLE(entry), sanitize_space_name));
    // The dereference relies on the check above, which has just found a room at these indexes.
    const HubRoom room = *hub_space_room(s, r);  // the reload below replaces the cache
    // The typed text has to pass against the room's name before anything is sent; it then goes to
    // the service together with the two ids.
    if (const char* problem = hub_room_delete_problem(typed, room.name)) {
        show_room_message(tr(problem), 1);
        return;
    }
    select_space(s);
    backend_delete_room_async(s_room_change_lane, g_hub_servers[s].space_id, room.room_id, typed,
                              on_rooms_changed(button, s, "msg_delete_room_failed", "msg_delete_room_success"));
}

/* --- Texts --- */

namespace {

// The rows hold the addresses of the slots, not the widgets, so one constant table serves every
// popup opened later. A closed popup's slots are null.
const UiTextRow kRoomPopupsTexts[] = {
    {&s_create_window, "ctx_create_room_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_create_title, "ctx_create_room_popup_title", UI_TEXT_LABEL},
    {&s_create_entry, "rooms_new_placeholder", UI_TEXT_PLACEHOLDER},
    {&s_create_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_create_btn, "rooms_create_btn", UI_TEXT_BUTTON},
    {&s_delete_window, "ctx_delete_room_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_delete_title, "ctx_delete_room_popup_title", UI_TEXT_LABEL},
    {&s_delete_hint, "ctx_delete_room_popup_hint", UI_TEXT_LABEL},
    {&s_delete_entry, "msg_confirm_room_name", UI_TEXT_PLACEHOLDER},
    {&s_delete_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_delete_btn, "ctx_delete_room_menu", UI_TEXT_BUTTON},
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it, a const
// at this scope would be visible in this file only.
const UiTextTable g_room_popups_texts = UI_TEXT_TABLE(kRoomPopupsTexts);

void apply_room_popups_language() { ui_apply_text_table(g_room_popups_texts); }
