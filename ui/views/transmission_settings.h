// The settings tab's voice transmission section: continuous, voice activity
// or push-to-talk, the push-to-talk key, and whether the desktop lets that
// key work while another window has the focus. The section owns its
// widgets; the settings tab places it. UI thread only; the rules are in
// ui/model/call_controls.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

// Builds the section into the settings tab's content box.
void append_transmission_section(GtkWidget* content);
// The mode and key as the controls hold them (after the settings are read,
// and after each sign-in, when a mode never chosen follows the service).
void refresh_transmission_section();
// The note on the global shortcut follows what the desktop offers.
void refresh_transmission_shortcut_note();

extern const UiTextTable g_transmission_settings_texts;
void apply_transmission_settings_language();
