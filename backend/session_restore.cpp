// The start-up restore of a stored session (see session_restore.h).
#include "backend/session_restore.h"

#include <glib.h>

#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "backend/spaces_api.h"
#include "platform/text.h"

namespace {

struct RestoreRequest {
    SessionRestoreDone done;
    void* data;
    unsigned generation;  // the stored session's when the restore began
};

// The stored session, confirmed by the service.
bool restore_stored_session(const char* stored_url, const char* stored_username, const char* stored_token) {
    Text_Copy(g_backend_url, sizeof(g_backend_url), stored_url);
    sync_voice_server_from_backend_url(g_backend_url);

    char username[64];
    char email[128];
    char token[256];
    char error[256];
    int status = 0;
    if (!backend_auth_restore_session(stored_token, username, sizeof(username), email, sizeof(email), token,
                                      sizeof(token), error, sizeof(error), &status)) {
        // Only a refusal ends the stored session. A service that is down,
        // slow or answers nonsense says nothing about it: the file stays, so
        // the next start (or a sign-in) tries again and nobody has to type
        // the password because the network was away.
        if (status == 401 || status == 403) clear_local_session();
        return false;
    }
    Text_Copy(g_username, sizeof(g_username), username[0] ? username : stored_username);
    Text_Copy(g_user_email, sizeof(g_user_email), email[0] ? email : stored_username);
    Text_Copy(g_session_token, sizeof(g_session_token), token[0] ? token : stored_token);
    memset(token, 0, sizeof(token));
    // The service may have changed since the session was stored: ask again.
    service_caps_discover(g_backend_url);
    sync_voice_server_from_backend_url(g_backend_url);
    save_local_session(g_backend_url, g_username, g_session_token);
    // The hub opens with the user's spaces; a failed load leaves it empty.
    char spaces_error[256];
    backend_load_spaces(spaces_error, sizeof(spaces_error));
    return g_username[0] != '\0';
}

void on_session_loaded(bool found, const char* backend_url, const char* username, const char* token, void* data) {
    auto* request = static_cast<RestoreRequest*>(data);
    // Someone signed in (or out) while the keyring answered: theirs is the session now.
    const bool current = request->generation == local_session_generation();
    const bool signed_in = found && current && restore_stored_session(backend_url, username, token);
    SessionRestoreDone done = request->done;
    void* done_data = request->data;
    delete request;
    if (done) done(signed_in, done_data);
}

struct Waiter {
    bool finished = false;
    bool signed_in = false;
};

void on_waited(bool signed_in, void* data) {
    auto* waiter = static_cast<Waiter*>(data);
    waiter->signed_in = signed_in;
    waiter->finished = true;
}

}  // namespace

void begin_auto_restore_session(SessionRestoreDone done, void* data) {
    load_local_session_async(on_session_loaded, new RestoreRequest{done, data, local_session_generation()});
}

bool try_auto_restore_session() {
    Waiter waiter;
    begin_auto_restore_session(on_waited, &waiter);
    while (!waiter.finished) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    return waiter.signed_in;
}
