// The window the hub benchmarks measure in: the hub page in a styled
// 1280 x 800 window, drawn once.
#pragma once
#include <gtk/gtk.h>

#include <cstdio>

#include "ui/hub/hub_page.h"
#include "ui/shell/gui_shell.h"

// Null (with a message) without a display.
inline GtkWidget* OpenHubBenchWindow(const char* bench) {
    if (!gtk_init_check()) {
        fprintf(stderr, "%s needs a display (run it with run_with_display.sh)\n", bench);
        return nullptr;
    }
    load_css();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_child(GTK_WINDOW(window), create_hub_page());
    gtk_window_present(GTK_WINDOW(window));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    return window;
}
