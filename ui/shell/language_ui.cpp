// Language switching for the window (see language_ui.h).
#include "ui/shell/language_ui.h"

#include "backend/local_files.h"
#include "ui/views/login_page.h"
#include "ui/views/server_field.h"
#include "ui/views/session_lifecycle.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/shell/hub_page.h"
#include "ui/views/room_popups.h"
#include "ui/views/space_create_popup.h"
#include "ui/views/space_invite_popups.h"
#include "ui/views/space_users.h"
#include "ui/views/connection_banner.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/views/call_bar.h"
#include "ui/views/transmission_settings.h"

namespace {

// The order of the window: title, account pages, hub, its popups, settings,
// the user card's editor, and last the users pane, whose rows carry translated suffixes.
const UiLanguageArea kAreas[] = {
    {"shell", &g_shell_texts, apply_shell_language},
    {"login pages", &g_login_page_texts, apply_login_page_language},
    {"server field", &g_server_field_texts, apply_server_field_language},
    {"hub page", &g_hub_page_texts, apply_hub_page_language},
    {"chat panel", &g_hub_chat_panel_texts, apply_hub_chat_panel_language},
    {"connection banner", nullptr, apply_connection_banner_language},
    {"space popups", &g_space_create_popup_texts, apply_space_create_popup_language},
    {"invitation popups", &g_space_invite_popups_texts, apply_space_invite_popups_language},
    {"room popups", &g_room_popups_texts, apply_room_popups_language},
    {"settings tab", &g_settings_tab_texts, apply_settings_tab_language},
    {"transmission settings", &g_transmission_settings_texts, apply_transmission_settings_language},
    {"call bar", &g_call_bar_texts, apply_call_bar_language},
    {"session", nullptr, apply_session_lifecycle_language},
    {"space users", nullptr, refresh_hub_space_users_list},
};

// The count follows the list by itself: with the 14 rows above, the valid indices are 0 to 13.
constexpr int kAreaCount = sizeof(kAreas) / sizeof(kAreas[0]);

}  // namespace

// The language is not passed in, so g_language must already hold the new value when this runs.
void apply_language_to_ui() {
    UI_ASSERT_UI_THREAD();
    for (const UiLanguageArea& area : kAreas) area.apply();
}

// "notify::selected" also fires when code sets the selection. The comparison below ends such a
// call without saving or re-labelling if the language is already the current one. Any position
// other than 1, including GTK's value for no selection, counts as 0.
void on_language_selected(GObject* dropDown, GParamSpec*, gpointer) {
    const int language = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)) == 1 ? 1 : 0;
    if (language == g_language) return;
    // The new value is stored first because neither of the next two calls takes the language as an
    // argument.
    g_language = language;
    save_local_settings();
    apply_language_to_ui();
}

int ui_language_area_count() { return kAreaCount; }

// An index outside the list, such as -1 or 14, gives null. Otherwise the result points into the
// constant list, so the caller must not free it, and must check its texts, which are null for the
// connection banner, session and space users areas.
const UiLanguageArea* ui_language_area(int index) {
    return index >= 0 && index < kAreaCount ? &kAreas[index] : nullptr;
}
