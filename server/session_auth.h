// Sessions of signed-in users, shared by the REST API and the chat
// WebSocket, and the password work that runs off the main loop: a
// memory-hard hash takes tens of milliseconds and 64 MB, so it runs on a
// small pool of its own and the answer follows when it is done.
#pragma once
#include "server/store.h"

#include <functional>
#include <string>

void SessionAuth_Init();
void SessionAuth_Cleanup();

// The user of a session token; false for a missing, malformed or unknown token.
bool SessionAuth_UserForToken(const std::string& token, UserRecord* out);
// A new session for the user; its token, or empty when it could not be stored.
std::string SessionAuth_Open(const UserRecord& user);
void SessionAuth_Close(const std::string& token);

// Runs on the main loop once the password work is done.
using PasswordHashDone = std::function<void(const std::string& hash)>;
using PasswordCheckDone = std::function<void(bool matches)>;
// False (and nothing is started) when too many password checks are queued.
bool SessionAuth_HashPasswordAsync(const std::string& password, PasswordHashDone done);
// An empty stored hash (unknown user, or an account without password) takes
// as long as a real check and never matches.
bool SessionAuth_CheckPasswordAsync(const std::string& storedHash, const std::string& password, PasswordCheckDone done);
