// The REST backend: accounts, spaces, members, invitations, rooms and space
// images over HTTP (http_server.h, on the main loop). Every request but
// sign-up, sign-in and the Google consent page needs a session token, taken
// from the "sessionToken" query or body field or an "Authorization: Bearer"
// header. Refusals are {"error":"..."}.
#pragma once
#include "server/http_server.h"

#include <string>
#include <vector>

struct HttpApiConfig {
    std::string publicAddress;  // for the Google page URL
    int httpPort = 8080;
    bool googleStandin = false;  // serve the local stand-in for Google sign-in
    bool tls = false;            // the page is served over https
};
void HttpApi_Configure(const HttpApiConfig& config);

// The handler, body caps and body gate of the REST listener. The gate
// refuses a large body (a space with its image) whose session token, in the
// query or as the body's leading "sessionToken" member, is not valid, before
// more than its first part is read.
void HttpApi_Handle(const HttpExchangeRef& exchange);
size_t HttpApi_BodyCap(const std::string& method, const std::vector<std::string>& segments);
int HttpApi_BodyGate(const HttpRequest& request, std::string_view bodyStart, std::string* text);

// Answers, shared with the Google sign-in pages; each writes the request line to the log.
void HttpApi_ReplyJson(const HttpExchangeRef& exchange, int status, const std::string& json);
void HttpApi_ReplyError(const HttpExchangeRef& exchange, int status, const std::string& text);
void HttpApi_ReplyHtml(const HttpExchangeRef& exchange, int status, const std::string& html);
