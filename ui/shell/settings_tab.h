// The hub's settings tab: devices, volumes, the input level meter and the
// local speaking detection, the microphone test, language and logout.
#pragma once
#include <gtk/gtk.h>

GtkWidget* create_settings_tab();
// The 50 ms timer: level meter and speaking detection. Always keeps running.
gboolean update_audio_meter(gpointer userData);
