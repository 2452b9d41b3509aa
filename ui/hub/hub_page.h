// The hub page: a notebook with the spaces tab (spaces and rooms, chat, users)
// and the settings tab. UI thread only. Its layout rules are in hub_page_state.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

extern GtkWidget* g_hub_notebook;
extern GtkWidget* g_hub_tab_label;
extern GtkWidget* g_hub_settings_tab_label;
extern GtkWidget* g_hub_title_label;
// List box of the spaces and their rooms.
extern GtkWidget* g_servers_list;
// The chat input area, whose height follows the window's.
extern GtkWidget* g_hub_chat_input_box;

GtkWidget* create_hub_page();
// Sets the chat input area's height for a window height (see hub_page_state.h).
void update_hub_chat_input_layout_for_height(int window_height);

// The page's text rows, and their re-labelling (see language_ui.h).
extern const UiTextTable g_hub_page_texts;
void apply_hub_page_language();
