// The per-person volume menu: a right-click on a person's row under the voice
// room opens a small popover with the listener's volume for that person
// (0-200 %) and "mute for me". Only in a call whose service forwards each
// talker (Opus): one mixed stream has no person to turn down. Remembered per
// user id in the settings file and applied to every call. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "core/peer.h"

// Marks a list row as the row of the person shown as name.
void person_volume_mark_row(GtkWidget* row, const char* name);
// Opens the menu when row is a person's (not the local user's) in a call
// that forwards each talker; at x, y of the spaces list. False otherwise
// (the row's other menu applies then).
bool person_volume_menu_open_for_row(GtkWidget* row, double x, double y);
// The remembered volumes of the people in the call, into the call.
void person_volumes_apply_to_call(const Peer* peers, int count);

// Tests: the open menu's scale and mute switch (null when none is open).
GtkWidget* person_volume_menu_scale_for_test();
GtkWidget* person_volume_menu_mute_for_test();
