// Sanitizers for every text the user types, and the e-mail shape check.
// Each sanitizer keeps an allow-list (or drops a deny-list), enforces a
// length limit and returns a static buffer of its own that the next call of
// the same sanitizer overwrites. They decide what the service can ever
// receive from the client, so the character sets and limits are exact.
#pragma once
#include <string>

// Letters, digits, '-' and '_'; at most 63 bytes. Names and display names.
const char* sanitize_username(const char* text);
// Letters, digits, '-', '_', '.', with white space runs folded to one blank
// and trimmed; at most 127 bytes. Space and room names.
const char* sanitize_space_name(const char* text);
// Lower-cased ASCII capitals, trimmed; at most 127 bytes; inner bytes kept.
const char* sanitize_email(const char* text);
// Letters, digits, '-' and '_'; at most 127 bytes.
const char* sanitize_invite_code(const char* text);
// Drops control bytes (below 32 and 127); at most 255 bytes.
const char* sanitize_password_input(const char* text);
// Valid UTF-8 on one line: controls and white space folded to one blank,
// trimmed; at most 2046 bytes, never cutting a character.
const char* sanitize_chat_text(const char* text);
// The same for a service that takes line breaks: valid UTF-8, each line's
// controls and white space folded to one blank and trimmed, CR LF and CR as
// LF, blank lines at the start and the end dropped. No length limit: the
// caller holds the text against the service's.
std::string sanitize_chat_text_lines(const char* text);

// Non-empty, an '@' after the first character, and after the first '@' a
// last '.' that neither follows the '@' directly nor ends the text.
bool is_valid_email(const char* text);
