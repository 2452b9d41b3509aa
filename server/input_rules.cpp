// Input checks of the service.
#include "server/input_rules.h"

#include <glib.h>

#include <cctype>
#include <cstring>

#include "platform/name_text.h"

static bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static std::string Trim(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && IsBlank(static_cast<unsigned char>(text[start]))) start++;
    while (end > start && IsBlank(static_cast<unsigned char>(text[end - 1]))) end--;
    return text.substr(start, end - start);
}

std::string InputRules_NormalizeEmail(const std::string& email) {
    std::string lowered = email;
    for (char& c : lowered) c = g_ascii_tolower(c);
    return Trim(lowered);
}

std::string InputRules_CheckEmail(const std::string& email) {
    static const char kInvalid[] = "Please enter a valid email.";
    if (email.empty() || email.size() > kMaxEmailBytes) return kInvalid;
    // Form posts are not checked as JSON bodies are: answers must stay valid UTF-8.
    if (!g_utf8_validate(email.data(), static_cast<gssize>(email.size()), nullptr)) return kInvalid;
    size_t at = email.find('@');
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
    for (unsigned char c : password) {
        if (c < 32 || c == 127) return "Password must not contain control characters.";
        if (isupper(c)) upper = true;
        else if (islower(c)) lower = true;
        else if (isdigit(c)) digit = true;
        else symbol = true;
    }
    if (password.size() < 12 || !upper || !lower || !digit || !symbol) return kWeak;
    return "";
}

// User names keep letters of every script, combining marks, digits, '-' and
// '_', composed (NFC), up to the name limits, cut on a character boundary.
static std::string KeepUserNameCharacters(const std::string& text) {
    const std::string composed = NameText_Composed(text.c_str());
    std::string kept;
    size_t characters = 0;
    for (const gchar* p = composed.c_str(); *p && characters < kNameMaxCharacters; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (!g_unichar_isalnum(c) && !g_unichar_ismark(c) && c != '-' && c != '_') continue;
        if (g_unichar_ismark(c) && kept.empty()) continue;  // a mark needs a letter to sit on
        char encoded[6];
        size_t size = static_cast<size_t>(g_unichar_to_utf8(c, encoded));
        if (kept.size() + size > kNameMaxBytes) break;
        kept.append(encoded, size);
        ++characters;
    }
    return kept;
}

std::string InputRules_UserName(const std::string& wanted, const std::string& email) {
    std::string name = KeepUserNameCharacters(wanted);
    if (name.empty()) name = KeepUserNameCharacters(email.substr(0, email.find('@')));
    return name.empty() ? "user" : name;
}

std::string InputRules_CleanName(const std::string& name) {
    return NameText_Clean(name.c_str(), false, static_cast<size_t>(-1), static_cast<size_t>(-1));
}

std::string InputRules_CheckName(const std::string& cleaned, NameOwner owner) {
    static const char* const kTexts[][3] = {
        {"The space name must contain at least 2 characters.", "The space name must be at most 32 characters.",
         "The space name may not contain control or formatting characters, nor \" \\ { } < >."},
        {"The room name must contain at least 2 characters.", "The room name must be at most 32 characters.",
         "The room name may not contain control or formatting characters, nor \" \\ { } < >."},
    };
    const char* const* texts = kTexts[owner == NAME_OF_ROOM ? 1 : 0];
    switch (NameText_Problem(cleaned, 2)) {
        case NAME_OK: return "";
        case NAME_TOO_SHORT: return texts[0];
        case NAME_TOO_LONG: return texts[1];
        case NAME_BAD_CHARACTER: return texts[2];
    }
    return texts[2];
}

std::string InputRules_NormalizeInviteCode(const std::string& code) {
    std::string normalized = Trim(code);
    for (char& c : normalized) c = g_ascii_toupper(c);
    return normalized;
}

std::string InputRules_TrimText(const std::string& text) { return Trim(text); }

std::string InputRules_CheckChatText(const std::string& text) {
    if (text.empty()) return "Message text is empty.";
    // The text is valid UTF-8: the JSON reader refuses anything else.
    if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) > static_cast<glong>(kMaxChatTextChars))
        return "Message is too long (at most 4000 characters).";
    return "";
}

std::string InputRules_SniffImageType(const std::string& data) {
    auto starts = [&](size_t offset, const char* magic, size_t length) {
        return data.size() >= offset + length && memcmp(data.data() + offset, magic, length) == 0;
    };
    if (starts(0, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (starts(0, "\xff\xd8\xff", 3)) return "image/jpeg";
    if (starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6)) return "image/gif";
    if (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) return "image/webp";
    return "";
}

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
            bool padSlot = last && k >= 4 - static_cast<int>(padding);
            values[k] = padSlot ? (c == '=' ? 0 : -1) : Base64Value(c);
            if (values[k] < 0) return false;
        }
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
    snprintf(text, sizeof text, "%s.%03dZ", stamp, g_date_time_get_microsecond(now) / 1000);
    g_free(stamp);
    g_date_time_unref(now);
    return text;
}
