// The sign-in page's server field without widgets: what a typed address
// means as a backend URL, and what the check of a server (its discovery
// request) allows. No GTK, tested without a display; UI thread only. The
// field itself is server_field.h.
#pragma once
#include <cstddef>

#include "backend/service_caps.h"

/* --- Typed address --- */

// Reads the typed text (blanks around it ignored) as a backend URL
// "scheme://host[:port]": "host" means https://host, "host:port" means
// http://host:port (https for 443), and a full http(s):// URL may end in
// one '/'. Default ports are dropped and the host is lower-cased. Empty text
// gives default_url. Returns null when url holds the result, else the text
// key of the problem (url emptied).
const char* server_address_to_url(const char* typed, const char* default_url, char* url, size_t capacity);

/* --- Check --- */

// The last check the field started, for one URL.
struct ServerCheck {
    char url[128] = "";
    unsigned generation = 0;  // tells its answer from a later check's
    bool pending = false;
    bool answered = false;
    ServiceCapsOutcome outcome = SERVICE_CAPS_UNREACHABLE;
    ServiceCaps caps;
    bool confirmed = false;  // the user chose to sign in although it lists nothing
};

enum ServerSignInVerdict {
    SERVER_SIGN_IN_GO,       // the credentials may go to the server
    SERVER_SIGN_IN_WAIT,     // the check of this URL is under way
    SERVER_SIGN_IN_CONFIRM,  // it answered without a list: ask the user first
    SERVER_SIGN_IN_CHECK,    // no usable answer for this URL: check it (again)
};
ServerSignInVerdict server_check_verdict(const ServerCheck& check, const char* url);

// The text key of the status line under the field for a check (null: no
// line), and of the message when a sign-in waited for a check that failed.
const char* server_check_status_key(const ServerCheck& check);
