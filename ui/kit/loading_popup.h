// The modal progress popups shown while the window waits for the service:
// the loading popup of a space switch, a first load, a voice join and a new
// space, and the builder it shares with the Google sign-in's waiting popup.
// UI thread only.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_loading_popup;

// Shows the popup with text (null or empty: the channel loading text); the
// main loop draws it. Keeps an already visible popup and its text.
void show_loading_popup(const char* text);
void hide_loading_popup();

/* --- The popups' common form --- */

// A small undecorated modal window over the main window with a spinner and
// text, kept in *slot and presented. Nothing happens while *slot holds a
// popup or without a main window.
void show_progress_popup(GtkWidget** slot, const char* text);
// Destroys the popup in *slot, if any, and empties the slot.
void hide_progress_popup(GtkWidget** slot);
