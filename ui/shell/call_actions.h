// The call controls as the application's actions: app.toggle-mute,
// app.toggle-deafen, app.leave-call, app.push-to-talk-press and
// app.push-to-talk-release. Being GApplication actions they can be run over
// D-Bus by the desktop's own shortcut settings ("gapplication action
// com.tolvane.pro toggle-mute") and by "velto --action NAME" from a second
// process; in the window Ctrl+Shift+M and Ctrl+Shift+D mute and deafen and
// the push-to-talk key talks while it is held. UI thread only.
#pragma once
#include <gtk/gtk.h>

// Adds the actions and the --action option before the application runs.
void install_call_actions(GtkApplication* app);
// The window's shortcuts: the two accelerators and the push-to-talk key.
void install_call_shortcuts(GtkApplication* app, GtkWidget* window);
