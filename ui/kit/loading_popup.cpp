// The modal progress popups (see loading_popup.h). UI thread only.
#include "ui/kit/loading_popup.h"

#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"

GtkWidget* g_loading_popup = nullptr;

/* --- The popups' common form --- */

void show_progress_popup(GtkWidget** slot, const char* text) {
    UI_ASSERT_UI_THREAD();
    if (*slot || !g_window) return;
    GtkWidget* popup = ui_keep_widget(slot, gtk_window_new());
    gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(g_window));
    gtk_window_set_modal(GTK_WINDOW(popup), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(popup), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(popup), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(popup), 320, 120);
    // Closing the main window takes a popup that is still up with it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(popup), TRUE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    ui_set_margin_all(box, 20);
    gtk_widget_add_css_class(box, "login-container");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_append(GTK_BOX(box), spinner);
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), label);
    gtk_window_set_child(GTK_WINDOW(popup), box);

    // Nobody blocks after it any more: the main loop draws it (and turns its
    // spinner) while the request it covers is under way.
    gtk_window_present(GTK_WINDOW(popup));
}

void hide_progress_popup(GtkWidget** slot) {
    UI_ASSERT_UI_THREAD();
    if (!*slot) return;
    GtkWidget* popup = *slot;
    ui_keep_widget(slot, nullptr);  // gone now, even if someone still holds a reference
    gtk_window_destroy(GTK_WINDOW(popup));
}

/* --- Loading popup --- */

void show_loading_popup(const char* text) {
    show_progress_popup(&g_loading_popup, (text && text[0]) ? text : tr("msg_loading_channel"));
}

void hide_loading_popup() { hide_progress_popup(&g_loading_popup); }
