// Input checks of the service.
#include "server/input_rules.h"

#include <glib.h>

#include <cctype>
#include <cstring>

// Turns raw client input into the form that is checked, and judges it with plain functions that
// share no mutable state. Normalizing and checking are separate steps. The name and chat checks do
// not trim, so three blanks would pass either one, and a caller has to pass the cleaned or trimmed
// text. The image functions recognize a format by its signature and decode Base64, and the last
// function stamps the current time.
static bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static std::string Trim(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && IsBlank(static_cast<unsigned char>(text[start]))) start++;
    while (end > start && IsBlank(static_cast<unsigned char>(text[end - 1]))) end--;
    // For text that is all blanks the first loop runs start up to end, so the result is empty.
    return text.substr(start, end - start);
}

std::string InputRules_NormalizeEmail(const std::string& email) {
    std::string lowered = email;
    // The ASCII-only conversion changes just A to Z in any locale, so the bytes of multi-byte
    // UTF-8 characters stay intact.
    for (char& c : lowered) c = g_ascii_tolower(c);
    return Trim(lowered);
}

std::string InputRules_CheckEmail(const std::string& email) {
    static const char kInvalid[] = "Please enter a valid email.";
    if (email.empty() || email.size() > kMaxEmailBytes) return kInvalid;
    // Form posts are not checked as JSON bodies are: answers must stay valid UTF-8.
    if (!g_utf8_validate(email.data(), static_cast<gssize>(email.size()), nullptr)) return kInvalid;
    size_t at = email.find('@');
    // Exactly one '@' is allowed, with at least one byte before it.
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) return kInvalid;
    size_t dot = email.rfind('.');
    if (dot == std::string::npos || dot <= at + 1 || dot + 1 >= email.size()) return kInvalid;
    // Braces would end a member's slice early in the client's flat brace scan.
    for (unsigned char c : email)
        if (c <= ' ' || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '{' || c == '}')
            return kInvalid;
    return "";
}

std::string InputRules_CheckPassword(const std::string& password) {
    static const char kWeak[] =
        "Password must have at least 12 characters, with uppercase, lowercase, a number and a symbol.";
    if (password.size() > kMaxPasswordBytes) return "Password is too long (at most 255 bytes).";
    bool upper = false, lower = false, digit = false, symbol = false;
    // Unsigned bytes are needed because the ctype functions are undefined for negative values.
    // Each byte sets exactly one flag, and a blank counts as a symbol.
    for (unsigned char c : password) {
        if (c < 32 || c == 127) return "Password must not contain control characters.";
        if (isupper(c)) upper = true;
        else if (islower(c)) lower = true;
        else if (isdigit(c)) digit = true;
        else symbol = true;
    }
    // The 12 counts bytes, so a character of two UTF-8 bytes counts twice.
    if (password.size() < 12 || !upper || !lower || !digit || !symbol) return kWeak;
    return "";
}

static std::string KeepNameCharacters(const std::string& text, size_t limit) {
    std::string kept;
    for (unsigned char c : text) {
        // The limit counts kept characters only; skipped ones do not use it up.
        if (kept.size() >= limit) break;
        if (isalnum(c) || c == '-' || c == '_') kept.push_back(static_cast<char>(c));
    }
    return kept;
}

std::string InputRules_UserName(const std::string& wanted, const std::string& email) {
    std::string name = KeepNameCharacters(wanted, 32);
    if (name.empty()) name = KeepNameCharacters(email.substr(0, email.find('@')), 32);
    return name.empty() ? "user" : name;
}

std::string InputRules_CleanName(const std::string& name) {
    std::string cleaned;
    // Starting as if after a blank drops leading blanks, and a run adds one blank at its first
    // byte. "  a \t b " becomes "a b " here, and the loop at the end removes the last blank.
    bool afterBlank = true;
    for (unsigned char c : name) {
        if (IsBlank(c)) {
            if (!afterBlank) cleaned.push_back(' ');
            afterBlank = true;
        } else {
            cleaned.push_back(static_cast<char>(c));
            afterBlank = false;
        }
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    return cleaned;
}

// Expects the result of InputRules_CleanName: blanks are allowed here without looking for runs or
// blanks at the ends.
std::string InputRules_CheckName(const std::string& cleaned, const char* what) {
    if (cleaned.size() < 2) return std::string("The ") + what + " name must contain at least 2 valid characters.";
    if (cleaned.size() > kMaxNameBytes) return std::string("The ") + what + " name must be at most 63 characters.";
    for (unsigned char c : cleaned)
        if (!isalnum(c) && c != '-' && c != '_' && c != '.' && c != ' ')
            return std::string("The ") + what + " name may only contain letters, digits, '-', '_', '.' and blanks.";
    return "";
}

std::string InputRules_NormalizeInviteCode(const std::string& code) {
    std::string normalized = Trim(code);
    for (char& c : normalized) c = g_ascii_toupper(c);
    return normalized;
}

std::string InputRules_TrimText(const std::string& text) { return Trim(text); }

// The limit counts characters, not bytes, so an accepted text can take up to 16000 bytes in UTF-8.
std::string InputRules_CheckChatText(const std::string& text) {
    if (text.empty()) return "Message text is empty.";
    // The text is valid UTF-8: the JSON reader refuses anything else.
    if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) > static_cast<glong>(kMaxChatTextChars))
        return "Message is too long (at most 4000 characters).";
    return "";
}

std::string InputRules_SniffImageType(const std::string& data) {
    // The size is compared first, so data shorter than a signature never matches and memcmp stays
    // inside it.
    auto starts = [&](size_t offset, const char* magic, size_t length) {
        return data.size() >= offset + length && memcmp(data.data() + offset, magic, length) == 0;
    };
    if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts(0, "\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6)) return "image/gif";
    // Bytes 4 to 7 hold the RIFF length, which varies and is skipped.
    if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return "image/webp";
    return "";
}

// An exact comparison with the same four names that InputRules_SniffImageType returns; a new
// format has to be added to both.
bool InputRules_IsImageMimeType(const std::string& mime) {
    return mime == "image/png" || mime == "image/jpeg" || mime == "image/webp" || mime == "image/gif";
}

static int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes four characters into three bytes at a time. On a refusal *out may already hold the
// groups before the bad one, so use it only after true.
bool InputRules_DecodeBase64(const std::string& text, std::string* out) {
    out->clear();
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    if (text[text.size() - 1] == '=') padding++;
    if (text[text.size() - 2] == '=') padding++;
    out->reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int values[4];
        for (int k = 0; k < 4; k++) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            // Only the last one or two places of the final group may hold '='; elsewhere
            // Base64Value refuses it.
            bool padSlot = last && k >= 4 - static_cast<int>(padding);
            values[k] = padSlot ? (c == '=' ? 0 : -1) : Base64Value(c);
            if (values[k] < 0) return false;
        }
        // "TWE=" gives 19, 22, 4 and 0, which make 0x4D6100; with one padding character only the
        // first two bytes, "Ma", are appended.
        uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        out->push_back(static_cast<char>(group >> 16));
        if (!(last && padding >= 2)) out->push_back(static_cast<char>((group >> 8) & 0xff));
        if (!(last && padding >= 1)) out->push_back(static_cast<char>(group & 0xff));
    }
    return true;
}

std::string InputRules_NowIso() {
    GDateTime* now = g_date_time_new_now_utc();
    gchar* stamp = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
    char text[48];
    // Seconds and milliseconds come from the same now, so they always belong together. The
    // division truncates: 123999 microseconds become 123.
    snprintf(text, sizeof text, "%s.%03dZ", stamp, g_date_time_get_microsecond(now) / 1000);
    g_free(stamp);
    g_date_time_unref(now);
    return text;
}
