// The login and registration pages of the main stack: building them, the
// compact login card for narrow windows, and the sign-in and registration
// flows. UI thread only; the rules without widgets are login_page_state.h,
// Google sign-in is google_sign_in.h.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Widgets (null until the pages are built, and again once they are gone) --- */

extern GtkWidget* g_login_container;  // the login card
extern GtkWidget* g_login_title_label;
extern GtkWidget* g_login_subtitle_label;
extern GtkWidget* g_login_username_label;
extern GtkWidget* g_username_entry;
extern GtkWidget* g_login_password_label;
extern GtkWidget* g_password_entry;
extern GtkWidget* g_login_hint_label;
extern GtkWidget* g_login_btn;
extern GtkWidget* g_register_btn;
extern GtkWidget* g_google_login_btn;
extern GtkWidget* g_google_login_btn_label;
extern GtkWidget* g_register_username_label;
extern GtkWidget* g_register_username_entry;
extern GtkWidget* g_register_password_label;
extern GtkWidget* g_register_password_entry;
extern GtkWidget* g_register_confirm_password_label;
extern GtkWidget* g_register_confirm_password_entry;
extern GtkWidget* g_register_create_btn;
extern GtkWidget* g_register_back_btn;
// Whether the compact card is applied.
extern bool g_login_compact_mode;

GtkWidget* create_login_page();
GtkWidget* create_register_page();

/* --- Layout --- */

// Compact card (margins 16, natural button widths) below 560 px, else wide
// (margins 32, buttons 220 px); acts only when that state changes.
void update_login_layout_for_width(int width);
// The 250 ms layout timer (login card width, hub chat input height); always keeps running.
gboolean update_login_layout_tick(gpointer userData);

/* --- Handlers --- */

void on_login_clicked(GtkButton* button, gpointer userData);
void on_username_activate(GtkEntry* entry, gpointer userData);
void on_register_clicked(GtkButton* button, gpointer userData);
void on_register_create_clicked(GtkButton* button, gpointer userData);
void on_register_back_clicked(GtkButton* button, gpointer userData);

// The end of every successful sign-in, once the identity is stored: the
// user's spaces are loaded (a failure only warns) and the hub is shown.
void open_hub_after_sign_in();
// The start-up restore of a stored session, behind the login page: its
// buttons wait meanwhile, and the hub is shown when the service confirms
// the session. False when no session is stored.
bool login_page_restore_session();
// Sign-out: an answer of the page still under way is dropped and its buttons work again.
void login_page_end_session();

/* --- Texts --- */

// The pages' text rows, and their re-labelling (see language_ui.h).
extern const UiTextTable g_login_page_texts;
void apply_login_page_language();
