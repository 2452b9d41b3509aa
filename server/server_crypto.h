// Secrets of the service: password hashes (libsodium's memory-hard
// crypto_pwhash), session tokens and ids from the system CSPRNG, and the
// one-way hash under which session tokens are stored.
#pragma once
#include <string>

// False when libsodium cannot start. fastKdf lowers the password hashing
// cost to libsodium's minimum (tests only; the default stays "interactive").
bool ServerCrypto_Init(bool fastKdf);

// crypto_pwhash_str of password; empty on failure (out of memory).
std::string ServerCrypto_HashPassword(const std::string& password);
bool ServerCrypto_VerifyPassword(const std::string& storedHash, const std::string& password);

// 32 random bytes as 64 lower-case hex digits.
std::string ServerCrypto_NewSessionToken();
// Hex BLAKE2b of a token: what the database keeps, so a copy of the
// database does not hand out live sessions.
std::string ServerCrypto_TokenDigest(const std::string& token);
// True for text shaped like a session token (64 hex digits).
bool ServerCrypto_LooksLikeToken(const std::string& token);

// prefix + 16 random hex digits: ids that are never substrings of each other
// (the client matches events to spaces by substring).
std::string ServerCrypto_NewId(const char* prefix);
// An invitation code: 8 characters from an alphabet without look-alikes.
std::string ServerCrypto_NewInviteCode();
