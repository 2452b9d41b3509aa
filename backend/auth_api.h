// Sign-in, registration, Google sign-in and session restore against the
// service's REST backend (base URL g_backend_url). Each call blocks, hands
// back the user's name, e-mail and session token through caller buffers, and
// on failure writes a text for the user into error_out. They touch neither
// the interface nor the session file; only g_user_id is written here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

class ManualResetEvent;
struct RequestLane;

extern char g_username[64];
extern char g_user_email[128];
extern char g_user_id[64];  // set from the answer's "id" by every successful call
extern char g_session_token[256];

// email_out may be omitted (null or capacity 0).
bool backend_auth_login(const char* email, const char* password, char* username_out, size_t username_cap,
                        char* email_out, size_t email_cap, char* token_out, size_t token_cap, char* error_out,
                        size_t error_cap);
// Tries "/api/auth/signup" and, when that answers 404, "/api/auth/register".
bool backend_auth_register(const char* email, const char* password, char* username_out, size_t username_cap,
                           char* token_out, size_t token_cap, char* error_out, size_t error_cap);
// Opens the service's authorisation page in the browser and polls until the
// sign-in completes, fails or about two minutes pass. email_out may be omitted.
bool backend_auth_google_oauth(char* username_out, size_t username_cap, char* email_out, size_t email_cap,
                               char* token_out, size_t token_cap, char* error_out, size_t error_cap);
// The same exchange for a worker thread: once stop is set (from any thread)
// the browser is no longer opened and the pause before the next poll ends at
// once, failing with "OAuth de Google cancelado". stop may be null.
bool backend_auth_google_oauth_until_stopped(ManualResetEvent* stop, char* username_out, size_t username_cap,
                                             char* email_out, size_t email_cap, char* token_out, size_t token_cap,
                                             char* error_out, size_t error_cap);
// Asks the service to confirm a stored token. email_out and token_out may be
// omitted. status_out (may be null) receives the answer's HTTP status, 0 when
// no answer came, so a caller can tell a refused session from a service that
// could not be asked.
bool backend_auth_restore_session(const char* token, char* username_out, size_t username_cap, char* email_out,
                                  size_t email_cap, char* token_out, size_t token_cap, char* error_out,
                                  size_t error_cap, int* status_out = nullptr);

// The same three calls off the UI thread: the exchange runs on a request
// thread of the lane and done gets the answer on the UI thread (unless the
// lane or the sign-in moved on). The identity's token is wiped after done.
struct BackendIdentity {
    char username[64] = "";
    char email[128] = "";
    char token[256] = "";
    int status = 0;  // the restore's HTTP status, 0 when no answer came
    ~BackendIdentity();
};
using BackendSignInDone = std::function<void(bool ok, const char* error, const BackendIdentity& identity)>;
void backend_auth_login_async(RequestLane& lane, const char* email, const char* password, BackendSignInDone done);
void backend_auth_register_async(RequestLane& lane, const char* email, const char* password,
                                 BackendSignInDone done);
void backend_auth_restore_session_async(RequestLane& lane, const char* token, BackendSignInDone done);

// Tells the service that the signed-in session (g_session_token) ends, so the
// token stops working there too (a copy of the session file is worth nothing
// afterwards). Runs on the calling thread's main context without waiting for
// the answer. Sent only to a service that lists "logout".
void backend_auth_logout_in_background();

typedef bool (*AuthUriLauncher)(const char* uri);
// For tests: replace the browser launcher (null restores GIO's default
// handler) and the Google polling (attempts and the pause before each; 0
// restores 120 attempts of 1000 ms).
void backend_auth_set_uri_launcher(AuthUriLauncher launcher);
void backend_auth_set_google_polling(int attempts, unsigned interval_ms);
