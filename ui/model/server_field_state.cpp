// The server field's rules (see server_field_state.h).
#include "ui/model/server_field_state.h"

#include <cstring>

#include "platform/text.h"

namespace {

// Turns a typed server address into a backend URL, and decides from the last server check whether
// a sign-in may go on. The address is trimmed, lower-cased, split into scheme, host and port,
// validated, and put together again in one normal form. That form matters because the verdict
// compares URLs byte for byte: a check counts only for the exact URL it was made for.
constexpr size_t kHostLimit = 95;  // the longest host the endpoint derivation keeps whole

bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A DNS name or IPv4 address, already lower-cased: labels of letters,
// digits and inner '-', none empty.
bool is_host(const char* host, size_t length) {
    if (length == 0 || length > kHostLimit) return false;
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = host[i];
        if (!is_host_char(c)) return false;
        if (c == '.') {
            // A label may not be empty or end in '-'. Testing label first also guarantees i > 0
            // before host[i - 1] is read.
            if (label == 0 || host[i - 1] == '-') return false;
            label = 0;
        } else {
            if (c == '-' && label == 0) return false;
            ++label;
        }
    }
    // The last label has no dot after it to trigger the checks above, so "host." and "host-" are
    // refused here.
    return label > 0 && host[length - 1] != '-';
}

// "1" to "65535"; 0 otherwise.
unsigned parse_port(const char* text, size_t length) {
    // Five digits are at most 99999, so the sum below can't overflow before the range test.
    // Leading zeros count as digits: "00080" gives 80, "000080" gives 0.
    if (length == 0 || length > 5) return 0;
    unsigned port = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        port = port * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return port <= 65535 ? port : 0;
}

// Empties url along with returning the key, so a caller never finds a partial result next to a
// problem.
const char* fail(char* url, const char* key) {
    url[0] = '\0';
    return key;
}

}  // namespace

const char* server_address_to_url(const char* typed, const char* default_url, char* url, size_t capacity) {
    if (!url || capacity == 0) return "server_bad_address";
    char text[256];
    Text_Copy(text, sizeof(text), typed);
    const char* start = text;
    while (*start == ' ' || *start == '\t') ++start;
    size_t length = strlen(start);
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t')) --length;
    if (length == 0) {
        if (!Text_FormatWhole(url, capacity, "%s", default_url ? default_url : "")) return fail(url, "server_bad_address");
        return nullptr;
    }
    // Text_Copy may have cut a text that fills the buffer, and a cut address could name another
    // host.
    if (length >= sizeof(text) - 1) return fail(url, "server_bad_address");
    char address[256];
    for (size_t i = 0; i < length; ++i) {
        char c = start[i];
        address[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    address[length] = '\0';

    const char* scheme = nullptr;
    const char* rest = address;
    if (const char* separator = strstr(address, "://")) {
        if (strncmp(address, "https://", 8) == 0) scheme = "https";
        else if (strncmp(address, "http://", 7) == 0) scheme = "http";
        else return fail(url, "server_bad_scheme");
        rest = separator + 3;
    }
    size_t rest_length = strlen(rest);
    if (rest_length > 0 && rest[rest_length - 1] == '/') --rest_length;  // "https://host/" names the same
    // A path, query, user name or IPv6 literal is not a server address here.
    if (rest_length == 0 || strcspn(rest, "/?#@[]") < rest_length) return fail(url, "server_bad_address");

    size_t host_length = strcspn(rest, ":");
    unsigned port = 0;
    if (host_length < rest_length) {
        port = parse_port(rest + host_length + 1, rest_length - host_length - 1);
        // 0 means unusable here, so "host:", "host:0" and "host:70000" all stop; past this point
        // port 0 means that none was typed.
        if (port == 0) return fail(url, "server_bad_port");
    }
    if (!is_host(rest, host_length)) return fail(url, "server_bad_address");
    // With no scheme typed, the port decides: "host" and "host:443" become https, "host:8080"
    // becomes http.
    if (!scheme) scheme = port == 0 || port == 443 ? "https" : "http";
    bool default_port = port == 0 || (port == 443 && strcmp(scheme, "https") == 0) ||
                        (port == 80 && strcmp(scheme, "http") == 0);
    bool fits = default_port ? Text_FormatWhole(url, capacity, "%s://%.*s", scheme, static_cast<int>(host_length), rest)
                             : Text_FormatWhole(url, capacity, "%s://%.*s:%u", scheme, static_cast<int>(host_length),
                                                rest, port);
    return fits ? nullptr : fail(url, "server_bad_address");
}

ServerSignInVerdict server_check_verdict(const ServerCheck& check, const char* url) {
    // Comes first: an answer, or the user's confirmation, for another address says nothing about
    // this one.
    if (!url || strcmp(check.url, url) != 0) return SERVER_SIGN_IN_CHECK;
    // Tested before outcome, which means nothing until an answer is in; a new ServerCheck already
    // holds SERVICE_CAPS_UNREACHABLE.
    if (check.pending) return SERVER_SIGN_IN_WAIT;
    if (!check.answered) return SERVER_SIGN_IN_CHECK;
    switch (check.outcome) {
        case SERVICE_CAPS_LISTED:
            return SERVER_SIGN_IN_GO;
        case SERVICE_CAPS_NOT_LISTED:
            return check.confirmed ? SERVER_SIGN_IN_GO : SERVER_SIGN_IN_CONFIRM;
        default:
            return SERVER_SIGN_IN_CHECK;  // it may answer now
    }
}

// Unlike the verdict, this doesn't compare URLs: it describes whatever check it is given. One that
// is neither pending nor answered has no line.
const char* server_check_status_key(const ServerCheck& check) {
    if (check.pending) return "server_checking";
    if (!check.answered) return nullptr;
    switch (check.outcome) {
        case SERVICE_CAPS_LISTED: return "server_found";
        case SERVICE_CAPS_NOT_LISTED: return "server_not_listed";
        case SERVICE_CAPS_NOT_JSON: return "server_not_velto";
        case SERVICE_CAPS_REDIRECTED: return "server_redirected";
        case SERVICE_CAPS_UNREACHABLE: return "server_unreachable";
        case SERVICE_CAPS_BAD_ADDRESS: return "server_bad_address";
    }
    return nullptr;
}
