// The hub's settings tab (see settings_tab.h).
#include "ui/shell/settings_tab.h"

// The device, volume, test, language and account sections come with the settings tab.
GtkWidget* create_settings_tab() {
    GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_hexpand(tab, TRUE);
    gtk_widget_set_vexpand(tab, TRUE);
    return tab;
}

// The level meter and the speaking detection fill this tick in.
gboolean update_audio_meter(gpointer) { return G_SOURCE_CONTINUE; }
