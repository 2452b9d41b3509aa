// What every REST call shares (see api_call.h).
#include "backend/api_call.h"

#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/message_texts.h"
#include "platform/text.h"

void backend_write_error(char* error_out, size_t error_cap, const char* text) {
    Text_CopyUtf8(error_out, error_cap, message_text(text));
}

bool backend_copy_service_error(const char* response, char* error_out, size_t error_cap) {
    if (!error_out || error_cap == 0 || !extract_json_string_field(response, "error", error_out, error_cap)) {
        return false;
    }
    // A cut text must not end inside a UTF-8 character.
    error_out[Text_Utf8BoundaryPrefix(error_out, strlen(error_out))] = '\0';
    return true;
}

void backend_write_rejection(const char* response, uint32_t status, const char* rejected_format, char* error_out,
                             size_t error_cap) {
    if (!backend_copy_service_error(response, error_out, error_cap)) {
        Text_Format(error_out, error_cap, message_text(rejected_format), static_cast<int>(status));
    }
}

bool backend_accept_answer(const BackendCall& call, bool sent, uint32_t status, const char* response,
                           char* error_out, size_t error_cap) {
    if (!sent) {
        backend_write_error(error_out, error_cap, call.transport_text);
        return false;
    }
    if (status != call.success_status) {
        backend_write_rejection(response, status, call.rejected_format, error_out, error_cap);
        return false;
    }
    return true;
}

bool backend_get_with_session(const char* path, size_t url_cap, uint32_t* status, char* response,
                              size_t response_cap) {
    char token[3 * sizeof(g_session_token)];
    char url[1024];
    const size_t limit = url_cap < sizeof(url) ? url_cap : sizeof(url);
    const bool formed = http_escape_url_component(g_session_token, token, sizeof(token)) &&
                        Text_FormatWhole(url, limit, "%s%s?sessionToken=%s", g_backend_url, path, token);
    const bool sent = formed && http_get(url, status, response, response_cap);
    // Both held the token.
    memset(url, 0, sizeof(url));
    memset(token, 0, sizeof(token));
    return sent;
}

bool backend_escape_path_id(const char* id, char* out, size_t capacity) {
    return id && id[0] && http_escape_url_component(id, out, capacity);
}

bool backend_send_with_session(BackendJsonSend send, const char* url, const char* key, const char* value,
                               uint32_t* status, char* response, size_t response_cap) {
    char escaped_token[512];
    char escaped_value[256];
    json_escape(g_session_token, escaped_token, sizeof(escaped_token));
    json_escape(value ? value : "", escaped_value, sizeof(escaped_value));
    char body[1024];
    const bool formed = key ? Text_FormatWhole(body, sizeof(body), "{\"sessionToken\":\"%s\",\"%s\":\"%s\"}",
                                               escaped_token, key, escaped_value)
                            : Text_FormatWhole(body, sizeof(body), "{\"sessionToken\":\"%s\"}", escaped_token);
    memset(escaped_token, 0, sizeof(escaped_token));
    const bool sent = formed && send(url, body, status, response, response_cap);
    memset(body, 0, sizeof(body));
    return sent;
}
