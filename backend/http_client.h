// Blocking HTTP requests for the REST calls and image downloads. Every call
// goes through one application-wide session that keeps connections alive
// and reuses them, so a request after the first pays no new TCP connect or
// TLS handshake; the functions may run on any thread at once (the screens
// call them from the request threads, see request_queue.h). The status code
// never decides the result: a 404 answer is a successful exchange.
#pragma once
#include <cstddef>
#include <cstdint>

// True once a response was received. status_out (may be null) gets the status
// code; body_out (may be null, or body_cap 0: the body is not read) gets at
// most body_cap - 1 bytes of the body, terminated.
bool http_get(const char* url, uint32_t* status_out, char* body_out, size_t body_cap);
// Sends json_body (required) with "Content-Type: application/json".
bool http_post_json(const char* url, const char* json_body, uint32_t* status_out, char* body_out,
                    size_t body_cap);
// Sends json_body on the calling thread's main context and returns at once;
// the answer, if any, is thrown away. For notices to the service that must
// not hold up the window (a sign-out). False when the URL is unusable.
bool http_post_json_in_background(const char* url, const char* json_body);
// A null json_body sends "{}".
bool http_delete_json(const char* url, const char* json_body, uint32_t* status_out, char* body_out,
                      size_t body_cap);
// True when the whole body was read into a malloc'ed buffer that the caller
// frees with free(); an empty body gives a null buffer and length 0. All four
// arguments are required.
bool http_get_binary(const char* url, uint32_t* status_out, uint8_t** data_out, size_t* length_out);

// Percent-encodes a value from the service (an id, a token) for a URL path
// segment or query value, so it can never change which path is requested.
// Letters, digits and "-_.~" stay as they are. False (out emptied) when the
// encoded value does not fit, or for "." and "..", which no encoding keeps
// from being read as a step up the path.
bool http_escape_url_component(const char* value, char* out, size_t capacity);

// Time-outs of every request: name resolution plus TCP connect, and each
// socket read or write after that. Defaults 10000 ms and 30 s; tests shorten them.
void http_set_timeouts(unsigned connect_timeout_ms, unsigned io_timeout_seconds);

// Ends every exchange under way at once (as failures): for the shutdown.
void http_cancel_all();
// Closes the kept-alive connections; the next request connects afresh.
void http_forget_connections();
