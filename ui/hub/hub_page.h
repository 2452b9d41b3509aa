// The hub page: a notebook with the spaces tab (spaces and rooms, chat, users)
// and the settings tab.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_hub_notebook;
extern GtkWidget* g_hub_tab_label;
extern GtkWidget* g_hub_settings_tab_label;
extern GtkWidget* g_hub_title_label;
// List box of the spaces and their rooms.
extern GtkWidget* g_servers_list;

GtkWidget* create_hub_page();
