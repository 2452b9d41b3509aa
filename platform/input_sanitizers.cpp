// Input sanitizers and the e-mail shape check (pure text, usable without a display).
#include "platform/input_sanitizers.h"

#include <glib.h>

#include <cstring>

namespace {

// One result buffer per sanitizer: results stay valid until the same
// sanitizer runs again.
char s_username[64];
char s_space_name[128];
char s_email[128];
char s_invite_code[128];
char s_password[256];
char s_chat_text[2048];

// Compares against fixed ASCII ranges, so the locale has no say and each byte of a multi-byte
// UTF-8 character fails the test.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_byte(unsigned char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies only letters, digits, '-' and '_' up to capacity - 1 bytes.
const char* keep_name_bytes(const char* text, char* out, size_t capacity) {
    size_t length = 0;
    // The limit counts bytes kept, not bytes read: dropped characters use up no room. A null text
    // reads as empty and yields "".
    for (const char* p = text ? text : ""; *p && length + 1 < capacity; ++p) {
        if (is_name_byte(static_cast<unsigned char>(*p))) out[length++] = *p;
    }
    out[length] = '\0';
    return out;
}

// Looks for ' ' alone because its callers have already folded other white space to it. It also
// writes the terminator they leave out, so *length must be below the buffer's size.
void trim_trailing_blanks(char* out, size_t* length) {
    while (*length > 0 && out[*length - 1] == ' ') --*length;
    out[*length] = '\0';
}

}  // namespace

const char* sanitize_username(const char* text) { return keep_name_bytes(text, s_username, sizeof(s_username)); }

const char* sanitize_invite_code(const char* text) {
    return keep_name_bytes(text, s_invite_code, sizeof(s_invite_code));
}

const char* sanitize_space_name(const char* text) {
    size_t length = 0;
    bool after_blank = true;  // leading white space vanishes
    for (const char* p = text ? text : ""; *p && length + 1 < sizeof(s_space_name); ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_line_space(*p)) {
            if (!after_blank) {
                // A dropped character leaves after_blank as it was, so blanks on both sides of it
                // still fold to one: "a ! b" becomes "a b".
                s_space_name[length++] = ' ';
                after_blank = true;
            }
        } else if (is_name_byte(c) || c == '.') {
            s_space_name[length++] = *p;
            after_blank = false;
        }
    }
    trim_trailing_blanks(s_space_name, &length);
    return s_space_name;
}

const char* sanitize_email(const char* text) {
    size_t length = 0;
    for (const char* p = text ? text : ""; *p && length + 1 < sizeof(s_email); ++p) {
        // Changes A to Z only, whatever the locale; other bytes pass through unchanged.
        s_email[length++] = g_ascii_tolower(*p);
    }
    while (length > 0 && is_line_space(s_email[length - 1])) --length;
    s_email[length] = '\0';
    size_t lead = 0;
    while (lead < length && is_line_space(s_email[lead])) ++lead;
    memmove(s_email, s_email + lead, length - lead + 1);
    return s_email;
}

const char* sanitize_password_input(const char* text) {
    size_t length = 0;
    for (const char* p = text ? text : ""; *p && length + 1 < sizeof(s_password); ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The unsigned copy matters: as a signed char, bytes from 128 up would be negative and
        // fail c >= 32. Blanks are kept, at the ends too.
        if (c >= 32 && c != 127) s_password[length++] = *p;
    }
    s_password[length] = '\0';
    return s_password;
}

const char* sanitize_chat_text(const char* text) {
    constexpr size_t kLimit = sizeof(s_chat_text) - 2;  // 2046 bytes of text at most
    // Returns a new string with invalid bytes replaced, which the g_utf8 calls below need to step
    // safely. The limit thus applies to the repaired text.
    gchar* valid = g_utf8_make_valid(text ? text : "", -1);
    size_t length = 0;
    bool after_blank = true;  // leading white space vanishes
    for (const gchar* p = valid; *p && length < kLimit + 1; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_iscntrl(c) || g_unichar_isspace(c)) {
            if (!after_blank && length <= kLimit - 1) {
                s_chat_text[length++] = ' ';
                after_blank = true;
            }
            continue;
        }
        char encoded[6];
        size_t size = static_cast<size_t>(g_unichar_to_utf8(c, encoded));
        // With 2044 bytes stored, a three-byte character would make 2047 and ends the loop.
        // Skipping it instead would let a later, shorter one in and leave a gap in the text.
        if (length + size > kLimit) break;  // a character is never split
        memcpy(s_chat_text + length, encoded, size);
        length += size;
        after_blank = false;
    }
    g_free(valid);
    trim_trailing_blanks(s_chat_text, &length);
    return s_chat_text;
}

std::string sanitize_chat_text_lines(const char* text) {
    gchar* valid = g_utf8_make_valid(text ? text : "", -1);
    std::string out;
    bool after_blank = true;  // at a line's start: leading white space vanishes
    for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Reading p[1] is fine, since *p is not the terminator.
        if (c == '\r' && p[1] == '\n') continue;  // the LF that follows ends the line
        // Blank lines between text survive: "a \r\n\r\n b" becomes "a\n\nb".
        if (c == '\n' || c == '\r') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty()) out += '\n';  // no blank lines on top
            after_blank = true;
            continue;
        }
        if (g_unichar_iscntrl(c) || g_unichar_isspace(c)) {
            if (!after_blank) out += ' ';
            after_blank = true;
            continue;
        }
        char encoded[6];
        out.append(encoded, static_cast<size_t>(g_unichar_to_utf8(c, encoded)));
        after_blank = false;
    }
    g_free(valid);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

bool is_valid_email(const char* text) {
    if (!text || !*text) return false;
    const char* at = strchr(text, '@');
    if (!at || at == text) return false;
    const char* dot = strrchr(at + 1, '.');
    return dot && dot != at + 1 && dot[1] != '\0';
}
