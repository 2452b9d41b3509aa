// Shallow JSON scanning and escaping for the service's answers and requests.
#include "backend/json_scan.h"

#include <cstring>

#include "platform/text.h"

namespace {

// Keys are short constants; a longer one would be cut, as the pattern buffer is fixed.
constexpr size_t kPatternCapacity = 128;

// Bounded substring search: the match must lie wholly inside [from, limit),
// and nothing past a NUL is considered.
const char* find_in_slice(const char* from, const char* limit, const char* pattern) {
    size_t pattern_length = strlen(pattern);
    size_t span = static_cast<size_t>(limit - from);
    const void* nul = memchr(from, '\0', span);
    if (nul) span = static_cast<size_t>(static_cast<const char*>(nul) - from);
    if (pattern_length == 0 || pattern_length > span) return nullptr;
    return static_cast<const char*>(memmem(from, span, pattern, pattern_length));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Reads the four hex digits of a \u escape at p (just after the "u"); false,
// with *after past the digits that were there, when fewer than four follow.
bool read_hex4(const char* p, const char* limit, unsigned* value, const char** after) {
    unsigned v = 0;
    int digits = 0;
    while (digits < 4 && (!limit || p < limit) && is_hex_digit(*p)) {
        v = v * 16 + static_cast<unsigned>(hex_value(*p++));
        ++digits;
    }
    *after = p;
    *value = v;
    return digits == 4;
}

size_t encode_utf8(unsigned code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// Decodes the escape whose backslash is at p (the byte after it is inside
// the text) into out (up to 4 bytes); *after is where the text goes on.
// Returns the decoded length, 0 for an escape that is dropped: an unknown
// letter, a short or lone-surrogate \u, and \u0000, which would end a C text.
size_t decode_escape(const char* p, const char* limit, char* out, const char** after) {
    *after = p + 2;
    switch (p[1]) {
        case '"': case '\\': case '/': out[0] = p[1]; return 1;
        case 'b': out[0] = '\b'; return 1;
        case 'f': out[0] = '\f'; return 1;
        case 'n': out[0] = '\n'; return 1;
        case 'r': out[0] = '\r'; return 1;
        case 't': out[0] = '\t'; return 1;
        case 'u': break;
        default: return 0;
    }
    unsigned unit = 0;
    if (!read_hex4(p + 2, limit, &unit, after)) return 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate counts only with the low one right after it.
        const char* low = *after;
        unsigned second = 0;
        const char* low_end = nullptr;
        if ((!limit || low + 1 < limit) && low[0] == '\\' && low[1] == 'u' &&
            read_hex4(low + 2, limit, &second, &low_end) && second >= 0xDC00 && second <= 0xDFFF) {
            *after = low_end;
            return encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00), out);
        }
        return 0;
    }
    if (unit == 0) return 0;
    return encode_utf8(unit, out);
}

// Reads true/false after a boolean pattern; blanks and tabs may come first.
bool read_bool_value(const char* value, const char* limit, bool* flag) {
    const char* p = value;
    while ((!limit || p < limit) && (*p == ' ' || *p == '\t')) ++p;
    size_t room = !limit ? static_cast<size_t>(-1) : (p < limit ? static_cast<size_t>(limit - p) : 0);
    if (room >= 4 && strncmp(p, "true", 4) == 0) {
        *flag = true;
        return true;
    }
    if (room >= 5 && strncmp(p, "false", 5) == 0) {
        *flag = false;
        return true;
    }
    return false;
}

}  // namespace

/* --- String values --- */

size_t json_read_string_value(const char* value, const char* limit, char* out, size_t capacity,
                              const char** value_end) {
    if (capacity == 0) out = nullptr;  // walk only
    const char* p = value;
    size_t length = 0;
    bool cut = false;
    auto inside = [limit](const char* q) { return (!limit || q < limit) && *q; };
    while (inside(p) && *p != '"') {
        char decoded[4];
        size_t n = 1;
        const char* next = p + 1;
        if (*p == '\\' && inside(p + 1)) {
            n = decode_escape(p, limit, decoded, &next);
        } else {
            decoded[0] = *p;  // a lone backslash at the end stays as it is
        }
        // Past the capacity the value is still walked to its end, unread.
        if (out && !cut && n > 0 && length + n < capacity) {
            memcpy(out + length, decoded, n);
            length += n;
        } else if (n > 0) {
            cut = true;
        }
        p = next;
    }
    // A cut value ends on a whole character.
    if (cut) length = Text_Utf8BoundaryPrefix(out, length);
    if (out) out[length] = '\0';
    if (value_end) *value_end = p;
    return length;
}

/* --- Escaping --- */

void json_escape(const char* source, char* destination, size_t capacity) {
    if (!source || !destination || capacity == 0) return;
    size_t out = 0;
    for (const char* p = source; *p; ++p) {
        if (out + 2 >= capacity) break;
        char escaped = 0;
        if (*p == '\\') escaped = '\\';
        else if (*p == '"') escaped = '"';
        else if (*p == '\n') escaped = 'n';
        if (escaped) {
            destination[out++] = '\\';
            destination[out++] = escaped;
        } else {
            destination[out++] = *p;
        }
    }
    destination[out] = '\0';
}

/* --- Field extraction --- */

bool extract_json_string_field(const char* text, const char* key, char* out, size_t capacity) {
    if (!text || !key || !out || capacity == 0) return false;
    char pattern[kPatternCapacity];
    Text_Format(pattern, sizeof(pattern), "\"%s\":\"", key);
    const char* found = strstr(text, pattern);
    if (!found) return false;
    return json_read_string_value(found + strlen(pattern), nullptr, out, capacity, nullptr) > 0;
}

bool extract_json_string_field_in_range(const char* start, const char* end, const char* key, char* out,
                                        size_t capacity) {
    if (!start || !end || !key || !out || capacity == 0 || start >= end) return false;
    out[0] = '\0';
    char pattern[kPatternCapacity];
    Text_Format(pattern, sizeof(pattern), "\"%s\":\"", key);
    const char* found = find_in_slice(start, end, pattern);
    if (!found) return false;
    const char* value = found + strlen(pattern);
    if (value >= end) return false;
    return json_read_string_value(value, end, out, capacity, nullptr) > 0;
}

bool extract_json_bool_field(const char* text, const char* key, bool* flag) {
    if (!text || !key || !flag) return false;
    char pattern[kPatternCapacity];
    Text_Format(pattern, sizeof(pattern), "\"%s\":", key);
    const char* found = strstr(text, pattern);
    if (!found) return false;
    return read_bool_value(found + strlen(pattern), nullptr, flag);
}

bool extract_json_bool_field_in_range(const char* start, const char* end, const char* key, bool* flag) {
    if (!start || !end || !key || !flag || start >= end) return false;
    char pattern[kPatternCapacity];
    Text_Format(pattern, sizeof(pattern), "\"%s\":", key);
    const char* found = find_in_slice(start, end, pattern);
    if (!found) return false;
    return read_bool_value(found + strlen(pattern), end, flag);
}

/* --- Array walk --- */

bool find_next_top_level_json_object(const char* text, const char** cursor, const char** object_start,
                                     const char** object_end) {
    if (!text || !cursor || !object_start || !object_end) return false;
    const char* p = *cursor ? *cursor : text;
    // A resumed walk starts inside the array whose objects it returns.
    bool resumed = p != text;
    int array_depth = resumed ? 1 : 0;
    int object_depth = 0;
    const char* start = nullptr;
    bool in_string = false;
    for (; *p; ++p) {
        char c = *p;
        if (in_string) {
            if (c == '\\') {
                if (!p[1]) break;
                ++p;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
                ++array_depth;
                break;
            case ']':
                if (array_depth > 0) {
                    --array_depth;
                    if (resumed && array_depth == 0 && !start) return false;
                }
                break;
            case '{':
                if (array_depth == 1 && object_depth == 0) start = p;
                if (array_depth > 0) ++object_depth;
                break;
            case '}':
                if (array_depth > 0 && object_depth > 0) {
                    --object_depth;
                    if (object_depth == 0 && array_depth == 1 && start) {
                        *object_start = start;
                        *object_end = p;
                        *cursor = p + 1;
                        return true;
                    }
                }
                break;
            default:
                break;
        }
    }
    return false;
}

/* --- Compaction --- */

void compact_json_for_scan(const char* source, char* destination, size_t size) {
    if (!destination || size == 0) return;
    destination[0] = '\0';
    if (!source) return;
    size_t out = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char* p = source; *p && out + 1 < size; ++p) {
        char c = *p;
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        } else if (c == '"') {
            in_string = true;
        }
        destination[out++] = c;
    }
    destination[out] = '\0';
}
