// The space creation popup and the focus-restore helpers (see space_create_popup.h).
#include "ui/hub/space_create_popup.h"

#include "ui/hub/hub_page.h"
#include "ui/shell/gui_shell.h"

namespace {

void RestoreMainWindowFocus() {
    if (!g_window) return;
    gtk_window_present(GTK_WINDOW(g_window));
    if (g_servers_list) gtk_widget_grab_focus(g_servers_list);
}

}  // namespace

// The space options and the creation popup come with the hub popups.
void on_hub_plus_clicked(GtkButton*, gpointer) {}

gboolean restore_main_window_focus_idle(gpointer) {
    RestoreMainWindowFocus();
    return G_SOURCE_REMOVE;
}

// Window managers may hand the focus to the closing dialog's parent late, so
// the window is brought forward a few more times.
gboolean restore_main_window_focus_retry(gpointer count) {
    RestoreMainWindowFocus();
    const int remaining = GPOINTER_TO_INT(count);
    // Each timeout fires once and the next one carries the reduced count, so no counter is kept
    // outside. At 1 the chain ends.
    if (remaining >= 2) g_timeout_add(120, restore_main_window_focus_retry, GINT_TO_POINTER(remaining - 1));
    return G_SOURCE_REMOVE;
}
