// The login and registration pages (see login_page.h). For now each page is
// the application's card: icon, title and subtitle. UI thread only.
#include "ui/account/login_page.h"

#include "ui/hub/hub_page.h"
#include "ui/i18n/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

GtkWidget* g_login_title_label = nullptr;
GtkWidget* g_login_subtitle_label = nullptr;

/* --- Building --- */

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
    ui_set_margin_all(card, 32);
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
    UI_ASSERT_UI_THREAD();
    GtkWidget* card = nullptr;
    GtkWidget* page = CreatePageCard(&card);
    ui_keep_widget(&g_login_title_label, AppendTitle(card, tr("login_title")));
    ui_keep_widget(&g_login_subtitle_label, gtk_label_new(tr("login_subtitle")));
    gtk_widget_add_css_class(g_login_subtitle_label, "subtitle");
    gtk_box_append(GTK_BOX(card), g_login_subtitle_label);
    return page;
}

// The registration form comes with the account screens.
GtkWidget* create_register_page() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* card = nullptr;
    GtkWidget* page = CreatePageCard(&card);
    AppendTitle(card, tr("register_title"));
    return page;
}

/* --- Layout --- */

// The compact card for narrow windows comes with the login form.
void update_login_layout_for_width(int) {}

// Polls the window's size instead of waiting for a resize signal. Before the window is laid out
// its width is 0, which counts as wide and leaves a newly built card as it is.
gboolean update_login_layout_tick(gpointer) {
    if (g_window) {
        update_login_layout_for_width(gtk_widget_get_width(g_window));
        update_hub_chat_input_layout_for_height(gtk_widget_get_height(g_window));
    }
    // Returned without a window too, so the timer survives until there is one. Any other value
    // would remove the source for good.
    return G_SOURCE_CONTINUE;
}

/* --- Texts --- */

namespace {

const UiTextRow kLoginPageTexts[] = {
    {&g_login_title_label, "login_title", UI_TEXT_LABEL},
    {&g_login_subtitle_label, "login_subtitle", UI_TEXT_LABEL},
};

}  // namespace

// The rows are private to this file; this is how other code reaches them. The extern declaration
// in the header is what gives this const object external linkage.
const UiTextTable g_login_page_texts = UI_TEXT_TABLE(kLoginPageTexts);

// One table serves both pages, so they are re-labelled together whichever is showing.
void apply_login_page_language() { ui_apply_text_table(g_login_page_texts); }
