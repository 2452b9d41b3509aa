// The signed-in session's rules (see session_lifecycle_state.h).
#include "ui/model/session_lifecycle_state.h"

#include <glib.h>

#include <cstring>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "platform/text.h"
#include "ui/model/space_users_state.h"
#include "platform/input_sanitizers.h"

namespace {

// Answers who the local user is, from the identity globals, and keeps the members list in step
// with the shown name. An empty field must never count as a match, otherwise two missing ids would
// make a stranger the local user; this helper guards each comparison.
bool both_set(const char* a, const char* b) { return a && b && a[0] && b[0]; }

}  // namespace

const char* get_shown_display_name() {
    if (g_display_name[0]) return g_display_name;
    if (g_username[0]) return g_username;
    return "-";
}

void store_display_name(const char* raw) {
    Text_Copy(g_display_name, sizeof(g_display_name), sanitize_username(raw ? raw : ""));
}

bool is_local_user_entry(const char* id, const char* email, const char* username) {
    // Only a match decides here; with differing ids the e-mail and the user name are still
    // compared.
    if (both_set(id, g_user_id) && strcmp(id, g_user_id) == 0) return true;
    if (both_set(email, g_user_email) && g_ascii_strcasecmp(email, g_user_email) == 0) return true;
    return both_set(username, g_username) && g_ascii_strcasecmp(username, g_username) == 0;
}

bool write_shown_name_into_space_users() {
    const char* shown = get_shown_display_name();
    bool written = false;
    // The second bound keeps the loop inside the array even if the count exceeds it.
    for (int i = 0; i < g_hub_space_user_count && i < kHubMaxSpaceUsers; ++i) {
        HubSpaceUser& user = g_hub_space_users[i];
        if (!is_local_user_entry(user.id, user.email, user.username)) continue;
        Text_Copy(user.display_name, sizeof(user.display_name), shown);
        written = true;
    }
    return written;
}

void clear_signed_in_identity() {
    // The token is a credential: nothing of it stays in memory.
    memset(g_session_token, 0, sizeof(g_session_token));
    // A terminator in the first byte is enough for these to read as empty.
    g_username[0] = g_user_email[0] = g_user_id[0] = g_display_name[0] = '\0';
}
