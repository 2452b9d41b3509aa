// The signed-in session without widgets: the name shown for the local user,
// the display name the user chose, how an entry of a members list is known
// to be the local user, and forgetting the identity at sign-out. No GTK,
// tested without a display; UI thread only (the identity globals belong to
// it). The user card and the sign-out are session_lifecycle.h.
#pragma once

// g_display_name when chosen, else g_username, else "-".
const char* get_shown_display_name();
// The display name from what the user typed (null counts as empty), through
// sanitize_username; an empty result empties it, so the user name shows
// again. The settings file is the caller's to write.
void store_display_name(const char* raw);
// True when a list entry is the local user: by id (both non-empty, exact),
// else by e-mail, else by user name (both non-empty, ASCII case-insensitive).
bool is_local_user_entry(const char* id, const char* email, const char* username);
// Writes the shown name into every entry of the users list
// (g_hub_space_users) that is the local user; true when one was written.
bool write_shown_name_into_space_users();
// Empties g_session_token, g_username, g_user_email, g_user_id and g_display_name.
void clear_signed_in_identity();
