// The REST backend: accounts, spaces, members, invitations, rooms and space
// images over HTTP (libsoup's SoupServer on the main loop). Every request
// but sign-up, sign-in and the Google consent page needs a session token,
// taken from the "sessionToken" query or body field or an
// "Authorization: Bearer" header. Refusals are {"error":"..."}.
#pragma once
#include <libsoup/soup.h>

#include <string>

// What the REST layer needs to know of the listener (for the Google page URL).
struct HttpApiConfig {
    std::string publicAddress;
    int httpPort = 8080;
};

// Installs the handlers (body caps, routes, request log) on server.
void HttpApi_Attach(SoupServer* server, const HttpApiConfig& config);

// Reply helpers shared with the Google sign-in pages.
void HttpApi_ReplyJson(SoupServerMessage* msg, int status, const std::string& json);
void HttpApi_ReplyError(SoupServerMessage* msg, int status, const std::string& text);
void HttpApi_ReplyHtml(SoupServerMessage* msg, int status, const std::string& html);

// A message parked while password work runs; Resume answers it unless the
// client has gone away meanwhile.
struct PausedReply;
PausedReply* HttpApi_Pause(SoupServerMessage* msg);
void HttpApi_ResumeJson(PausedReply* reply, int status, const std::string& json);
