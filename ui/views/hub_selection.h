// Clicks on the hub's list of spaces and rooms: a click opens a space or
// selects a room, a double click (or Enter) on a room joins its voice.
// UI thread only.
#pragma once
#include <gtk/gtk.h>

// "row-selected" of g_servers_list (row is null when the selection was cleared).
void on_server_row_selected(GtkListBox* list, GtkListBoxRow* row, gpointer userData);
// "row-activated" of g_servers_list.
void on_server_row_activated(GtkListBox* list, GtkListBoxRow* row, gpointer userData);
// Joins the voice of a room of the working room list, with the hub's click log lines.
void run_room_text_and_voice_join(int space_index, int room_index);
