// What every REST call shares (see api_call.h).
#include "backend/api_call.h"

#include <algorithm>
#include <cstring>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/message_texts.h"
#include "backend/request_queue.h"
#include "platform/text.h"

void backend_write_error(char* error_out, size_t error_cap, const char* text) {
    Text_CopyUtf8(error_out, error_cap, message_text(text));
}

// The service's text is copied as it came, without passing through message_text as the fixed texts
// do. False also covers a null or zero-sized error_out, so backend_write_rejection then goes on to
// its own format.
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
        // message_text may hand back another string than rejected_format, and that string is the
        // format here, so it too must take exactly one int. The cast matches %d: status 503 with
        // "Login rechazado (HTTP %d)" gives "Login rechazado (HTTP 503)".
        Text_Format(error_out, error_cap, message_text(rejected_format), static_cast<int>(status));
    }
}

bool backend_accept_answer(const BackendCall& call, bool sent, uint32_t status, const char* response,
                           char* error_out, size_t error_cap) {
    // sent is judged first because status and response mean nothing without an exchange. On
    // success error_out is left untouched.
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
    BackendExchange exchange;
    // The response capacity is 0 because only the formed address is used here: http_get writes
    // straight into the caller's buffer and exchange.response stays empty.
    backend_form_get_with_session(exchange, path, url_cap, 0);
    return exchange.formed && http_get(exchange.url.c_str(), status, response, response_cap);
}

bool backend_escape_path_id(const char* id, char* out, size_t capacity) {
    return id && id[0] && http_escape_url_component(id, out, capacity);
}

namespace {

// {"sessionToken":…} with one optional text field; the token's copy is wiped.
bool form_session_body(const char* key, const char* value, char* body, size_t capacity) {
    char escaped_token[512];
    char escaped_value[256];
    json_escape(g_session_token, escaped_token, sizeof(escaped_token));
    json_escape(value ? value : "", escaped_value, sizeof(escaped_value));
    const bool formed = key ? Text_FormatWhole(body, capacity, "{\"sessionToken\":\"%s\",\"%s\":\"%s\"}",
                                               escaped_token, key, escaped_value)
                            : Text_FormatWhole(body, capacity, "{\"sessionToken\":\"%s\"}", escaped_token);
    memset(escaped_token, 0, sizeof(escaped_token));
    return formed;
}

}  // namespace

bool backend_send_with_session(BackendJsonSend send, const char* url, const char* key, const char* value,
                               uint32_t* status, char* response, size_t response_cap) {
    char body[1024];
    const bool formed = form_session_body(key, value, body, sizeof(body));
    // A body that did not fit is never passed to send. The body lives on this stack and is cleared
    // right after, so a send function that finishes its work later needs its own copy before it
    // returns.
    const bool sent = formed && send(url, body, status, response, response_cap);
    memset(body, 0, sizeof(body));
    return sent;
}

/* --- Exchanges off the UI thread --- */

namespace {

void wipe(std::string& text) {
    // The characters are overwritten before clear(), which by itself only sets the length to zero.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace

// Both strings can carry the token: a GET has it in the query of its url, a POST or DELETE in its
// JSON body.
BackendExchange::~BackendExchange() {
    wipe(url);
    wipe(body);
}

void backend_form_get_with_session(BackendExchange& exchange, const char* path, size_t url_cap, size_t response_cap) {
    // Percent-encoding turns one byte into at most three (%XX), so three times the token's size
    // holds any token with its terminator.
    char token[3 * sizeof(g_session_token)];
    char url[1024];
    // The smaller limit wins: a url_cap of 512 allows 511 characters, while 4096 still stops at
    // this buffer's 1024 bytes.
    const size_t limit = url_cap < sizeof(url) ? url_cap : sizeof(url);
    exchange.method = BackendExchange::kGet;
    exchange.response_cap = response_cap;
    exchange.formed = http_escape_url_component(g_session_token, token, sizeof(token)) &&
                      Text_FormatWhole(url, limit, "%s%s?sessionToken=%s", g_backend_url, path, token);
    if (exchange.formed) exchange.url = url;
    memset(url, 0, sizeof(url));
    memset(token, 0, sizeof(token));
}

void backend_form_send_with_session(BackendExchange& exchange, BackendExchange::Method method, const char* url,
                                    const char* key, const char* value, size_t response_cap) {
    char body[1024];
    const bool formed = form_session_body(key, value, body, sizeof(body));
    exchange.method = method;
    exchange.response_cap = response_cap;
    // A null url leaves the exchange unformed, just like a body that does not fit.
    // backend_exchange_run then sends nothing and the caller's judging reports a transport
    // failure.
    exchange.formed = formed && url;
    if (exchange.formed) {
        exchange.url = url;
        exchange.body = body;
    }
    memset(body, 0, sizeof(body));
}

void backend_exchange_run(BackendExchange& exchange) {
    // The results are reset first, so an exchange can run again, as run_register does, without
    // keeping parts of the earlier answer. An unformed one ends here with sent false, status 0 and
    // an empty response.
    exchange.sent = false;
    exchange.status = 0;
    exchange.response.clear();
    if (!exchange.formed) return;
    std::string response(exchange.response_cap, '\0');
    const char* url = exchange.url.c_str();
    const char* body = exchange.body.c_str();
    switch (exchange.method) {
        case BackendExchange::kGet:
            exchange.sent = http_get(url, &exchange.status, response.data(), response.size());
            break;
        case BackendExchange::kPost:
            exchange.sent = http_post_json(url, body, &exchange.status, response.data(), response.size());
            break;
        case BackendExchange::kDelete:
            exchange.sent = http_delete_json(url, body, &exchange.status, response.data(), response.size());
            break;
    }
    // The buffer was made response_cap bytes long and filled with zeros; this cuts it to the text
    // received. A 300-byte answer in a 2048-byte buffer becomes a string of length 300.
    response.resize(strlen(response.c_str()));
    exchange.response = std::move(response);
}

BackendApply backend_accepting(const BackendCall& call) {
    // The call is captured by reference, so the BackendCall must outlive the returned function,
    // including the whole time an asynchronous request waits. Pass a constant with static storage,
    // not a local.
    return [&call](const BackendExchange& answer, char* error_out, size_t error_cap) {
        return backend_accept_answer(call, answer.sent, answer.status, answer.response.c_str(), error_out, error_cap);
    };
}

bool backend_call(BackendExchange& exchange, const BackendApply& apply, char* error_out, size_t error_cap) {
    backend_exchange_run(exchange);
    return apply(exchange, error_out, error_cap);
}

void backend_done(const BackendDone& done, bool ok, const char* error) {
    if (done) done(ok, error ? error : "");
}

void backend_call_async(RequestLane& lane, std::unique_ptr<BackendExchange> exchange, BackendApply apply,
                        BackendDone done) {
    // The run step and the judging step both need the exchange, so they share ownership and it
    // lives until the later of the two closures is destroyed.
    std::shared_ptr<BackendExchange> shared(std::move(exchange));
    RequestQueue_Submit(
        lane, [shared] { backend_exchange_run(*shared); },
        [shared, apply = std::move(apply), done = std::move(done)] {
            char error[256] = "";
            const bool ok = apply(*shared, error, sizeof(error));
            backend_done(done, ok, error);
        });
}
