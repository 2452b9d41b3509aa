// The login and registration pages without widgets: the narrow-window rule
// of the login card, the checks of typed credentials before anything is
// sent, and what a successful sign-in stores. No GTK, tested without a
// display; UI thread only (the identity globals belong to it). The pages
// themselves are login_page.h.
#pragma once

/* --- Compact card --- */

// The login card is compact in a window narrower than 560 px; a width of 0
// (not laid out yet) counts as wide.
bool login_layout_is_compact(int width);

constexpr int kLoginCardMarginWide = 32;
constexpr int kLoginCardMarginCompact = 16;
constexpr int kLoginButtonWidthWide = 220;  // compact: natural width (-1)

/* --- Typed credentials --- */

// The text key of the first problem with sanitized credentials (e-mail not
// valid, empty password, confirmation that differs), or null when they may
// be sent.
const char* login_credentials_problem(const char* email, const char* password);
const char* registration_problem(const char* email, const char* password, const char* confirmation);

/* --- Signed in --- */

// Stores what a sign-in returned in g_username, g_user_email and
// g_session_token (an empty name or e-mail takes fallback, each cut to its
// field) and writes the session file for g_backend_url.
void store_signed_in_identity(const char* username, const char* email, const char* token, const char* fallback);
