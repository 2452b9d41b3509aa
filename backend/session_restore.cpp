// The start-up restore of a stored session (see session_restore.h).
#include "backend/session_restore.h"

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "backend/spaces_api.h"
#include "platform/text.h"

bool try_auto_restore_session() {
    char stored_url[128];
    char stored_username[64];
    char stored_token[256];
    if (!load_local_session(stored_url, sizeof(stored_url), stored_username, sizeof(stored_username), stored_token,
                            sizeof(stored_token))) {
        return false;
    }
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
    // The service may have changed since the session was stored: ask again.
    service_caps_discover(g_backend_url);
    sync_voice_server_from_backend_url(g_backend_url);
    save_local_session(g_backend_url, g_username, g_session_token);
    // The hub opens with the user's spaces; a failed load leaves it empty.
    char spaces_error[256];
    backend_load_spaces(spaces_error, sizeof(spaces_error));
    return g_username[0] != '\0';
}
