// The login and registration pages of the main stack, and the compact layout
// of the login card for narrow windows.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_login_title_label;
extern GtkWidget* g_login_subtitle_label;

GtkWidget* create_login_page();
GtkWidget* create_register_page();
void update_login_layout_for_width(int width);
// The 250 ms layout timer; always keeps running.
gboolean update_login_layout_tick(gpointer userData);
