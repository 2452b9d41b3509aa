// The hub's chat panel (the centre pane) and the screen-share signalling of
// the users pane. The widgets are built by the hub page (hub_page.h). UI
// thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Rows --- */

// Removes every row of g_hub_chat_list.
void clear_hub_chat_list();
// A live row: sender (the time now beside a real sender; "-" marks a
// notice) over the text.
void append_hub_chat_message_row(const char* sender, const char* text);

/* --- History --- */

// Opens the chat of the space at index of g_hub_servers in the panel (title,
// first history page); called when a space row is clicked.
void show_hub_space_info_view_for_index(int index);
// Forgets the paging of the chat on screen and hides the loading notice.
void clear_hub_chat_pagination_state();

/* --- Handlers --- */

gboolean on_hub_chat_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer userData);
void on_hub_chat_send_clicked(GtkButton* button, gpointer userData);
// "value-changed" of the chat page's vertical adjustment: older pages at the top.
void on_hub_chat_scroll_changed(GtkAdjustment* adjustment, gpointer userData);

/* --- Screen share --- */

void show_hub_room_chat_view();
void clear_hub_stream_state_for_space_change();
void on_hub_space_user_stream_action_clicked(GtkButton* button, gpointer userData);

/* --- Texts --- */

// The chat title (default while no chat is open), the loading notice, the
// input's tooltip and the send button.
extern const UiTextTable g_hub_chat_panel_texts;
void apply_hub_chat_panel_language();
