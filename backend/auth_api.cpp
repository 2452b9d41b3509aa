// Authentication calls of the REST backend: login, registration, Google
// sign-in through the system browser, and session restore.
#include "backend/auth_api.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "backend/api_call.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/request_queue.h"
#include "backend/service_caps.h"
#include "platform/manual_event.h"
#include "platform/text.h"

// Of these four, the code here writes only g_user_id, through store_user_id. Username, e-mail and
// token go back to the caller through out buffers or a BackendIdentity, and storing them here is
// the caller's job. Sign-out and the session calls in api_call.cpp read g_session_token.
char g_username[64];
char g_user_email[128];
char g_user_id[64];
char g_session_token[256];

namespace {

// Together with the interval this gives the user about two minutes in the browser: 120 pauses of
// 1000 ms, plus the time the polls themselves take.
constexpr int kGooglePollAttempts = 120;
constexpr unsigned kGooglePollIntervalMs = 1000;

// True means only that a program was started for the address, not that the user signed in; the
// polling finds that out. The null error argument drops GIO's reason for a failure.
bool launch_with_default_handler(const char* uri) {
    return g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// The launcher and the two polling values can be replaced through the setters at the end. They are
// plain variables that the Google sign-in reads while it runs, so set them before it starts.
AuthUriLauncher s_uri_launcher = launch_with_default_handler;
int s_google_poll_attempts = kGooglePollAttempts;
unsigned s_google_poll_interval_ms = kGooglePollIntervalMs;

// The success status is compared exactly. Registration expects 201, so a 200 answer to it counts
// as rejected, while login and restore expect 200.
constexpr BackendCall kLogin{200, "No se pudo conectar al backend auth", "Login rechazado (HTTP %d)"};
constexpr BackendCall kRegister{201, "No se pudo conectar al backend auth", "Registro rechazado (HTTP %d)"};
constexpr BackendCall kRestore{200, "No se pudo validar sesión con backend", "Sesión inválida (HTTP %d)"};
constexpr const char* kMissingToken = "Backend no devolvió sessionToken";

// An optional field: the answer's value, else the fallback (null: empty).
void read_optional_field(const char* response, const char* key, const char* fallback, char* out, size_t cap) {
    if (!out || cap == 0) return;
    if (!extract_json_string_field(response, key, out, cap)) Text_Copy(out, cap, fallback);
}

// An answer without an id clears the old one, so the id of a previous user does not stay behind.
// This writes a global, not the identity, so the callers do it last, once the required fields are
// present; a failed sign-in leaves the id as it was.
void store_user_id(const char* response) {
    if (!extract_json_string_field(response, "id", g_user_id, sizeof(g_user_id))) g_user_id[0] = '\0';
}

// Formats the e-mail/password body that login and registration share.
void format_credentials_body(const char* email, const char* password, char* body, size_t body_cap) {
    char escaped_email[128];
    char escaped_password[256];
    json_escape(email ? email : "", escaped_email, sizeof(escaped_email));
    json_escape(password ? password : "", escaped_password, sizeof(escaped_password));
    Text_Format(body, body_cap, "{\"email\":\"%s\",\"password\":\"%s\"}", escaped_email, escaped_password);
    memset(escaped_password, 0, sizeof(escaped_password));
}

// A field the answer must carry; missing_text is the user's text when it does not.
bool read_required_field(const char* response, const char* key, char* out, size_t cap, const char* missing_text,
                         char* error_out, size_t error_cap) {
    // A null or zero-sized out buffer is treated like a missing field: the call fails with
    // missing_text. For the Google sign-in this makes the username and token buffers mandatory.
    if (out && cap > 0 && extract_json_string_field(response, key, out, cap)) return true;
    backend_write_error(error_out, error_cap, missing_text);
    return false;
}

bool post_to_backend(const char* path, const char* body, uint32_t* status, char* response, size_t response_cap) {
    char url[256];
    Text_Format(url, sizeof(url), "%s%s", g_backend_url, path);
    return http_post_json(url, body, status, response, response_cap);
}

// Fills the exchange without sending it. g_backend_url is read here, on the forming thread, so
// that backend_exchange_run needs no global when it runs on a request thread.
void form_post_to_backend(BackendExchange& exchange, const char* path, const char* body) {
    char url[256];
    Text_Format(url, sizeof(url), "%s%s", g_backend_url, path);
    exchange.method = BackendExchange::kPost;
    exchange.url = url;
    exchange.body = body;
    exchange.response_cap = 4096;
    exchange.formed = true;
}

void form_credentials(BackendExchange& exchange, const char* path, const char* email, const char* password) {
    char body[512];
    format_credentials_body(email, password, body, sizeof(body));
    form_post_to_backend(exchange, path, body);
    // This must follow form_post_to_backend, which sets the capacity to 4096 itself.
    exchange.response_cap = 2048;
    memset(body, 0, sizeof(body));
}

void form_restore(BackendExchange& exchange, const char* token) {
    char escaped_token[512];
    char body[640];
    json_escape(token ? token : "", escaped_token, sizeof(escaped_token));
    // The escaped token takes at most 511 characters and the fixed JSON 19, so 640 bytes are
    // enough.
    Text_Format(body, sizeof(body), "{\"sessionToken\":\"%s\"}", escaped_token);
    form_post_to_backend(exchange, "/api/auth/session/restore", body);
    memset(escaped_token, 0, sizeof(escaped_token));
    memset(body, 0, sizeof(body));
}

bool judge_login(const BackendExchange& answer, const char* email, BackendIdentity& identity, char* error_out,
                 size_t error_cap) {
    const char* response = answer.response.c_str();
    if (!backend_accept_answer(kLogin, answer.sent, answer.status, response, error_out, error_cap) ||
        !read_required_field(response, "sessionToken", identity.token, sizeof(identity.token), kMissingToken,
                             error_out, error_cap)) {
        return false;
    }
    read_optional_field(response, "username", email, identity.username, sizeof(identity.username));
    read_optional_field(response, "email", email, identity.email, sizeof(identity.email));
    store_user_id(response);
    return true;
}

// Unlike judge_login, this does not read an e-mail from the answer: identity.email keeps its
// initial value, and the typed address serves only as the fallback for the username.
bool judge_register(const BackendExchange& answer, const char* email, BackendIdentity& identity, char* error_out,
                    size_t error_cap) {
    const char* response = answer.response.c_str();
    if (!backend_accept_answer(kRegister, answer.sent, answer.status, response, error_out, error_cap) ||
        !read_required_field(response, "sessionToken", identity.token, sizeof(identity.token), kMissingToken,
                             error_out, error_cap)) {
        return false;
    }
    read_optional_field(response, "username", email, identity.username, sizeof(identity.username));
    store_user_id(response);
    return true;
}

bool judge_restore(const BackendExchange& answer, BackendIdentity& identity, char* error_out, size_t error_cap) {
    const char* response = answer.response.c_str();
    // Set before judging, so the caller learns the status on failure too. 0 means nothing was
    // received; a value such as 401 means the service answered and refused, which lets the caller
    // tell an unreachable service from a rejected session.
    identity.status = answer.sent ? static_cast<int>(answer.status) : 0;
    if (!backend_accept_answer(kRestore, answer.sent, answer.status, response, error_out, error_cap) ||
        !read_required_field(response, "username", identity.username, sizeof(identity.username),
                             "Respuesta de sesión sin username", error_out, error_cap)) {
        return false;
    }
    read_optional_field(response, "email", nullptr, identity.email, sizeof(identity.email));
    // Restore requires the username but not a token. An answer without one still succeeds and
    // leaves identity.token empty, so the caller must check for that before replacing the token it
    // holds.
    read_optional_field(response, "sessionToken", nullptr, identity.token, sizeof(identity.token));
    store_user_id(response);
    return true;
}

// Registration: older services name the endpoint differently and answer the
// first name with 404; the second is tried on the same request thread.
void run_register(BackendExchange& exchange, const std::string& fallback_url) {
    backend_exchange_run(exchange);
    // Only a received 404 leads to the second address. Another status, or no answer at all, is
    // judged as it stands. The second run sends the same body and replaces status and response, so
    // the judge sees only the last answer.
    if (exchange.sent && exchange.status == 404) {
        exchange.url = fallback_url;
        backend_exchange_run(exchange);
    }
}

void copy_identity(const BackendIdentity& identity, char* username_out, size_t username_cap, char* email_out,
                   size_t email_cap, char* token_out, size_t token_cap) {
    Text_Copy(username_out, username_cap, identity.username);
    Text_Copy(email_out, email_cap, identity.email);
    Text_Copy(token_out, token_cap, identity.token);
}

// Runs the sign-in's exchanges on a request thread and judges the answer on the UI thread.
void sign_in_async(RequestLane& lane, std::shared_ptr<BackendExchange> exchange, std::function<void()> run,
                   std::function<bool(const BackendExchange&, BackendIdentity&, char*, size_t)> judge,
                   BackendSignInDone done) {
    RequestQueue_Submit(lane, std::move(run), [exchange, judge = std::move(judge), done = std::move(done)] {
        BackendIdentity identity;
        char error[256] = "";
        const bool ok = judge(*exchange, identity, error, sizeof(error));
        // done is called for failures too, with ok false and the text in error. The error buffer
        // ends with this callback, as does the local identity, whose destructor clears its token,
        // so done must copy what it wants to keep.
        if (done) done(ok, error, identity);
    });
}

}  // namespace

BackendIdentity::~BackendIdentity() { memset(token, 0, sizeof(token)); }

/* --- Login and registration --- */

bool backend_auth_login(const char* email, const char* password, char* username_out, size_t username_cap,
                        char* email_out, size_t email_cap, char* token_out, size_t token_cap, char* error_out,
                        size_t error_cap) {
    BackendExchange exchange;
    form_credentials(exchange, "/api/auth/login", email, password);
    backend_exchange_run(exchange);
    BackendIdentity identity;
    // The answer is judged into a local identity and copied out only on success, so a failed login
    // leaves the caller's username, e-mail and token buffers untouched.
    if (!judge_login(exchange, email, identity, error_out, error_cap)) return false;
    copy_identity(identity, username_out, username_cap, email_out, email_cap, token_out, token_cap);
    return true;
}

void backend_auth_login_async(RequestLane& lane, const char* email, const char* password, BackendSignInDone done) {
    auto exchange = std::make_shared<BackendExchange>();
    form_credentials(*exchange, "/api/auth/login", email, password);
    // The judge runs after this function has returned, when the email pointer may no longer be
    // valid, so the closure owns a copy. The password needs none, since it is already in the
    // formed body.
    std::string typed = email ? email : "";
    sign_in_async(
        lane, exchange, [exchange] { backend_exchange_run(*exchange); },
        [typed](const BackendExchange& answer, BackendIdentity& identity, char* error_out, size_t error_cap) {
            return judge_login(answer, typed.c_str(), identity, error_out, error_cap);
        },
        std::move(done));
}

bool backend_auth_register(const char* email, const char* password, char* username_out, size_t username_cap,
                           char* token_out, size_t token_cap, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_credentials(exchange, "/api/auth/signup", email, password);
    // The signup address is tried first and this one only after a 404. Both exchanges block the
    // calling thread.
    run_register(exchange, std::string(g_backend_url) + "/api/auth/register");
    BackendIdentity identity;
    if (!judge_register(exchange, email, identity, error_out, error_cap)) return false;
    copy_identity(identity, username_out, username_cap, nullptr, 0, token_out, token_cap);
    return true;
}

void backend_auth_register_async(RequestLane& lane, const char* email, const char* password,
                                 BackendSignInDone done) {
    auto exchange = std::make_shared<BackendExchange>();
    form_credentials(*exchange, "/api/auth/signup", email, password);
    // Built here rather than inside the run closure, so that the request thread does not read
    // g_backend_url.
    std::string fallback = std::string(g_backend_url) + "/api/auth/register";
    std::string typed = email ? email : "";
    sign_in_async(
        lane, exchange, [exchange, fallback] { run_register(*exchange, fallback); },
        [typed](const BackendExchange& answer, BackendIdentity& identity, char* error_out, size_t error_cap) {
            return judge_register(answer, typed.c_str(), identity, error_out, error_cap);
        },
        std::move(done));
}

/* --- Session restore --- */

bool backend_auth_restore_session(const char* token, char* username_out, size_t username_cap, char* email_out,
                                  size_t email_cap, char* token_out, size_t token_cap, char* error_out,
                                  size_t error_cap, int* status_out) {
    BackendExchange exchange;
    form_restore(exchange, token);
    backend_exchange_run(exchange);
    BackendIdentity identity;
    const bool ok = judge_restore(exchange, identity, error_out, error_cap);
    // Written before the result is checked, so the caller gets the status of a failed restore as
    // well. The asynchronous variant has no such parameter; there it travels in the identity given
    // to done.
    if (status_out) *status_out = identity.status;
    if (!ok) return false;
    copy_identity(identity, username_out, username_cap, email_out, email_cap, token_out, token_cap);
    return true;
}

void backend_auth_restore_session_async(RequestLane& lane, const char* token, BackendSignInDone done) {
    auto exchange = std::make_shared<BackendExchange>();
    form_restore(*exchange, token);
    sign_in_async(
        lane, exchange, [exchange] { backend_exchange_run(*exchange); },
        [](const BackendExchange& answer, BackendIdentity& identity, char* error_out, size_t error_cap) {
            return judge_restore(answer, identity, error_out, error_cap);
        },
        std::move(done));
}

/* --- Sign-out --- */

namespace {

// A BackendJsonSend that hands the body to the main loop and reports it sent.
bool post_in_background(const char* url, const char* body, uint32_t*, char*, size_t) {
    return http_post_json_in_background(url, body);
}

}  // namespace

// The token is read from g_session_token during this call, so call it before clearing the session;
// with an empty token it does nothing. The outcome is not reported, and signing out locally does
// not wait for it.
void backend_auth_logout_in_background() {
    // A service that does not list the call ends sessions its own way.
    if (!g_session_token[0] || !service_has(SERVICE_FEATURE_LOGOUT)) return;
    char url[256];
    Text_Format(url, sizeof(url), "%s%s", g_backend_url, "/api/auth/logout");
    backend_send_with_session(post_in_background, url, nullptr, nullptr, nullptr, nullptr, 0);
}

/* --- Google sign-in --- */

namespace {

constexpr const char* kGoogleStopped = "OAuth de Google cancelado";

// The pause before each poll; true when a stop request ended it.
bool pause_before_poll(ManualResetEvent* stop) {
    // With an event the wait ends as soon as a stop is requested. Without one the thread sleeps
    // the full interval and the result is always false.
    if (stop) return stop->Wait(s_google_poll_interval_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(s_google_poll_interval_ms));
    return false;
}

bool is_web_address(const char* url) { return strncmp(url, "https://", 8) == 0 || strncmp(url, "http://", 7) == 0; }

// Outcome of one poll of the Google session.
enum class PollResult { kPending, kCompleted, kFailed };

// Maps one answer to the next step of the loop: kPending polls again, the other two end the
// sign-in. The out buffers are filled field by field, so a completed answer without a token has
// already written the username; use them only after kCompleted.
PollResult poll_google_session(const char* poll_url, char* username_out, size_t username_cap, char* email_out,
                               size_t email_cap, char* token_out, size_t token_cap, char* error_out,
                               size_t error_cap) {
    char response[4096] = "";
    uint32_t status = 0;
    // Transport failures and other statuses are passing trouble: poll again.
    if (!http_get(poll_url, &status, response, sizeof(response)) || status != 200) return PollResult::kPending;
    char state[32];
    if (!extract_json_string_field(response, "status", state, sizeof(state))) return PollResult::kPending;
    if (strcmp(state, "error") == 0) {
        if (!backend_copy_service_error(response, error_out, error_cap)) {
            backend_write_error(error_out, error_cap, "Google OAuth terminó con error");
        }
        return PollResult::kFailed;
    }
    // A state other than "error" and "completed" counts as still waiting, so an unknown one keeps
    // the loop going until the attempts run out.
    if (strcmp(state, "completed") != 0) return PollResult::kPending;
    if (!read_required_field(response, "username", username_out, username_cap, "OAuth completado pero sin username",
                             error_out, error_cap)) {
        return PollResult::kFailed;
    }
    read_optional_field(response, "email", nullptr, email_out, email_cap);
    if (!read_required_field(response, "sessionToken", token_out, token_cap, "OAuth completado pero sin sessionToken",
                             error_out, error_cap)) {
        return PollResult::kFailed;
    }
    store_user_id(response);
    return PollResult::kCompleted;
}

}  // namespace

bool backend_auth_google_oauth(char* username_out, size_t username_cap, char* email_out, size_t email_cap,
                               char* token_out, size_t token_cap, char* error_out, size_t error_cap) {
    // The null stop means this variant cannot be cancelled: it blocks until the sign-in completes,
    // fails or times out.
    return backend_auth_google_oauth_until_stopped(nullptr, username_out, username_cap, email_out, email_cap,
                                                   token_out, token_cap, error_out, error_cap);
}

// Starts a session at the service, opens its authUrl in the browser and then polls by
// authRequestId until the service reports an end. All of it runs on the calling thread and can
// take minutes, so it must not be the UI thread. Each false return has written a text for the
// user.
bool backend_auth_google_oauth_until_stopped(ManualResetEvent* stop, char* username_out, size_t username_cap,
                                             char* email_out, size_t email_cap, char* token_out, size_t token_cap,
                                             char* error_out, size_t error_cap) {
    char response[4096] = "";
    uint32_t status = 0;
    if (!post_to_backend("/api/auth/google/session/start", "{}", &status, response, sizeof(response))) {
        backend_write_error(error_out, error_cap, "No se pudo iniciar OAuth con backend");
        return false;
    }
    if (status != 201) {
        backend_write_rejection(response, status, "Inicio OAuth rechazado (HTTP %d)", error_out, error_cap);
        return false;
    }
    char auth_url[1024];
    char request_id[128];
    char escaped_id[3 * sizeof(request_id)];
    char poll_url[512];
    static const char kPollPath[] = "/api/auth/google/session/";
    // The id goes into the poll path percent-encoded, so that it can never
    // name another path.
    bool valid = extract_json_string_field(response, "authUrl", auth_url, sizeof(auth_url)) &&
                 extract_json_string_field(response, "authRequestId", request_id, sizeof(request_id)) &&
                 is_web_address(auth_url) && http_escape_url_component(request_id, escaped_id, sizeof(escaped_id)) &&
                 strlen(g_backend_url) + strlen(kPollPath) + strlen(escaped_id) < sizeof(poll_url);
    if (!valid) {
        backend_write_error(error_out, error_cap, "Respuesta OAuth inválida desde backend");
        return false;
    }
    Text_Format(poll_url, sizeof(poll_url), "%s%s%s", g_backend_url, kPollPath, escaped_id);

    // Checked before the launch, so that a sign-in already cancelled during the first request does
    // not open a browser window.
    if (stop && stop->IsSet()) {
        backend_write_error(error_out, error_cap, kGoogleStopped);
        return false;
    }
    if (!s_uri_launcher(auth_url)) {
        backend_write_error(error_out, error_cap, "No se pudo abrir el navegador para Google OAuth");
        return false;
    }
    // Each round pauses before it polls, so the first poll comes one interval after the browser
    // opens. A stop request cuts a pause short; one that arrives during a poll is noticed at the
    // next pause.
    for (int attempt = 0; attempt < s_google_poll_attempts; ++attempt) {
        if (pause_before_poll(stop)) {
            backend_write_error(error_out, error_cap, kGoogleStopped);
            return false;
        }
        PollResult result = poll_google_session(poll_url, username_out, username_cap, email_out, email_cap,
                                                token_out, token_cap, error_out, error_cap);
        if (result == PollResult::kCompleted) return true;
        if (result == PollResult::kFailed) return false;
    }
    backend_write_error(error_out, error_cap, "Timeout esperando completar OAuth de Google");
    return false;
}

// Null puts the default launcher back, so s_uri_launcher is never null when it is called.
void backend_auth_set_uri_launcher(AuthUriLauncher launcher) {
    s_uri_launcher = launcher ? launcher : launch_with_default_handler;
}

// A count of zero or less restores both defaults and ignores interval_ms: (3, 10) polls up to
// three times, 10 ms apart, while (0, 50) goes back to 120 polls at 1000 ms. With a positive count
// an interval of 0 is accepted and removes the pause.
void backend_auth_set_google_polling(int attempts, unsigned interval_ms) {
    s_google_poll_attempts = attempts > 0 ? attempts : kGooglePollAttempts;
    s_google_poll_interval_ms = attempts > 0 ? interval_ms : kGooglePollIntervalMs;
}
