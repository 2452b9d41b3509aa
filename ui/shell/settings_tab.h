// The hub's settings tab: devices, volumes, the input level meter and the
// local speaking detection, the microphone test, language and logout.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

GtkWidget* create_settings_tab();
// The 50 ms timer: level meter and speaking detection. Always keeps running.
gboolean update_audio_meter(gpointer userData);

// The tab's text rows, and their re-labelling (see language_ui.h).
extern const UiTextTable g_settings_tab_texts;
void apply_settings_tab_language();
