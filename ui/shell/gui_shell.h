// The application shell's state and page operations, for the other areas of
// the user interface (account screens, hub, settings). The core uses only the
// facade in gui_gtk.h.
#pragma once
#include <gtk/gtk.h>

#include <atomic>

#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_gtk.h"

// Null until on_activate creates them, and again once the window is gone.
extern GtkApplication* g_app;
extern GtkWidget* g_window;
extern GtkWidget* g_main_stack;
extern GtkWidget* g_login_page;
extern GtkWidget* g_register_page;
extern GtkWidget* g_hub_page;

// Last input level from the core (capture thread), read by the meter timer.
extern std::atomic<float> g_audio_level;
// The progress popup of a voice room join is up.
extern bool g_room_join_loading_active;

// The core's callbacks for the user's actions; null until registered.
extern GuiConnectCallback g_on_connect;
extern GuiJoinRoomCallback g_on_join_room;
extern GuiLeaveRoomCallback g_on_leave_room;
extern GuiLoopbackCallback g_on_loopback;
extern GuiGainCallback g_on_gain;
extern GuiVolumeCallback g_on_volume;
extern GuiNoiseReductionCallback g_on_noise_reduction;

GtkWidget* create_app_shell();
void switch_to_hub_page();
void switch_to_login_page();
void switch_to_register_page();
void load_css();
// The application icon from resources/, or the themed headset icon.
GtkWidget* create_app_icon_image(int size);

// The window title's text row, and its re-labelling (see language_ui.h).
extern const UiTextTable g_shell_texts;
void apply_shell_language();
