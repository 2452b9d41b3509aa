// The signed-in session as the window shows it (see session_lifecycle.h).
// UI thread only.
#include "ui/views/session_lifecycle.h"

#include "audio/audio.h"
#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "backend/request_queue.h"
#include "chat/chat_reconnect.h"
#include "chat/chat_ws.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/views/login_page.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"
#include "ui/shell/voice_rejoin.h"
#include "ui/views/connection_banner.h"
#include "ui/kit/ui_kit.h"
#include "ui/kit/alert_dialog.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/model/voice_join_state.h"
#include "ui/model/call_controls.h"
#include "ui/views/call_bar.h"
#include "voice/network.h"

// Carries a display-name change to the places that show or keep it, and takes the session apart at
// sign-out. An edit runs from the user card's entry through the sanitizer into the stored name;
// the shown name then goes to the card's label, the users list with its cache, and the settings
// file. The edit button, Enter and the loss of focus end in the same finish call, and the flag
// below lets the first one through. Sign-out stops traffic and audio before it clears the state
// and brings up the login page last.
bool g_hub_user_name_editing = false;

/* --- Display name --- */

void set_display_name_from_raw_input(const char* text) {
    UI_ASSERT_UI_THREAD();
    store_display_name(text);
    // Reads the name back instead of showing text: after an empty name the shown one is not what
    // was passed in.
    if (g_hub_user_name_label) gtk_label_set_text(GTK_LABEL(g_hub_user_name_label), get_shown_display_name());
    refresh_current_user_display_name_in_space_users();
    save_local_settings();
}

void refresh_current_user_display_name_in_space_users() {
    // False ends it here, so an unchanged list is neither cached again nor redrawn.
    if (!write_shown_name_into_space_users()) return;
    // Without a space id there is no key to cache under; the list is still redrawn.
    if (g_hub_space_users_space_id[0]) store_current_space_users_in_cache(g_hub_space_users_space_id);
    refresh_hub_space_users_list();
}

void refresh_hub_user_profile() {
    if (g_hub_user_name_label) gtk_label_set_text(GTK_LABEL(g_hub_user_name_label), get_shown_display_name());
    if (g_hub_user_email_label) gtk_label_set_text(GTK_LABEL(g_hub_user_email_label), g_user_email[0] ? g_user_email : "-");
}

/* --- The user card's name editor --- */

namespace {

// The text depends on the editing flag, so this has to run after each change of the flag.
void set_edit_button_tooltip() {
    if (g_hub_user_edit_btn) {
        ui_set_tooltip_name(g_hub_user_edit_btn, tr(g_hub_user_name_editing ? "hub_user_save_name" : "hub_user_edit_name"));
    }
}

}  // namespace

void begin_hub_user_name_edit() {
    UI_ASSERT_UI_THREAD();
    if (!g_hub_user_name_label || !g_hub_user_name_entry) return;
    gtk_editable_set_text(GTK_EDITABLE(g_hub_user_name_entry), get_shown_display_name());
    gtk_widget_set_visible(g_hub_user_name_label, FALSE);
    gtk_widget_set_visible(g_hub_user_name_entry, TRUE);
    // Comes after the entry is made visible, because a hidden widget cannot take the focus.
    gtk_widget_grab_focus(g_hub_user_name_entry);
    gtk_editable_select_region(GTK_EDITABLE(g_hub_user_name_entry), 0, -1);
    // Set after the focus has moved: until then finish_hub_user_name_edit() returns at its first
    // check, so a focus change during opening cannot store anything.
    g_hub_user_name_editing = true;
    set_edit_button_tooltip();
}

void finish_hub_user_name_edit() {
    UI_ASSERT_UI_THREAD();
    if (!g_hub_user_name_editing || !g_hub_user_name_entry || !g_hub_user_name_label) return;
    // Closed first: hiding the entry takes its focus, and the focus leaving
    // must find the editor already closed.
    g_hub_user_name_editing = false;
    char typed[64];  // the sanitizer's buffer is reused by the next sanitizing
    Text_Copy(typed, sizeof(typed), get_sanitized_editable_text(GTK_EDITABLE(g_hub_user_name_entry), sanitize_username));
    set_display_name_from_raw_input(typed);
    gtk_widget_set_visible(g_hub_user_name_entry, FALSE);
    gtk_widget_set_visible(g_hub_user_name_label, TRUE);
    set_edit_button_tooltip();
}

void on_hub_user_edit_clicked(GtkButton*, gpointer) {
    if (g_hub_user_name_editing) {
        finish_hub_user_name_edit();
    } else {
        begin_hub_user_name_edit();
    }
}

void on_hub_user_name_entry_activate(GtkEntry*, gpointer) { finish_hub_user_name_edit(); }

void on_hub_user_name_entry_focus_leave(GtkEventControllerFocus*, gpointer) { finish_hub_user_name_edit(); }

/* --- Signing out --- */

void on_logout_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (!g_window) {
        perform_logout();
        return;
    }
    // The positions are the answers: 0 is No and 1 is Yes, which on_logout_confirm_finished()
    // tests for. Reordering them would change what signs out.
    const char* const buttons[] = {tr("no"), tr("yes"), nullptr};
    alert_dialog_show(GTK_WINDOW(g_window), ALERT_DIALOG_QUESTION, tr("logout_confirm_title"),
                      tr("logout_confirm_detail"), buttons, 0, 0, on_logout_confirm_finished, nullptr);
}

void on_logout_confirm_finished(int button, gpointer) {
    if (button == 1) perform_logout();
}

void perform_logout() {
    UI_ASSERT_UI_THREAD();
    // Whatever answer of the signed-in session is still to come is dropped.
    RequestQueue_EndSession();
    login_page_end_session();
    hide_loading_popup();
    clear_hub_room_presence();
    clear_hub_chat_pagination_state();

    // Runs before the disconnect, so the leave handler still finds the voice connection as it was.
    if (g_on_leave_room) g_on_leave_room();
    Network_Disconnect();
    chat_reconnect_cancel();
    voice_rejoin_cancel();
    chat_ws_stop_without_waiting();  // its close handshake must not hold the window
    connection_banner_clear();
    Audio_Stop();

    reset_voice_join_state();
    reset_settings_tab_for_sign_out();  // the microphone test, the speaking flags and the level
    reset_call_controls();              // not muted, not deafened for the next user
    call_bar_refresh();

    // -1 means nothing is selected. With the counts at 0 as well, the list refresh below has no
    // servers of the old user to draw.
    g_selected_server_index = -1;
    g_selected_room_index = -1;
    g_hub_server_count = 0;
    g_hub_room_count = 0;
    g_selected_space_id[0] = '\0';

    // Started before the two clearing calls below, while the local session and the identity are
    // still in place.
    backend_auth_logout_in_background();
    clear_local_session();
    clear_signed_in_identity();
    if (g_username_entry) gtk_editable_set_text(GTK_EDITABLE(g_username_entry), "");
    if (g_password_entry) gtk_editable_set_text(GTK_EDITABLE(g_password_entry), "");

    refresh_hub_server_list();
    switch_to_login_page();
}

/* --- Texts --- */

void apply_session_lifecycle_language() { set_edit_button_tooltip(); }
