// The hub page: a notebook with the spaces tab (header with the user card;
// the spaces pane, the chat pane and the users pane) and the settings tab.
// Built once at start-up; the widgets below live until the window goes (the
// references then empty themselves). Every signal is connected to the
// handler of the area that owns it (hub_selection.h, hub_chat_panel.h,
// space_create_popup.h, space_invite_popups.h, room_popups.h,
// session_lifecycle.h). UI thread only; the layout rules are in
// hub_page_state.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Widgets --- */

extern GtkWidget* g_hub_notebook;
extern GtkWidget* g_hub_servers_tab;
extern GtkWidget* g_hub_tab_label;
extern GtkWidget* g_settings_tab;
extern GtkWidget* g_hub_settings_tab_label;
// Header and user card.
extern GtkWidget* g_hub_title_label;
extern GtkWidget* g_hub_subtitle_label;
extern GtkWidget* g_hub_user_name_label;   // the shown name, "-" at first
extern GtkWidget* g_hub_user_name_entry;   // the name editor, hidden at first
extern GtkWidget* g_hub_user_edit_btn;
extern GtkWidget* g_hub_user_email_label;  // "-" at first
extern GtkWidget* g_hub_pending_invites_btn;
// Spaces pane.
extern GtkWidget* g_hub_servers_title_label;
extern GtkWidget* g_hub_add_space_action_btn;
extern GtkWidget* g_hub_invite_space_code_btn;
extern GtkWidget* g_servers_list;       // rows drawn by space_list.h
extern GtkWidget* g_empty_spaces_box;   // shown while the user knows no space
// Chat pane.
extern GtkWidget* g_hub_chat_title_label;
extern GtkWidget* g_hub_chat_loading_label;  // hidden at first
extern GtkWidget* g_hub_center_stack;        // page "hub-room-chat"
extern GtkWidget* g_hub_chat_page;           // the chat page's scrolled window...
extern GtkWidget* g_hub_chat_scroll;         // ...under both names
extern GtkWidget* g_hub_chat_list;
extern GtkWidget* g_hub_chat_input_box;      // its height follows the window's
extern GtkWidget* g_hub_chat_input_view;
extern GtkWidget* g_hub_chat_send_btn;
// Users pane.
extern GtkWidget* g_hub_space_users_title_label;
extern GtkWidget* g_hub_space_users_empty_label;
extern GtkWidget* g_hub_space_users_list;

/* --- Building --- */

// The whole page; called once by the application's start-up.
GtkWidget* create_hub_page();
GtkWidget* create_hub_servers_tab();

/* --- Layout --- */

// Sets the chat input area's height for a window height (see hub_page_state.h).
void update_hub_chat_input_layout_for_height(int window_height);

/* --- Texts --- */

extern const UiTextTable g_hub_page_texts;
void apply_hub_page_language();
