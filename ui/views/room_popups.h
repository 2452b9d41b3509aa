// The space list's context menu (for the space's administrator only) and
// the room creation and deletion popups. A menu entry addresses the room its
// row shows: room r of space s's own room cache, whichever space's rooms the
// working list holds. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Context menu --- */

// "pressed" of the list's secondary-button gesture: the menu of the row under the pointer.
void on_servers_list_secondary_pressed(GtkGestureClick* gesture, int pressCount, double x, double y,
                                       gpointer userData);
// The menu of one row, pointing at (x, y) of the list: "Create room" on a
// space or person row, "Delete room" on a room row other than the general room.
void on_hub_row_secondary_pressed(GtkGestureClick* gesture, int pressCount, double x, double y, GtkWidget* row);
// The menu entries hold "space-index" (and "room-index") as index + 1.
void on_context_create_room_menu_clicked(GtkButton* button, gpointer userData);
void on_context_delete_room_menu_clicked(GtkButton* button, gpointer userData);

/* --- Popups --- */

// The confirm button holds "space-index", "popup-window" and "popup-entry".
void show_space_create_room_popup(int space_index);
void on_create_room_popup_confirm(GtkButton* button, gpointer userData);
// The confirm button also holds "room-index", and the ids the popup was
// opened for, so a list changed meanwhile ends the handler silently.
void show_room_delete_popup(int space_index, int room_index);
void on_delete_room_popup_confirm(GtkButton* button, gpointer userData);

/* --- Texts --- */

extern const UiTextTable g_room_popups_texts;
void apply_room_popups_language();
