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
// The session file is readable by the user only and replaced whole, so a
// crash mid-write leaves the previous file intact. When a Secret Service
// answers on the session bus the token goes into it (token_keyring.h) and the
// file holds only the backend URL and the user name; without one the file
// holds the token too, as it always did.
//
// Writes the file at once and hands the token to the keyring, which answers
// later on the caller's main context; when that answer says there is no
// Secret Service after all, the file gets the token. True when the file was written.
bool save_local_session(const char* backendUrl, const char* username, const char* token);
// What the file itself holds (no keyring): true when both a backend URL and
// a token were found.
bool load_local_session(char* backendUrl, size_t backendUrlCapacity, char* username, size_t usernameCapacity,
                        char* token, size_t tokenCapacity);
// The stored session with its token, wherever that is kept: found is false
// when there is no file, no backend URL in it, or no token in the file or
// the keyring (a keyring left locked included). A token still in the file
// while a Secret Service answers is moved into the keyring, and the file is
// written again without it. Called at once when the file settles it,
// otherwise once the keyring has answered, on the caller's main context;
// the texts are valid during the call only.
typedef void (*LocalSessionLoaded)(bool found, const char* backendUrl, const char* username, const char* token,
                                   void* data);
void load_local_session_async(LocalSessionLoaded loaded, void* data);
// Whether a session is stored that load_local_session_async can find: a
// file with a backend URL, and its token in the file or a Secret Service to
// ask. Asks no keyring.
bool local_session_stored();
// Deletes the file and the keyring's item of the session it named (or, with
// no file, of the identity in memory).
void clear_local_session();
// Moves on with every save_local_session and clear_local_session.
unsigned local_session_generation();

// For tests: called after a replacement file is written and before it takes
// the old file's place (null: none).
void local_files_set_replace_hook(void (*hook)(const char* temporary_path));
