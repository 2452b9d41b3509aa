// Sessions of signed-in users, shared by the REST API and the chat
// WebSocket, and the password work that runs off the main loop: a
// memory-hard hash takes tens of milliseconds and 64 MB, so it runs on a
// small pool of its own, fed from a queue that owners share fairly, and the
// answer follows when it is done.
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

// Runs on the main loop once the password work is done, or when the job gave
// its place in the queue up to a fairer share before it ran (ran false).
struct PasswordResult {
    bool ran = false;
    bool matches = false;  // a check
    std::string hash;      // a hash; empty when hashing failed
};
using PasswordWorkDone = std::function<void(const PasswordResult& result)>;
// The queue's places are shared between owners (see password_queue.h):
// these name them for a sign-in and a sign-up.
std::string SessionAuth_SignInOwner(const std::string& account, bool accountExists);
extern const char kSessionAuthSignUpOwner[];
// False (and nothing is started) when the queue has no place for the owner.
bool SessionAuth_HashPasswordAsync(const std::string& owner, const std::string& password, PasswordWorkDone done);
// An empty stored hash (unknown user, or an account without password) takes
// as long as a real check and never matches.
bool SessionAuth_CheckPasswordAsync(const std::string& owner, const std::string& storedHash,
                                    const std::string& password, PasswordWorkDone done);
