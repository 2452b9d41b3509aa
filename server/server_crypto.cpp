// libsodium wrappers for passwords, tokens and ids.
#include "server/server_crypto.h"

#include <sodium.h>

#include <cctype>

// Hands out password hashes, random tokens and ids, all through libsodium. ServerCrypto_Init has
// to come first: it starts the library and may lower the two cost settings that hashing reads.
// Verification does not need them, because the hash text carries its own cost, so hashes made
// under either setting still verify.
static unsigned long long g_opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
static size_t g_memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

bool ServerCrypto_Init(bool fastKdf) {
    if (sodium_init() < 0) return false;
    if (fastKdf) {
        g_opsLimit = crypto_pwhash_OPSLIMIT_MIN;
        g_memLimit = crypto_pwhash_MEMLIMIT_MIN;
    }
    return true;
}

std::string ServerCrypto_HashPassword(const std::string& password) {
    char hashed[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hashed, password.data(), password.size(), g_opsLimit, g_memLimit) != 0) return "";
    return hashed;
}

bool ServerCrypto_VerifyPassword(const std::string& storedHash, const std::string& password) {
    // An empty hash is what a failed ServerCrypto_HashPassword returns; it matches no password.
    if (storedHash.empty()) return false;
    return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

static std::string ToHex(const unsigned char* bytes, size_t count) {
    // sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters; the NUL is
    // then dropped.
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, count);
    hex.pop_back();
    return hex;
}

std::string ServerCrypto_NewSessionToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return ToHex(bytes, sizeof bytes);
}

std::string ServerCrypto_TokenDigest(const std::string& token) {
    unsigned char digest[32];
    // Unkeyed and unsalted, so the same token always gives the same digest. It covers the token's
    // text, so a change of letter case changes the digest.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return ToHex(digest, sizeof digest);
}

bool ServerCrypto_LooksLikeToken(const std::string& token) {
    if (token.size() != 64) return false;
    for (unsigned char c : token)
        if (!isxdigit(c)) return false;
    return true;
}

std::string ServerCrypto_NewId(const char* prefix) {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    return std::string(prefix) + ToHex(bytes, sizeof bytes);
}

std::string ServerCrypto_NewInviteCode() {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    // The 1 taken off excludes the terminating NUL, leaving indexes 0 to 31, each equally likely.
    for (int i = 0; i < 8; i++) code.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
    return code;
}
