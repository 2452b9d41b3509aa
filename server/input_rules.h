// What the service accepts from its clients: e-mail addresses, passwords,
// user, space and room names, invitation codes, chat texts and space images.
// Each check returns an empty text when the input is fine, else the refusal
// text sent back to the user.
#pragma once
#include <string>

constexpr size_t kMaxEmailBytes = 127;
constexpr size_t kMaxPasswordBytes = 255;
constexpr size_t kMaxNameBytes = 63;
constexpr size_t kMaxChatTextChars = 4000;
constexpr size_t kMaxImageBytes = 5242880;

// Lower-cases and trims; then the shape local@domain.tld.
std::string InputRules_NormalizeEmail(const std::string& email);
std::string InputRules_CheckEmail(const std::string& normalizedEmail);

// At least 12 bytes with an upper-case letter, a lower-case letter, a digit
// and a symbol; no control characters.
std::string InputRules_CheckPassword(const std::string& password);

// Letters, digits, '-' and '_' (at most 32); derived from the e-mail's local
// part when the wanted name has none of them.
std::string InputRules_UserName(const std::string& wanted, const std::string& email);

// Space and room names: runs of white space become one blank and the ends
// are trimmed, so the stored name is what the client can type back. The
// cleaned name must keep 2 to 63 bytes of letters, digits, '-', '_', '.'
// and single blanks.
std::string InputRules_CleanName(const std::string& name);
std::string InputRules_CheckName(const std::string& cleanedName, const char* what);

// Invitation codes are compared in upper case, trimmed.
std::string InputRules_NormalizeInviteCode(const std::string& code);

// Chat texts: trimmed of surrounding white space; 1 to 4000 characters
// (line breaks count as one), as the "long-messages" feature says.
std::string InputRules_TrimText(const std::string& text);
std::string InputRules_CheckChatText(const std::string& trimmedText);

// The image format from its first bytes: "image/png", "image/jpeg",
// "image/webp", "image/gif", or empty for anything else.
std::string InputRules_SniffImageType(const std::string& data);
bool InputRules_IsImageMimeType(const std::string& mime);
// Strict standard Base64 (no line breaks, correct padding); false on any
// other character or a wrong length.
bool InputRules_DecodeBase64(const std::string& text, std::string* out);

// Now as ISO 8601 UTC with milliseconds ("2026-05-06T07:08:09.123Z").
std::string InputRules_NowIso();
