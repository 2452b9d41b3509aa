// The signed-in session as the window shows it: the user card of the hub
// (shown name, e-mail, the display-name editor), the display name in the
// space's users list, and signing out with a confirmation. The start-up
// restore is ui/flows/session_restore.h; the rules without widgets are
// session_lifecycle_state.h. UI thread only.
#pragma once
#include <gtk/gtk.h>

// True while the user card's name entry is open for editing.
extern bool g_hub_user_name_editing;

/* --- Display name --- */

// Sanitizes and stores a new display name (null or empty: none, the user
// name shows again), shows it in the user card and the users list, and
// writes the settings file.
void set_display_name_from_raw_input(const char* text);
// Writes the shown name into the local user's entries of the users list;
// when one changed, the list is cached for its space and redrawn.
void refresh_current_user_display_name_in_space_users();
// Writes the shown name and the e-mail ("-" when none) into the user card.
void refresh_hub_user_profile();

/* --- The user card's name editor --- */

// Opens the entry with the shown name selected; needs the card's label and entry.
void begin_hub_user_name_edit();
// Stores what the entry holds and closes it; only while editing, so a
// second finish (Enter, then the focus leaving) does nothing.
void finish_hub_user_name_edit();
void on_hub_user_edit_clicked(GtkButton* button, gpointer userData);
void on_hub_user_name_entry_activate(GtkEntry* entry, gpointer userData);
void on_hub_user_name_entry_focus_leave(GtkEventControllerFocus* controller, gpointer userData);

/* --- Signing out --- */

// "clicked" of the settings tab's logout button: asks first (No is the
// default and the answer to Escape or closing); without a main window signs
// out at once.
void on_logout_clicked(GtkButton* button, gpointer userData);
// The confirmation's answer: button 1 ("Yes") signs out; anything else keeps the session.
void on_logout_confirm_finished(int button, gpointer userData);
// Leaves the voice room, stops the voice, chat and audio, forgets the hub's
// state, the session file and the identity, empties the login fields and
// shows the login page.
void perform_logout();

/* --- Texts --- */

// The edit button's tooltip: save while editing, else edit (see language_ui.h).
void apply_session_lifecycle_language();
