// What every call of the REST backend shares: the GET that carries the
// session token, and judging an answer (did the exchange happen and answer
// the call's success status, and if not, the text for the user: the
// service's own "error" text, else the call's fixed Spanish text).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct RequestLane;

// What distinguishes one call's outcome from another's.
struct BackendCall {
    uint32_t success_status;
    const char* transport_text;   // nothing was received
    const char* rejected_format;  // another status; %d receives it
};

// Writes text (cut on a character boundary) into error_out, when given.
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

/* --- Exchanges off the UI thread --- */

// One REST exchange: formed on the UI thread from the session's values,
// run on any thread (it reads no global), judged on the UI thread again.
// What it held of the token is wiped when it ends.
struct BackendExchange {
    enum Method { kGet, kPost, kDelete };
    Method method = kGet;
    std::string url;
    std::string body;  // POST and DELETE
    size_t response_cap = 4096;
    bool formed = false;  // false: nothing is sent, the answer reads as a transport failure
    bool sent = false;
    uint32_t status = 0;
    std::string response;

    BackendExchange() = default;
    BackendExchange(const BackendExchange&) = delete;
    BackendExchange& operator=(const BackendExchange&) = delete;
    ~BackendExchange();
};

// Forms a GET of "<g_backend_url><path>?sessionToken=<token>" (at most url_cap bytes).
void backend_form_get_with_session(BackendExchange& exchange, const char* path, size_t url_cap, size_t response_cap);
// Forms a POST or DELETE of {"sessionToken":<token>,"<key>":<value>} to url, as backend_send_with_session.
void backend_form_send_with_session(BackendExchange& exchange, BackendExchange::Method method, const char* url,
                                    const char* key, const char* value, size_t response_cap);
// Runs the exchange on the calling thread (blocks).
void backend_exchange_run(BackendExchange& exchange);

// What an answer does on the UI thread: true for success, else the user's
// text in error_out (256 bytes).
using BackendApply = std::function<bool(const BackendExchange& exchange, char* error_out, size_t error_cap)>;
// What the screen does after it: ok, and the text for the user when not.
using BackendDone = std::function<void(bool ok, const char* error)>;

// The apply of a call whose answer needs only its status judged.
BackendApply backend_accepting(const BackendCall& call);

// Blocking: run, then apply.
bool backend_call(BackendExchange& exchange, const BackendApply& apply, char* error_out, size_t error_cap);
// Asynchronous: the exchange on a request thread of the lane, apply and
// done on the UI thread (neither runs when the lane or the sign-in moved on).
void backend_call_async(RequestLane& lane, std::unique_ptr<BackendExchange> exchange, BackendApply apply,
                        BackendDone done);
// Calls done with ok and the text, on the UI thread.
void backend_done(const BackendDone& done, bool ok, const char* error);
