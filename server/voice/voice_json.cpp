// JSON text helpers of the voice server (see voice_json.h).
#include "server/voice/voice_json.h"

#include <cstdint>

namespace {

/* --- Reading --- */

struct Cursor {
    // The view does not own its bytes, so the buffer behind it must outlive the cursor. Every
    // reader below advances pos and leaves it wherever it stopped on failure; callers give up then
    // instead of backing up.
    std::string_view text;
    size_t pos = 0;

    bool AtEnd() const { return pos >= text.size(); }
    // Returns '\0' at the end, which a real NUL byte in the text also yields. Take therefore asks
    // AtEnd as well before it consumes anything.
    char Peek() const { return AtEnd() ? '\0' : text[pos]; }
    void SkipSpace() {
        while (!AtEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
    }
    bool Take(char expected) {
        if (Peek() != expected || AtEnd()) return false;
        ++pos;
        return true;
    }
};

// Encodes one code point in one to four bytes, for example 0x20AC as E2 82 AC. It checks no range
// itself: ReadUnicodeEscape has already refused lone surrogates, and a joined pair cannot exceed
// 0x10FFFF.
void AppendUtf8(std::string* out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out->push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool ReadHex4(Cursor* cursor, uint32_t* value) {
    // Checking for all four digits up front lets the loop index the text without a bounds test.
    if (cursor->pos + 4 > cursor->text.size()) return false;
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = cursor->text[cursor->pos++];
        result <<= 4;
        if (c >= '0' && c <= '9') result |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') result |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') result |= static_cast<uint32_t>(c - 'A' + 10);
        else return false;
    }
    *value = result;
    return true;
}

// \uXXXX after the backslash and 'u'; joins a surrogate pair, refuses a lone half.
bool ReadUnicodeEscape(Cursor* cursor, uint32_t* codePoint) {
    uint32_t first = 0;
    if (!ReadHex4(cursor, &first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return false;
    if (first < 0xD800 || first > 0xDBFF) {
        *codePoint = first;
        return true;
    }
    uint32_t second = 0;
    if (!cursor->Take('\\') || !cursor->Take('u') || !ReadHex4(cursor, &second)) return false;
    // The range check keeps the unsigned subtraction below from wrapping. Each half carries ten
    // bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (second < 0xDC00 || second > 0xDFFF) return false;
    *codePoint = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    return true;
}

// Reads a string starting at its opening quote; out may be null to skip it.
bool ReadString(Cursor* cursor, std::string* out) {
    if (!cursor->Take('"')) return false;
    // Cleared before the content is read, so a failure further on leaves the part decoded so far
    // in out. Callers must use out only when the result is true.
    if (out) out->clear();
    while (!cursor->AtEnd()) {
        const char c = cursor->text[cursor->pos++];
        if (c == '"') return true;
        // Bytes other than the quote and the backslash are copied as they stand, without a check
        // for control characters or valid UTF-8. VoiceJson_IsCleanText is the separate test for
        // that.
        if (c != '\\') {
            if (out) out->push_back(c);
            continue;
        }
        if (cursor->AtEnd()) return false;
        const char escape = cursor->text[cursor->pos++];
        char plain = 0;
        switch (escape) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                uint32_t codePoint = 0;
                if (!ReadUnicodeEscape(cursor, &codePoint)) return false;
                if (out) AppendUtf8(out, codePoint);
                // Continues the while loop, not the switch, so the push of plain after the switch
                // is skipped for a code point already appended.
                continue;
            }
            default: return false;
        }
        if (out) out->push_back(plain);
    }
    return false;  // unterminated
}

bool IsScalarChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

// A number or a literal (true, false, null): its text, unchecked beyond its characters.
bool ReadScalar(Cursor* cursor, std::string* out) {
    const size_t start = cursor->pos;
    while (!cursor->AtEnd() && IsScalarChar(cursor->text[cursor->pos])) ++cursor->pos;
    // An empty run means no value stands here, as in {"a":}.
    if (cursor->pos == start) return false;
    if (out) out->assign(cursor->text.substr(start, cursor->pos - start));
    return true;
}

// Skips any value; nested objects and arrays are walked without recursion,
// so deep nesting in a hostile request costs no stack.
bool SkipValue(Cursor* cursor) {
    const char first = cursor->Peek();
    if (first == '"') return ReadString(cursor, nullptr);
    if (first != '{' && first != '[') return ReadScalar(cursor, nullptr);
    // The first character is known to be an opening bracket, so depth is at least 1 before any
    // closing one is met and the decrement cannot wrap. For [1,{"a":2}] it runs 1, 2, 1, 0.
    size_t depth = 0;
    while (!cursor->AtEnd()) {
        const char c = cursor->Peek();
        // Strings are read whole so that a bracket or an escaped quote inside one does not change
        // the depth.
        if (c == '"') {
            if (!ReadString(cursor, nullptr)) return false;
            continue;
        }
        ++cursor->pos;
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return true;
        }
    }
    return false;
}

}  // namespace

bool VoiceJson_FindString(std::string_view text, std::string_view key, std::string* out) {
    Cursor cursor{text};
    cursor.SkipSpace();
    if (!cursor.Take('{')) return false;
    std::string memberKey;
    for (;;) {
        cursor.SkipSpace();
        if (!ReadString(&cursor, &memberKey)) return false;  // also the end of an empty object
        cursor.SkipSpace();
        if (!cursor.Take(':')) return false;
        cursor.SkipSpace();
        if (memberKey == key) {
            // The first occurrence wins, as the clients read it.
            if (cursor.Peek() == '"') return ReadString(&cursor, out);
            const char c = cursor.Peek();
            if (c == '-' || (c >= '0' && c <= '9')) return ReadScalar(&cursor, out);
            return false;
        }
        if (!SkipValue(&cursor)) return false;
        cursor.SkipSpace();
        // A closing brace ends up here too: a missing key and a malformed object both return
        // false, with out untouched.
        if (!cursor.Take(',')) return false;
    }
}

/* --- Writing --- */

void VoiceJson_AppendString(std::string* out, std::string_view value) {
    static const char kHex[] = "0123456789abcdef";
    out->push_back('"');
    for (const char c : value) {
        // Plain char may be signed, and then UTF-8 bytes from 0x80 up would compare as less than
        // 0x20 and be escaped one by one.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            default:
                if (byte < 0x20) {
                    out->append("\\u00");
                    out->push_back(kHex[byte >> 4]);
                    out->push_back(kHex[byte & 0x0F]);
                } else {
                    out->push_back(c);
                }
        }
    }
    out->push_back('"');
}

/* --- Checking --- */

bool VoiceJson_IsCleanText(std::string_view value) {
    size_t i = 0;
    while (i < value.size()) {
        const auto lead = static_cast<unsigned char>(value[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        size_t length;
        uint32_t codePoint;
        // C0 and C1 could only start overlong two-byte forms, so starting at C2 spares length 2
        // the check made below. Stray continuation bytes and leads above F4 match no branch and
        // are refused.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads the continuation bytes without a bounds test; a
        // sequence cut off at the end fails here.
        if (i + length > value.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(value[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC. E0
            // 80 AF ends at 0x2F, which the length 3 check refuses.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    // An empty value also arrives here, so a caller that needs some text must test for that
    // itself.
    return true;
}
