// Google sign-in, simulated on this machine: the start answer points the
// browser to a consent page of this service; approving it there (or by the
// same form POST from a test) completes the request, and the client's poll
// then receives the session. Requests live in memory for 10 minutes.
#pragma once
#include "server/http_server.h"

#include <string>

void GoogleSignin_SetPublicBase(const std::string& baseUrl);
void GoogleSignin_Cleanup();

// POST /api/auth/google/session/start
void GoogleSignin_Start(const HttpExchangeRef& exchange);
// GET /api/auth/google/session/<requestId>
void GoogleSignin_Poll(const HttpExchangeRef& exchange, const std::string& requestId);
// GET /auth/google?requestId=...
void GoogleSignin_ConsentPage(const HttpExchangeRef& exchange, const std::string& requestId);
// POST /auth/google/approve and /auth/google/deny (form-encoded)
void GoogleSignin_Decide(const HttpExchangeRef& exchange, const std::string& formBody, bool approve);
