// The signed-in session as the window shows it: restore at start-up, logout,
// and the user card of the hub with the display name. UI thread only.
#pragma once
#include <gtk/gtk.h>

// Writes the shown name and the e-mail into the hub's user card.
void refresh_hub_user_profile();

/* --- Handlers of the user card (hub page) --- */
void on_hub_user_edit_clicked(GtkButton* button, gpointer userData);
void on_hub_user_name_entry_activate(GtkEntry* entry, gpointer userData);
void on_hub_user_name_entry_focus_leave(GtkEventControllerFocus* controller, gpointer userData);

/* --- Handler of the settings tab --- */
// "clicked" of the logout button: asks, then signs out.
void on_logout_clicked(GtkButton* button, gpointer userData);

// The edit button's tooltip (edit or save, see language_ui.h).
void apply_session_lifecycle_language();
