// The modal progress popup shown around blocking operations on the UI thread.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_loading_popup;

// Shows the popup with text (null or empty: the channel loading text) and
// lets the main loop draw it. Keeps an already visible popup and its text.
void show_loading_popup(const char* text);
void hide_loading_popup();
