// The hub page (see hub_page.h): the notebook with the spaces tab and the
// settings tab. UI thread only; the references clear themselves when their
// widgets are destroyed with the window.
#include "ui/hub/hub_page.h"

#include "ui/hub/hub_page_state.h"
#include "ui/i18n/localization.h"
#include "ui/shell/settings_tab.h"

/* --- Widgets --- */

GtkWidget* g_hub_notebook = nullptr;
GtkWidget* g_hub_tab_label = nullptr;
GtkWidget* g_hub_settings_tab_label = nullptr;
GtkWidget* g_hub_title_label = nullptr;
GtkWidget* g_servers_list = nullptr;
GtkWidget* g_hub_chat_input_box = nullptr;

/* --- Building --- */

namespace {

// The header, the chat and users panes and the space list's rows come with the hub layout.
GtkWidget* CreateHubServersTab() {
    GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    ui_set_margin_all(tab, 24);
    ui_keep_widget(&g_hub_title_label, gtk_label_new(tr("hub_title")));
    gtk_widget_add_css_class(g_hub_title_label, "settings-title");
    gtk_widget_set_halign(g_hub_title_label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(tab), g_hub_title_label);

    ui_keep_widget(&g_servers_list, gtk_list_box_new());
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(g_servers_list), GTK_SELECTION_SINGLE);
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(g_servers_list), FALSE);
    gtk_widget_add_css_class(g_servers_list, "peer-list");
    gtk_widget_set_focusable(g_servers_list, TRUE);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), g_servers_list);
    gtk_box_append(GTK_BOX(tab), scroller);
    return tab;
}

}  // namespace

GtkWidget* create_hub_page() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    ui_keep_widget(&g_hub_notebook, gtk_notebook_new());
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(g_hub_notebook), GTK_POS_TOP);
    gtk_widget_set_hexpand(g_hub_notebook, TRUE);
    gtk_widget_set_vexpand(g_hub_notebook, TRUE);
    ui_keep_widget(&g_hub_tab_label, gtk_label_new(tr("tab_spaces")));
    gtk_notebook_append_page(GTK_NOTEBOOK(g_hub_notebook), CreateHubServersTab(), g_hub_tab_label);
    ui_keep_widget(&g_hub_settings_tab_label, gtk_label_new(tr("tab_settings")));
    gtk_notebook_append_page(GTK_NOTEBOOK(g_hub_notebook), create_settings_tab(), g_hub_settings_tab_label);
    gtk_box_append(GTK_BOX(page), g_hub_notebook);
    return page;
}

/* --- Layout --- */

void update_hub_chat_input_layout_for_height(int window_height) {
    if (!g_hub_chat_input_box) return;
    // Sets a minimum height and leaves the width to the layout; the box can still become taller
    // when its content needs it.
    gtk_widget_set_size_request(g_hub_chat_input_box, -1, hub_chat_input_height_for_window_height(window_height));
}

/* --- Texts --- */

namespace {

const UiTextRow kHubPageTexts[] = {
    {&g_hub_tab_label, "tab_spaces", UI_TEXT_LABEL},
    {&g_hub_settings_tab_label, "tab_settings", UI_TEXT_LABEL},
    {&g_hub_title_label, "hub_title", UI_TEXT_LABEL},
};

}  // namespace

const UiTextTable g_hub_page_texts = UI_TEXT_TABLE(kHubPageTexts);

void apply_hub_page_language() { ui_apply_text_table(g_hub_page_texts); }
