// The call bar: along the bottom of the hub page, under both tabs, while the
// user is in a voice call. It names the call's room and space, shows the
// connection quality, says when the call's audio did not start (with a way
// to the settings tab), and holds the mute, deafen and leave buttons. The
// pane owns its widgets; others call its functions. UI thread only; the
// rules are in ui/model/call_bar_state.h and ui/model/call_controls.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

// Built once by the hub page, hidden until a call begins.
GtkWidget* create_call_bar();
// Shows the bar as the call's state and the controls say (and the local
// user's marks under the room).
void call_bar_refresh();

/* --- The controls, as the buttons, the shortcuts and the actions use them --- */

void call_bar_toggle_mute();
void call_bar_toggle_deafen();
void call_bar_set_push_to_talk(bool held);
// Leaves the call as the core does (leave message, session closed, audio
// stopped); the presence under the room goes, the open space and its chat stay.
void leave_voice_call();

/* --- Texts --- */

extern const UiTextTable g_call_bar_texts;
void apply_call_bar_language();
