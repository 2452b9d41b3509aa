// The popup that creates a space, and the helpers that give the focus back to
// the main window after a popup or a message dialog closes.
#pragma once
#include <gtk/gtk.h>

// Presents the main window and focuses the space list; runs once.
gboolean restore_main_window_focus_idle(gpointer userData);
// Does the same, then again every 120 ms while its count (GINT_TO_POINTER) is 2 or more.
gboolean restore_main_window_focus_retry(gpointer count);
