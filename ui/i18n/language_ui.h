// The window's side of the language choice: re-labelling the widgets that
// exist, and the settings tab's language drop-down.
#pragma once
#include <gtk/gtk.h>

void apply_language_to_ui();
// "notify::selected" of the language drop-down: 0 "Español", 1 "English".
void on_language_selected(GObject* dropDown, GParamSpec* property, gpointer userData);
