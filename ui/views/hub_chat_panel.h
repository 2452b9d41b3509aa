// The hub's chat panel (the centre pane): the rows of the chat shown, the
// input with its send button, the older pages when the list is scrolled to
// the top, and the screen-share button of the users pane. The widgets are
// built by the hub page (hub_page.h); the records, paging and share state
// are in hub_chat_state.h, which every change goes through first. UI thread
// only.
#pragma once
#include <gtk/gtk.h>

#include <cstddef>

#include "ui/kit/ui_kit.h"

/* --- Wiring --- */

// Called once the hub page is built: the chat connection learns the selected
// space and hands its events to this panel, and the panel starts as an empty
// hub's (no chat shown, the notice "No messages yet.").
void connect_hub_chat_panel();

/* --- Rows --- */

// Removes every row of g_hub_chat_list.
void clear_hub_chat_list();
// A live row at the end: sender (the time now beside a real sender; "-"
// marks a notice) over the text.
void append_hub_chat_message_row(const char* sender, const char* text);
// A live row at the end with the message's createdAt as its time.
void append_hub_chat_message_row_with_timestamp(const char* sender, const char* text, const char* created_at);
// A history row, on top of the list when prepend, else at the end.
void append_hub_chat_message_row_internal(const char* sender, const char* text, const char* created_at,
                                          bool prepend);

/* --- Building --- */

// The input under the list: a text view of about five lines that scrolls
// beyond them, its placeholder and the limit counter, and Send.
GtkWidget* build_hub_chat_input();
// The "new messages" marker between the list and the input, hidden while
// nothing arrived below the view; a click scrolls to the newest message.
GtkWidget* build_hub_chat_new_messages_marker();

/* --- Input and sending --- */

// The input area's height for the window (hub_page_state.h), as the input's
// least height; it never takes more than its five lines before it scrolls.
void set_hub_chat_input_height(int height);

// The whole text of the input (at most size - 1 bytes); empty without an input.
void get_hub_chat_input_text(char* out, size_t size);
void clear_hub_chat_input_text();
// "clicked" of the send button: sends the input in the chat shown without
// blocking (Send waits meanwhile); a failure, an empty text or one over the
// service's limit is shown in a dialog and the input keeps its text.
void on_hub_chat_send_clicked(GtkButton* button, gpointer userData);
// "key-pressed" of the input: Enter and keypad Enter send unless Shift is
// held (Shift+Enter is a line break).
gboolean on_hub_chat_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer userData);

/* --- History --- */

// Opens the chat of the space at index of g_hub_servers in the panel (title,
// newest history page) unless its newest page is already on screen; an
// index outside the spaces shows the empty chat. Called when a space row is
// clicked.
void show_hub_space_info_view_for_index(int index);
// The space's chat is shown and holds its newest page.
bool hub_space_chat_is_active_for_space_index(int index);
// Makes the space's chat the one shown and requests its newest page (the
// waits for the connection run on the main loop); when the request cannot
// go out, the list says why. False for an invalid index.
bool load_space_chat_by_index(int index);
// Forgets the paging of the chat on screen and hides the loading notice.
void clear_hub_chat_pagination_state();
// Shows or hides "Recovering previous messages...".
void set_hub_chat_loading_indicator(bool visible);
// "value-changed" of the chat page's vertical adjustment: at 8 px from the
// top or less, the older page is requested.
void on_hub_chat_scroll_changed(GtkAdjustment* adjustment, gpointer userData);

/* --- Screen share --- */

// Shows the chat page of the centre stack and the input.
void show_hub_room_chat_view();
// Nobody shares any more as far as the hub knows (nothing is sent; the users
// pane is redrawn when that changed its share button); the chat page is shown.
void clear_hub_stream_state_for_space_change();
// "clicked" of a share button of the users pane (target in "stream-user-id"):
// the local user's starts or stops sharing; the users pane is then rebuilt.
void on_hub_space_user_stream_action_clicked(GtkButton* button, gpointer userData);

/* --- Texts --- */

// The chat title (default while no chat is open), the loading notice, the
// input's tooltip, the send button and the notice "No messages yet.".
extern const UiTextTable g_hub_chat_panel_texts;
void apply_hub_chat_panel_language();
