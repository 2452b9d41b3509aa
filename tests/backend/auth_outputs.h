// The output buffers the sign-in screens pass to the authentication calls,
// and the calls made with them, shared by the scripted and service tests.
#pragma once
#include "backend/auth_api.h"

// Holds the text buffers that the authentication calls fill, and wraps each call so that a buffer
// travels with the sizeof of its own array. A wrapper returns the call's bool unchanged and leaves
// the outputs in the caller's struct. The buffers start as empty strings, so a test can print or
// compare them even where a call wrote nothing.
struct AuthOutputs {
    char username[64] = "";
    char email[128] = "";
    char token[256] = "";
    char error[256] = "";
};

inline bool LoginInto(AuthOutputs* out, const char* email, const char* password) {
    return backend_auth_login(email, password, out->username, sizeof(out->username), out->email, sizeof(out->email),
                              out->token, sizeof(out->token), out->error, sizeof(out->error));
}

// Registration has no email output, so out->email keeps what it held before the call.
inline bool RegisterInto(AuthOutputs* out, const char* email, const char* password) {
    return backend_auth_register(email, password, out->username, sizeof(out->username), out->token,
                                 sizeof(out->token), out->error, sizeof(out->error));
}

inline bool RestoreInto(AuthOutputs* out, const char* token) {
    return backend_auth_restore_session(token, out->username, sizeof(out->username), out->email, sizeof(out->email),
                                        out->token, sizeof(out->token), out->error, sizeof(out->error));
}

inline bool GoogleInto(AuthOutputs* out) {
    return backend_auth_google_oauth(out->username, sizeof(out->username), out->email, sizeof(out->email),
                                     out->token, sizeof(out->token), out->error, sizeof(out->error));
}
