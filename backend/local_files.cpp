// Settings and session files in the per-user data folder.
#include "backend/local_files.h"

#include "backend/person_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/token_keyring.h"
#include "core/debug_log.h"
#include "platform/data_dir.h"
#include "platform/text.h"
#include "platform/input_sanitizers.h"

int g_language = 0;
char g_display_name[64];
bool g_chat_notifications_enabled = true;
char g_server_address[128];
char g_transmit_mode_setting[24];
char g_push_to_talk_key_setting[32];

namespace {

constexpr size_t kPathCapacity = 512;  // paths are limited to 511 bytes
constexpr const char* kSessionFileName = "auth_session.txt";
constexpr const char* kSettingsFileName = "settings.txt";

void (*s_replace_hook)(const char*) = nullptr;

bool get_data_file_path(const char* name, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    char folder[kPathCapacity];
    if (!Platform_GetDataFolder(folder, sizeof(folder))) return false;
    size_t needed = strlen(folder) + 1 + strlen(name);
    if (needed >= capacity || needed >= kPathCapacity) return false;
    Text_Format(out, capacity, "%s/%s", folder, name);
    return true;
}

// Writes one "key=value" line; a value never spans lines, so a line break in
// it (which would forge another key) ends it.
void write_line(FILE* file, const char* key, const char* value) {
    fprintf(file, "%s=%.*s\n", key, static_cast<int>(strcspn(value, "\r\n")), value);
}

struct FileLine {
    const char* key;
    const char* value;
};

// Replaces path whole: the lines go to a temporary file in the same folder,
// which is synced and then renamed over the old file, so a crash at any
// point leaves either the old or the new file, never a truncated one.
bool replace_file(const char* path, mode_t mode, const FileLine* lines, size_t count,
                  void (*write_more)(FILE*) = nullptr) {
    char temporary[kPathCapacity + 16];
    if (strlen(path) + 8 >= sizeof(temporary)) return false;
    Text_Format(temporary, sizeof(temporary), "%s.XXXXXX", path);
    int fd = mkstemp(temporary);  // created 0600
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temporary);
        return false;
    }
    bool written = fchmod(fd, mode) == 0;
    for (size_t i = 0; i < count; ++i) write_line(file, lines[i].key, lines[i].value ? lines[i].value : "");
    if (write_more) write_more(file);
    written = fflush(file) == 0 && !ferror(file) && fsync(fd) == 0 && written;
    written = fclose(file) == 0 && written;
    if (written && s_replace_hook) s_replace_hook(temporary);
    if (!written || rename(temporary, path) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}

// The session file's folder must not be readable by anyone else, also when
// it was created before with a looser mode.
void restrict_data_folder(const char* file_path) {
    char folder[kPathCapacity];
    Text_Copy(folder, sizeof(folder), file_path);
    char* slash = strrchr(folder, '/');
    if (!slash) return;
    *slash = '\0';
    struct stat info;
    if (stat(folder, &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == getuid()) {
        chmod(folder, info.st_mode & 0700);
    }
}

void strip_line_end(char* line) {
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
}

const char* value_after(const char* line, const char* prefix) {
    size_t length = strlen(prefix);
    return strncmp(line, prefix, length) == 0 ? line + length : nullptr;
}

}  // namespace

bool get_session_file_path(char* out, size_t capacity) { return get_data_file_path(kSessionFileName, out, capacity); }

bool get_settings_file_path(char* out, size_t capacity) {
    return get_data_file_path(kSettingsFileName, out, capacity);
}

/* --- Settings --- */

void save_local_settings() {
    char path[kPathCapacity];
    if (!get_settings_file_path(path, sizeof(path))) return;
    // A choice never made is not written, so the default can still follow the
    // service; notifications are on unless the file says otherwise, so a file
    // of an earlier version reads the same.
    FileLine lines[6] = {{"language", g_language == 1 ? "en" : "es"}, {"display_name", g_display_name}};
    size_t count = 2;
    if (g_transmit_mode_setting[0] || g_push_to_talk_key_setting[0]) {
        lines[count++] = {"transmit_mode", g_transmit_mode_setting};
        lines[count++] = {"push_to_talk_key", g_push_to_talk_key_setting};
    }
    // The built-in server is no choice: its line is left out.
    if (g_server_address[0]) lines[count++] = {"server", g_server_address};
    if (!g_chat_notifications_enabled) lines[count++] = {"notifications", "off"};
    replace_file(path, 0644, lines, count, person_volumes_write_lines);
}

void load_local_settings() {
    char path[kPathCapacity];
    if (!get_settings_file_path(path, sizeof(path))) return;
    FILE* file = fopen(path, "rb");
    if (!file) return;
    char line[256];  // a longer line is read in pieces, each taken as a line
    while (fgets(line, sizeof(line), file)) {
        strip_line_end(line);
        if (const char* language = value_after(line, "language=")) {
            g_language = strcmp(language, "en") == 0 ? 1 : 0;
        } else if (const char* name = value_after(line, "display_name=")) {
            Text_Copy(g_display_name, sizeof(g_display_name), sanitize_username(name));
        } else if (const char* notifications = value_after(line, "notifications=")) {
            g_chat_notifications_enabled = strcmp(notifications, "off") != 0;
        } else if (const char* server = value_after(line, "server=")) {
            Text_Copy(g_server_address, sizeof(g_server_address), server);
        } else if (const char* mode = value_after(line, "transmit_mode=")) {
            Text_Copy(g_transmit_mode_setting, sizeof(g_transmit_mode_setting), mode);
        } else if (const char* key = value_after(line, "push_to_talk_key=")) {
            Text_Copy(g_push_to_talk_key_setting, sizeof(g_push_to_talk_key_setting), key);
        } else {
            person_volumes_read_line(line);
        }
    }
    fclose(file);
}

/* --- Session --- */

namespace {

// Every write and delete of the session moves this on, so the answer of a
// keyring operation asked before a later sign-in or sign-out changes nothing.
unsigned s_session_generation = 0;

struct SessionText {
    char backend_url[128];
    char username[64];
    char token[256];
};

bool write_session_file(const char* backendUrl, const char* username, const char* token) {
    char path[kPathCapacity];
    if (!get_session_file_path(path, sizeof(path))) return false;
    restrict_data_folder(path);
    const FileLine lines[] = {{"backend_url", backendUrl}, {"username", username}, {"session_token", token}};
    return replace_file(path, 0600, lines, token ? 3 : 2);
}

// The file's lines; false when it cannot be opened.
bool read_session_file(SessionText* out) {
    out->backend_url[0] = out->username[0] = out->token[0] = '\0';
    char path[kPathCapacity];
    if (!get_session_file_path(path, sizeof(path))) return false;
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    char line[768];
    while (fgets(line, sizeof(line), file)) {
        strip_line_end(line);
        if (const char* url = value_after(line, "backend_url=")) {
            Text_Copy(out->backend_url, sizeof(out->backend_url), url);
        } else if (const char* name = value_after(line, "username=")) {
            Text_Copy(out->username, sizeof(out->username), name);
        } else if (const char* stored_token = value_after(line, "session_token=")) {
            Text_Copy(out->token, sizeof(out->token), stored_token);
        }
    }
    explicit_bzero(line, sizeof(line));
    fclose(file);
    return true;
}

bool keep_token_in_file(const char* backendUrl, const char* username, const char* token) {
    DebugLog("No Secret Service on the session bus: the session token is kept in %s", kSessionFileName);
    return write_session_file(backendUrl, username, token);
}

// A keyring operation's view of the session it was asked for.
struct PendingSession {
    unsigned generation;
    SessionText text;
    LocalSessionLoaded loaded;  // a lookup's caller, else null
    void* data;
};

PendingSession* new_pending(const char* backendUrl, const char* username, const char* token) {
    auto* pending = new PendingSession{s_session_generation, {}, nullptr, nullptr};
    Text_Copy(pending->text.backend_url, sizeof(pending->text.backend_url), backendUrl);
    Text_Copy(pending->text.username, sizeof(pending->text.username), username);
    Text_Copy(pending->text.token, sizeof(pending->text.token), token ? token : "");
    return pending;
}

void free_pending(PendingSession* pending) {
    explicit_bzero(pending, sizeof(*pending));
    delete pending;
}

// A store at sign-in: with the token in the keyring the file (already
// written without it) is right; without a Secret Service the token goes
// into the file after all.
void on_token_stored(KeyringOutcome outcome, const char*, void* data) {
    auto* pending = static_cast<PendingSession*>(data);
    if (pending->generation == s_session_generation) {
        if (outcome == KEYRING_UNAVAILABLE) {
            keep_token_in_file(pending->text.backend_url, pending->text.username, pending->text.token);
        } else if (outcome == KEYRING_REFUSED) {
            DebugLog("Warning: The keyring did not take the session token; the next start asks to sign in");
        }
    }
    free_pending(pending);
}

// A file of an earlier version (or of a start without a Secret Service)
// holds the token: once the keyring has it, the file is written without it.
void on_token_moved(KeyringOutcome outcome, const char*, void* data) {
    auto* pending = static_cast<PendingSession*>(data);
    if (outcome == KEYRING_OK) {
        DebugLog("Session token moved from %s into the keyring", kSessionFileName);
        // A sign-in or sign-out since has written (or deleted) the file itself.
        if (pending->generation == s_session_generation) {
            write_session_file(pending->text.backend_url, pending->text.username, nullptr);
        }
    }
    free_pending(pending);
}

void on_token_looked_up(KeyringOutcome outcome, const char* token, void* data) {
    auto* pending = static_cast<PendingSession*>(data);
    const bool found = outcome == KEYRING_OK && token && token[0];
    if (!found && outcome == KEYRING_NOT_FOUND) DebugLog("The keyring holds no session token for this session");
    pending->loaded(found, pending->text.backend_url, pending->text.username, found ? token : "", pending->data);
    free_pending(pending);
}

}  // namespace

bool save_local_session(const char* backendUrl, const char* username, const char* token) {
    if (!backendUrl || !username || !token || !*token) return false;
    ++s_session_generation;
    if (!keyring_available()) return keep_token_in_file(backendUrl, username, token);
    const bool written = write_session_file(backendUrl, username, nullptr);
    keyring_store_token(backendUrl, username, token, on_token_stored, new_pending(backendUrl, username, token));
    return written;
}

bool load_local_session(char* backendUrl, size_t backendUrlCapacity, char* username, size_t usernameCapacity,
                        char* token, size_t tokenCapacity) {
    if (!backendUrl || !username || !token || !backendUrlCapacity || !usernameCapacity || !tokenCapacity) {
        return false;
    }
    backendUrl[0] = username[0] = token[0] = '\0';
    SessionText stored;
    if (!read_session_file(&stored)) return false;
    Text_Copy(backendUrl, backendUrlCapacity, stored.backend_url);
    Text_Copy(username, usernameCapacity, stored.username);
    Text_Copy(token, tokenCapacity, stored.token);
    explicit_bzero(&stored, sizeof(stored));
    return backendUrl[0] && token[0];
}

void load_local_session_async(LocalSessionLoaded loaded, void* data) {
    SessionText stored;
    if (!read_session_file(&stored) || !stored.backend_url[0]) {
        loaded(false, stored.backend_url, stored.username, "", data);
        return;
    }
    const bool keyring = keyring_available();
    if (stored.token[0]) {
        if (keyring) {
            keyring_store_token(stored.backend_url, stored.username, stored.token, on_token_moved,
                                new_pending(stored.backend_url, stored.username, stored.token));
        }
        loaded(true, stored.backend_url, stored.username, stored.token, data);
    } else if (keyring) {
        PendingSession* pending = new_pending(stored.backend_url, stored.username, nullptr);
        pending->loaded = loaded;
        pending->data = data;
        keyring_lookup_token(stored.backend_url, stored.username, on_token_looked_up, pending);
    } else {
        loaded(false, stored.backend_url, stored.username, "", data);
    }
    explicit_bzero(&stored, sizeof(stored));
}

bool local_session_stored() {
    SessionText stored;
    const bool found = read_session_file(&stored) && stored.backend_url[0] && (stored.token[0] || keyring_available());
    explicit_bzero(&stored, sizeof(stored));
    return found;
}

void clear_local_session() {
    ++s_session_generation;
    SessionText stored;
    const bool had_file = read_session_file(&stored);
    explicit_bzero(stored.token, sizeof(stored.token));
    char path[kPathCapacity];
    if (get_session_file_path(path, sizeof(path))) unlink(path);  // a missing file is fine
    if (!had_file) {
        // The identity in memory names the item when the file is gone already.
        Text_Copy(stored.backend_url, sizeof(stored.backend_url), g_backend_url);
        Text_Copy(stored.username, sizeof(stored.username), g_username);
    }
    if (stored.backend_url[0] && keyring_available()) {
        keyring_delete_token(stored.backend_url, stored.username, nullptr, nullptr);
    }
}

unsigned local_session_generation() { return s_session_generation; }

void local_files_set_replace_hook(void (*hook)(const char* temporary_path)) { s_replace_hook = hook; }
