// The modal progress popups shown around slow work: the loading popup of
// blocking operations on the UI thread, and the builder it shares with the
// Google sign-in's waiting popup. UI thread only.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_loading_popup;

// Shows the popup with text (null or empty: the channel loading text) and
// lets the main loop draw it. Keeps an already visible popup and its text.
void show_loading_popup(const char* text);
void hide_loading_popup();

/* --- The popups' common form --- */

// A small undecorated modal window over the main window with a spinner and
// text, kept in *slot, presented and drawn before this returns (the caller
// may block next). Nothing happens while *slot holds a popup or without a
// main window.
void show_progress_popup(GtkWidget** slot, const char* text);
// Destroys the popup in *slot, if any, and empties the slot.
void hide_progress_popup(GtkWidget** slot);
