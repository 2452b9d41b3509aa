// The hub's settings tab: devices, volumes, the input level meter and the
// local speaking detection, the microphone test, noise reduction, language
// and logout. Built once by the hub page; the widgets live until the window
// goes. UI thread only; the rules are in settings_tab_state.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Widgets --- */

extern GtkWidget* g_input_device_combo;   // GtkDropDown; item position = device index
extern GtkWidget* g_output_device_combo;
extern GtkWidget* g_input_volume_scale;   // 0..200, 100 at start
extern GtkWidget* g_output_volume_scale;
extern GtkWidget* g_audio_meter;          // GtkLevelBar, 0.0..1.0
extern GtkWidget* g_test_audio_btn;
extern GtkWidget* g_noise_reduction_switch;
extern GtkWidget* g_notifications_switch;  // desktop notifications of chat messages
extern GtkWidget* g_notifications_switch;  // desktop notifications of chat messages
extern GtkWidget* g_language_combo;       // "Español", "English"
extern GtkWidget* g_logout_btn;
extern GtkWidget* g_devices_title_label;
extern GtkWidget* g_input_device_label;
extern GtkWidget* g_output_device_label;
extern GtkWidget* g_volume_title_label;
extern GtkWidget* g_input_volume_label;
extern GtkWidget* g_output_volume_label;
extern GtkWidget* g_meter_label;
extern GtkWidget* g_test_title_label;
extern GtkWidget* g_test_desc_label;
extern GtkWidget* g_processing_title_label;
extern GtkWidget* g_noise_label;
extern GtkWidget* g_noise_desc_label;
extern GtkWidget* g_language_title_label;
extern GtkWidget* g_language_desc_label;
extern GtkWidget* g_account_title_label;
extern GtkWidget* g_account_desc_label;

/* --- Building --- */

GtkWidget* create_settings_tab();
// Fills both device drop-downs and makes the system's defaults the engine's
// devices; the drop-downs' handlers are not run by it.
void refresh_audio_device_dropdowns();

/* --- Handlers --- */

void on_input_device_selected(GObject* dropDown, GParamSpec* property, gpointer userData);
void on_output_device_selected(GObject* dropDown, GParamSpec* property, gpointer userData);
void on_input_volume_changed(GtkRange* scale, gpointer userData);
void on_output_volume_changed(GtkRange* scale, gpointer userData);
void on_test_audio_clicked(GtkButton* button, gpointer userData);
// "state-set": prints the new state, passes it to the core, and lets the switch take it.
gboolean on_noise_reduction_toggled(GtkSwitch* toggle, gboolean state, gpointer userData);
// The 50 ms timer: level meter and speaking detection. Always keeps running.
gboolean update_audio_meter(gpointer userData);

// Sign-out: the microphone test ends (the core stops its copy), the local
// user no longer speaks, the meter falls to 0.
void reset_settings_tab_for_sign_out();

/* --- Texts --- */

// The tab's text rows, and their re-labelling (see language_ui.h).
extern const UiTextTable g_settings_tab_texts;
void apply_settings_tab_language();
