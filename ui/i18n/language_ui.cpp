// Language switching for the window (see language_ui.h).
#include "ui/i18n/language_ui.h"

#include "backend/local_files.h"
#include "ui/account/login_page.h"
#include "ui/hub/hub_page.h"
#include "ui/i18n/localization.h"
#include "ui/shell/gui_shell.h"

namespace {

void SetLabel(GtkWidget* label, const char* key) {
    if (label) gtk_label_set_text(GTK_LABEL(label), tr(key));
}

}  // namespace

// Widgets join this list as their screens are built.
void apply_language_to_ui() {
    if (g_window) gtk_window_set_title(GTK_WINDOW(g_window), tr("app_window_title"));
    SetLabel(g_login_title_label, "login_title");
    SetLabel(g_login_subtitle_label, "login_subtitle");
    SetLabel(g_hub_tab_label, "tab_spaces");
    SetLabel(g_hub_settings_tab_label, "tab_settings");
    SetLabel(g_hub_title_label, "hub_title");
}

void on_language_selected(GObject* dropDown, GParamSpec*, gpointer) {
    const int language = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)) == 1 ? 1 : 0;
    if (language == g_language) return;
    g_language = language;
    save_local_settings();
    apply_language_to_ui();
}
