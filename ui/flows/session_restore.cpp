// The start-up restore of a stored session (see session_restore.h).
#include "ui/flows/session_restore.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/request_queue.h"
#include "backend/service_caps.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"

namespace {

struct StoredSession {
    char url[128];
    char username[64];
    char token[256];
    ~StoredSession() { memset(token, 0, sizeof(token)); }
};

// The stored session, or null when none was found.
using StoredLoaded = std::function<void(std::shared_ptr<StoredSession> stored)>;

// What a restore waits for while the session file and the keyring answer.
struct StoredLoad {
    unsigned generation = local_session_generation();  // a sign-in or sign-out since moves it on
    StoredLoaded loaded;
};

void on_stored_loaded(bool found, const char* url, const char* username, const char* token, void* data) {
    std::unique_ptr<StoredLoad> load(static_cast<StoredLoad*>(data));
    if (!found || load->generation != local_session_generation()) return load->loaded(nullptr);
    auto stored = std::make_shared<StoredSession>();
    Text_Copy(stored->url, sizeof(stored->url), url);
    Text_Copy(stored->username, sizeof(stored->username), username);
    Text_Copy(stored->token, sizeof(stored->token), token);
    // The stored session's service becomes the one every call talks to.
    Text_Copy(g_backend_url, sizeof(g_backend_url), url);
    sync_voice_server_from_backend_url(g_backend_url);
    load->loaded(std::move(stored));
}

// loaded once the token is known, on the caller's main context (at once
// when the file settles it).
void load_stored_session(StoredLoaded loaded) {
    load_local_session_async(on_stored_loaded, new StoredLoad{local_session_generation(), std::move(loaded)});
}

// Only a refusal ends the stored session. A service that is down, slow or
// answers nonsense says nothing about it: the file stays, so the next start
// (or a sign-in) tries again and nobody has to type the password because
// the network was away.
void forget_refused_session(int status) {
    if (status == 401 || status == 403) clear_local_session();
}

bool g_service_was_away = false;  // UI thread

void adopt_restored_identity(const StoredSession& stored, const char* username, const char* email,
                             const char* token) {
    Text_Copy(g_username, sizeof(g_username), username[0] ? username : stored.username);
    Text_Copy(g_user_email, sizeof(g_user_email), email[0] ? email : stored.username);
    Text_Copy(g_session_token, sizeof(g_session_token), token[0] ? token : stored.token);
}

// Once the service was asked again what it offers.
void store_restored_session() {
    sync_voice_server_from_backend_url(g_backend_url);
    save_local_session(g_backend_url, g_username, g_session_token);
}

// The restore's exchanges, once the stored token is known.
void confirm_stored_session(RequestLane& lane, std::shared_ptr<StoredSession> stored,
                            std::function<void(bool signed_in)> done) {
    RequestLane* next = &lane;
    backend_auth_restore_session_async(
        lane, stored->token, [stored, next, done](bool ok, const char*, const BackendIdentity& identity) {
            g_service_was_away = !ok && (identity.status == 0 || identity.status >= 500);
            if (!ok) {
                forget_refused_session(identity.status);
                return done(false);
            }
            adopt_restored_identity(*stored, identity.username, identity.email, identity.token);
            // The service may have changed since the session was stored: ask again.
            service_caps_discover_async(*next, g_backend_url, [next, done] {
                store_restored_session();
                // The hub opens with the user's spaces; a failed load leaves it empty.
                backend_load_spaces_async(*next, [done](bool, const char*) { done(g_username[0] != '\0'); });
            });
        });
}

}  // namespace

bool try_auto_restore_session() {
    bool answered = false;
    std::shared_ptr<StoredSession> held;
    load_stored_session([&](std::shared_ptr<StoredSession> stored) {
        answered = true;
        held = std::move(stored);
    });
    while (!answered) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    if (!held) return false;
    const StoredSession& stored = *held;
    char username[64];
    char email[128];
    char token[256];
    char error[256];
    int status = 0;
    if (!backend_auth_restore_session(stored.token, username, sizeof(username), email, sizeof(email), token,
                                      sizeof(token), error, sizeof(error), &status)) {
        forget_refused_session(status);
        return false;
    }
    adopt_restored_identity(stored, username, email, token);
    memset(token, 0, sizeof(token));
    // The service may have changed since the session was stored: ask again.
    service_caps_discover(g_backend_url);
    store_restored_session();
    // The hub opens with the user's spaces; a failed load leaves it empty.
    char spaces_error[256];
    backend_load_spaces(spaces_error, sizeof(spaces_error));
    return g_username[0] != '\0';
}

bool session_restore_service_was_away() { return g_service_was_away; }

bool try_auto_restore_session_async(RequestLane& lane, std::function<void(bool signed_in)> done) {
    if (!local_session_stored()) return false;
    RequestLane* next = &lane;
    load_stored_session([next, done](std::shared_ptr<StoredSession> stored) {
        if (!stored) return done(false);
        confirm_stored_session(*next, std::move(stored), done);
    });
    return true;
}
