// The two small files that survive a restart, in the per-user data folder:
// "settings.txt" (language, display name, the server typed on the sign-in
// page) and "auth_session.txt" (backend
// URL, user name and session token of the signed-in user).
#pragma once
#include <cstddef>

// Interface language (1 English, otherwise Spanish) and the display name the
// user chose (may be empty); the settings file carries both.
extern int g_language;
extern char g_display_name[64];
// The backend URL the user chose on the sign-in page; empty: the built-in one.
extern char g_server_address[128];
// The call controls' choices, as written (empty: never chosen): the
// transmission mode ("continuous", "voice-activity", "push-to-talk") and the
// push-to-talk key's name.
extern char g_transmit_mode_setting[24];
extern char g_push_to_talk_key_setting[32];
// Desktop notifications of chat messages ("notifications=off" when not).
extern bool g_chat_notifications_enabled;

bool get_session_file_path(char* out, size_t capacity);
bool get_settings_file_path(char* out, size_t capacity);
void save_local_settings();
void load_local_settings();
// The session file holds a credential: it is readable by the user only, and
// is replaced whole, so a crash mid-write leaves the previous file intact.
bool save_local_session(const char* backendUrl, const char* username, const char* token);
bool load_local_session(char* backendUrl, size_t backendUrlCapacity, char* username, size_t usernameCapacity,
                        char* token, size_t tokenCapacity);
void clear_local_session();

// For tests: called after a replacement file is written and before it takes
// the old file's place (null: none).
void local_files_set_replace_hook(void (*hook)(const char* temporary_path));
