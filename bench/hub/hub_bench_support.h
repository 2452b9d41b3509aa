// What the hub benchmarks measure in: the hub page in a styled 1280 x 800
// window, drawn once, and a hub model of 32 spaces.
#pragma once
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/shell/gui_shell.h"

// 32 spaces (every eighth a pending invitation), the first three opened with
// 10 cached rooms each ("room-<space>-<room>"); space 1 selected.
inline void FillBenchSpaces() {
    reset_hub_space_list();
    for (int s = 0; s < kHubMaxSpaces; ++s) {
        HubServer& space = g_hub_servers[g_hub_server_count++];
        space = HubServer{};
        Text_Format(space.space_id, sizeof(space.space_id), "spc-%02d", s);
        Text_Format(space.name, sizeof(space.name), "Space number %d", s);
        Text_Copy(space.known_by, sizeof(space.known_by), s % 8 == 7 ? "invited" : "member");
        if (s % 8 == 7) Text_Copy(space.invitation_status, sizeof(space.invitation_status), "pending");
        if (s >= 3) continue;
        for (int r = 0; r < 10; ++r) {
            HubRoom& room = space.rooms[space.room_count++];
            Text_Format(room.room_id, sizeof(room.room_id), "room-%d-%d", s, r);
            Text_Format(room.name, sizeof(room.name), r == 0 ? "General" : "Room %d", r);
        }
        space.rooms_cached = space.rooms_expanded = true;
    }
    g_selected_server_index = 1;
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), "spc-01");
}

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
