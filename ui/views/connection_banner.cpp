// The hub's connection banner (see connection_banner.h). UI thread only.
#include "ui/views/connection_banner.h"

#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"

namespace {

/* --- Widgets --- */

GtkWidget* g_connection_banner = nullptr;
GtkWidget* g_connection_banner_label = nullptr;
// The pending timeout that ends the "back again" text, 0 when there is none.
guint g_back_source = 0;

/* --- Drawing --- */

void show_state() {
    if (!g_connection_banner) return;
    // A null key means there is nothing to tell, and the banner is hidden.
    const char* key = connection_banner_text_key();
    gtk_label_set_text(GTK_LABEL(g_connection_banner_label), key ? tr(key) : "");
    gtk_widget_set_visible(g_connection_banner, key != nullptr);
    bool back = connection_banner_shows() == CONNECTION_BANNER_RECONNECTED;
    // The two looks exclude each other, so each branch removes the other's class before adding its
    // own. A hidden banner also takes the "lost" look.
    if (back) {
        gtk_widget_remove_css_class(g_connection_banner, "connection-banner-lost");
        gtk_widget_add_css_class(g_connection_banner, "connection-banner-back");
    } else {
        gtk_widget_remove_css_class(g_connection_banner, "connection-banner-back");
        gtk_widget_add_css_class(g_connection_banner, "connection-banner-lost");
    }
}

void stop_back_timer() {
    if (g_back_source) g_source_remove(g_back_source);
    g_back_source = 0;
}

gboolean back_shown_tick(gpointer) {
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
    // stop_back_timer would later remove an id that no longer exists.
    g_back_source = 0;
    if (connection_banner_back_shown()) show_state();
    return G_SOURCE_REMOVE;
}

}  // namespace

/* --- Building --- */

GtkWidget* build_connection_banner() {
    UI_ASSERT_UI_THREAD();
    // A rebuilt banner starts hidden: neither a timer nor a lost link of an earlier one carries
    // over.
    stop_back_timer();
    connection_banner_reset();
    ui_keep_widget(&g_connection_banner, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_add_css_class(g_connection_banner, "connection-banner");
    ui_set_margins(g_connection_banner, 24, 24, 8, 0);
    ui_keep_widget(&g_connection_banner_label, gtk_label_new(""));
    gtk_widget_set_hexpand(g_connection_banner_label, TRUE);
    gtk_box_append(GTK_BOX(g_connection_banner), g_connection_banner_label);
    show_state();
    return g_connection_banner;
}

/* --- Changes --- */

void connection_banner_link_changed(ConnectionLink link, bool connected) {
    UI_ASSERT_UI_THREAD();
    // A report that changes nothing leaves the text and the running timer alone.
    if (!connection_banner_note_link(link, connected)) return;
    // If a link drops again while "back again" still shows, the old timeout must not fire into the
    // new state. Only the reconnected state starts another.
    stop_back_timer();
    if (connection_banner_shows() == CONNECTION_BANNER_RECONNECTED)
        g_back_source = g_timeout_add(kConnectionBannerBackShownMs, back_shown_tick, nullptr);
    show_state();
}

void connection_banner_clear() {
    stop_back_timer();
    connection_banner_reset();
    show_state();
}

/* --- Texts --- */

void apply_connection_banner_language() { show_state(); }

// Reads the state and not the label, so it answers even when no banner is built.
const char* connection_banner_text_for_test() {
    const char* key = connection_banner_text_key();
    return key ? tr(key) : "";
}
