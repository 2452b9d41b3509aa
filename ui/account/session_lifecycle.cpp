// The signed-in session as the window shows it (see session_lifecycle.h).
#include "ui/account/session_lifecycle.h"


// The hub's user card (shown name and e-mail) comes with the session lifecycle.
void refresh_hub_user_profile() {}

/* --- Handlers --- */

// The display name editor comes with the session lifecycle.
void on_hub_user_edit_clicked(GtkButton*, gpointer) {}
void on_hub_user_name_entry_activate(GtkEntry*, gpointer) {}
void on_hub_user_name_entry_focus_leave(GtkEventControllerFocus*, gpointer) {}

// The confirmation and the sign-out come with the session lifecycle.
void on_logout_clicked(GtkButton*, gpointer) {}

/* --- Texts --- */

// The user card's edit button comes with the hub page.
void apply_session_lifecycle_language() {}
