// The login and registration pages' rules (see login_page_state.h).
#include "ui/model/login_page_state.h"

#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "platform/text.h"
#include "platform/input_sanitizers.h"

namespace {

// Validates what was typed on the sign-in pages and stores the identity a sign-in returns. The
// checks answer with a text key, or null when nothing is wrong, and registration builds on the
// login check. Storing fills the shared identity globals first, then writes the session file from
// them.
constexpr int kCompactBelowWidth = 560;

const char* or_fallback(const char* value, const char* fallback) { return value && value[0] ? value : fallback; }

}  // namespace

/* --- Compact card --- */

bool login_layout_is_compact(int width) { return width > 0 && width < kCompactBelowWidth; }

/* --- Typed credentials --- */

const char* login_credentials_problem(const char* email, const char* password) {
    if (!is_valid_email(email)) return "msg_invalid_username";
    if (!password || !password[0]) return "msg_enter_password";
    return nullptr;
}

const char* registration_problem(const char* email, const char* password, const char* confirmation) {
    if (const char* problem = login_credentials_problem(email, password)) return problem;
    // The login check has passed, so password is non-null here; only confirmation still needs the
    // null test before strcmp.
    if (!confirmation || strcmp(password, confirmation) != 0) return "msg_password_mismatch";
    return nullptr;
}

/* --- Signed in --- */

void store_signed_in_identity(const char* username, const char* email, const char* token, const char* fallback) {
    Text_Copy(g_username, sizeof(g_username), or_fallback(username, fallback));
    Text_Copy(g_user_email, sizeof(g_user_email), or_fallback(email, fallback));
    Text_Copy(g_session_token, sizeof(g_session_token), token);
    // Must follow the copies: it saves the globals, so the file gets the name after fallback and
    // cutting.
    save_local_session(g_backend_url, g_username, g_session_token);
}
