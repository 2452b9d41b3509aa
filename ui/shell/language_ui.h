// The window's side of the language choice: re-labelling every screen that
// exists, and the settings tab's language drop-down. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

// Runs each area's apply function, in the order of the areas below.
void apply_language_to_ui();
// "notify::selected" of the language drop-down: 0 "Español", 1 "English".
void on_language_selected(GObject* dropDown, GParamSpec* property, gpointer userData);

// One area of the window: its text rows (null when its texts are all built
// from state) and the function that re-labels it. A new screen adds its row
// to the list in language_ui.cpp.
struct UiLanguageArea {
    const char* name;
    const UiTextTable* texts;
    void (*apply)();
};

int ui_language_area_count();
const UiLanguageArea* ui_language_area(int index);
