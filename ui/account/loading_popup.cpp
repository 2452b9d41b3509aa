// The modal progress popup (see loading_popup.h). UI thread only.
#include "ui/account/loading_popup.h"

#include "ui/i18n/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"

// One pointer is both the popup and the record that it is showing. Showing builds the window,
// presents it and runs the main loop until nothing is pending; hiding empties the pointer and
// destroys the window. Shows are not counted, so one hide closes the popup however many shows came
// before it.
GtkWidget* g_loading_popup = nullptr;

void show_loading_popup(const char* text) {
    UI_ASSERT_UI_THREAD();
    if (g_loading_popup || !g_window) return;
    ui_keep_widget(&g_loading_popup, gtk_window_new());
    gtk_window_set_transient_for(GTK_WINDOW(g_loading_popup), GTK_WINDOW(g_window));
    gtk_window_set_modal(GTK_WINDOW(g_loading_popup), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(g_loading_popup), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(g_loading_popup), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(g_loading_popup), 320, 120);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    ui_set_margin_all(box, 20);
    gtk_widget_add_css_class(box, "login-container");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_append(GTK_BOX(box), spinner);
    // The pointer is tested first, so text[0] is not read through null.
    GtkWidget* label = gtk_label_new((text && text[0]) ? text : tr("msg_loading_channel"));
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), label);
    gtk_window_set_child(GTK_WINDOW(g_loading_popup), box);

    // The loop below dispatches whatever is ready, not just drawing, so other handlers can run
    // before this function returns.
    gtk_window_present(GTK_WINDOW(g_loading_popup));
    // The caller blocks next: let the popup reach the screen first.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void hide_loading_popup() {
    UI_ASSERT_UI_THREAD();
    if (!g_loading_popup) return;
    GtkWidget* popup = g_loading_popup;
    ui_keep_widget(&g_loading_popup, nullptr);  // gone now, even if someone still holds a reference
    gtk_window_destroy(GTK_WINDOW(popup));
}
