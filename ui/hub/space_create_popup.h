// The popup that creates a space, and the helpers that give the focus back to
// the main window after a popup or a message dialog closes. UI thread only.
#pragma once
#include <gtk/gtk.h>

// "clicked" of g_hub_add_space_action_btn: the options to join or create a space.
void on_hub_plus_clicked(GtkButton* button, gpointer userData);

// Presents the main window and focuses the space list; runs once.
gboolean restore_main_window_focus_idle(gpointer userData);
// Does the same, then again every 120 ms while its count (GINT_TO_POINTER) is 2 or more.
gboolean restore_main_window_focus_retry(gpointer count);
