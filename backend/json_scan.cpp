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

// Copies a string value up to its closing quote, the limit (null: the text's
// end) or the capacity; returns the number of bytes copied.
size_t copy_string_value(const char* value, const char* limit, char* out, size_t capacity) {
    size_t length = 0;
    const char* p = value;
    while ((!limit || p < limit) && *p && *p != '"' && length + 1 < capacity) {
        if (*p == '\\') {
            const char* next = p + 1;
            if ((!limit || next < limit) && *next) p = next;  // drop the backslash, keep what it escapes
        }
        out[length++] = *p++;
    }
    out[length] = '\0';
    return length;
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
    return copy_string_value(found + strlen(pattern), nullptr, out, capacity) > 0;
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
    return copy_string_value(value, end, out, capacity) > 0;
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
