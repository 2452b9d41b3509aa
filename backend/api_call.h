// What every call of the REST backend shares: the GET that carries the
// session token, and judging an answer (did the exchange happen and answer
// the call's success status, and if not, the text for the user: the
// service's own "error" text, else the call's fixed text in the user's
// language, see message_texts.h).
#pragma once
#include <cstddef>
#include <cstdint>

// What distinguishes one call's outcome from another's.
struct BackendCall {
    uint32_t success_status;
    const char* transport_text;   // nothing was received
    const char* rejected_format;  // another status; %d receives it
};

// Writes text in the user's language (message_text), cut on a character
// boundary, into error_out, when given.
void backend_write_error(char* error_out, size_t error_cap, const char* text);
// The service's "error" text, cut on a character boundary; false when the answer has none.
bool backend_copy_service_error(const char* response, char* error_out, size_t error_cap);
// The service's "error" text, else rejected_format with the status.
void backend_write_rejection(const char* response, uint32_t status, const char* rejected_format, char* error_out,
                             size_t error_cap);
// GETs "<g_backend_url><path>?sessionToken=<token>" (the token
// percent-encoded) into response, of at most url_cap bytes; false when
// nothing was received or the address does not fit. path must already be
// encoded.
bool backend_get_with_session(const char* path, size_t url_cap, uint32_t* status, char* response,
                              size_t response_cap);

// A non-empty id percent-encoded for a path; false when it is empty or does not fit.
bool backend_escape_path_id(const char* id, char* out, size_t capacity);

// How a JSON body is sent: http_post_json or http_delete_json.
typedef bool (*BackendJsonSend)(const char* url, const char* body, uint32_t* status, char* response,
                                size_t response_cap);
// Sends {"sessionToken":<token>,"<key>":<value>} to url (both values
// JSON-escaped; value cut to 255 bytes); a null key sends the token alone.
// False when nothing was received or the body would not fit.
bool backend_send_with_session(BackendJsonSend send, const char* url, const char* key, const char* value,
                               uint32_t* status, char* response, size_t response_cap);

// True when the exchange happened and answered the success status;
// otherwise writes the user's text for the failure.
bool backend_accept_answer(const BackendCall& call, bool sent, uint32_t status, const char* response,
                           char* error_out, size_t error_cap);
