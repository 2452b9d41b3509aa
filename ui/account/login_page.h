// The login and registration pages of the main stack, and the compact layout
// of the login card for narrow windows.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

extern GtkWidget* g_login_title_label;
extern GtkWidget* g_login_subtitle_label;

GtkWidget* create_login_page();
GtkWidget* create_register_page();
void update_login_layout_for_width(int width);
// The 250 ms layout timer (login card width, hub chat input height); always keeps running.
gboolean update_login_layout_tick(gpointer userData);

// The pages' text rows, and their re-labelling (see language_ui.h).
extern const UiTextTable g_login_page_texts;
void apply_login_page_language();
