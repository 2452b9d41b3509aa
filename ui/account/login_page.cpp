// The login and registration pages (see login_page.h). For now each page is
// the application's card: icon, title and subtitle.
#include "ui/account/login_page.h"

#include "ui/i18n/localization.h"
#include "ui/shell/gui_shell.h"

GtkWidget* g_login_title_label = nullptr;
GtkWidget* g_login_subtitle_label = nullptr;

namespace {

// A centred card in an outer box that takes all the room it gets.
GtkWidget* CreatePageCard(GtkWidget** cardOut) {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_halign(outer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(outer, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(outer, TRUE);
    gtk_widget_set_vexpand(outer, TRUE);
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    gtk_widget_add_css_class(card, "login-container");
    gtk_widget_set_margin_start(card, 32);
    gtk_widget_set_margin_end(card, 32);
    gtk_widget_set_margin_top(card, 32);
    gtk_widget_set_margin_bottom(card, 32);
    gtk_box_append(GTK_BOX(outer), card);
    GtkWidget* icon = create_app_icon_image(72);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(card), icon);
    *cardOut = card;
    return outer;
}

GtkWidget* AppendTitle(GtkWidget* card, const char* text) {
    GtkWidget* title = gtk_label_new(text);
    gtk_widget_add_css_class(title, "app-title");
    gtk_widget_add_css_class(title, "login-title");
    gtk_box_append(GTK_BOX(card), title);
    return title;
}

}  // namespace

// The login form (e-mail, password, log in, register, Google) comes with the account screens.
GtkWidget* create_login_page() {
    GtkWidget* card = nullptr;
    GtkWidget* page = CreatePageCard(&card);
    g_login_title_label = AppendTitle(card, tr("login_title"));
    g_object_add_weak_pointer(G_OBJECT(g_login_title_label), reinterpret_cast<gpointer*>(&g_login_title_label));
    g_login_subtitle_label = gtk_label_new(tr("login_subtitle"));
    gtk_widget_add_css_class(g_login_subtitle_label, "subtitle");
    gtk_box_append(GTK_BOX(card), g_login_subtitle_label);
    g_object_add_weak_pointer(G_OBJECT(g_login_subtitle_label), reinterpret_cast<gpointer*>(&g_login_subtitle_label));
    return page;
}

// The registration form comes with the account screens.
GtkWidget* create_register_page() {
    GtkWidget* card = nullptr;
    GtkWidget* page = CreatePageCard(&card);
    AppendTitle(card, tr("register_title"));
    return page;
}

// The compact card for narrow windows comes with the login form.
void update_login_layout_for_width(int) {}

gboolean update_login_layout_tick(gpointer) {
    if (g_window) update_login_layout_for_width(gtk_widget_get_width(g_window));
    return G_SOURCE_CONTINUE;
}
