// The hub's settings tab (see settings_tab.h). UI thread only.
#include "ui/shell/settings_tab.h"

/* --- Building --- */

// The device, volume, test, language and account sections come with the settings tab.
GtkWidget* create_settings_tab() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_hexpand(tab, TRUE);
    gtk_widget_set_vexpand(tab, TRUE);
    return tab;
}

// The level meter and the speaking detection fill this tick in.
gboolean update_audio_meter(gpointer) { return G_SOURCE_CONTINUE; }

/* --- Texts --- */

// The sections' rows join this table as they are built.
const UiTextTable g_settings_tab_texts = {nullptr, 0};

void apply_settings_tab_language() { ui_apply_text_table(g_settings_tab_texts); }
