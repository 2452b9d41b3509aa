// The space list's context menu and the room creation and deletion popups,
// for the space's administrator. UI thread only.
#pragma once
#include <gtk/gtk.h>

// "pressed" of the list's secondary-button gesture: the menu of the row under the pointer.
void on_servers_list_secondary_pressed(GtkGestureClick* gesture, int pressCount, double x, double y,
                                       gpointer userData);
