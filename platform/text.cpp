/*
 * Bounded writes into char arrays that the caller owns. The copies measure the source with strnlen
 * before memcpy, while the formatters let vsnprintf do the cutting. Text_CopyUtf8 asks
 * Text_Utf8BoundaryPrefix to move a cut back to a character boundary.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

size_t Text_Copy(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0) return 0;
    size_t n = src ? strnlen(src, capacity - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

size_t Text_Utf8BoundaryPrefix(const char* text, size_t length) {
    if (!text || length == 0) return 0;
    // Walk back over continuation bytes to the start of the last sequence,
    // then keep that sequence only when it is complete.
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && length - start < 4) {
        --start;
    }
    if (start == 0) return (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80 ? 0 : length;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t needed = 1;
    if (lead >= 0xF0) needed = 4;
    else if (lead >= 0xE0) needed = 3;
    else if (lead >= 0xC0) needed = 2;
    else return length;  // ASCII (or stray continuation bytes): nothing to trim
    // For the bytes 61 E2 82 the walk stops at start 2; the lead E2 needs 3 bytes but have is 2,
    // so the result is 1 and only "a" stays.
    size_t have = length - (start - 1);
    return have >= needed ? length : start - 1;
}

size_t Text_CopyUtf8(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0) return 0;
    size_t n = src ? strnlen(src, capacity - 1) : 0;
    // A non-zero byte here means the source is longer than the buffer; one that fits is copied as
    // it stands.
    if (src && src[n] != '\0') n = Text_Utf8BoundaryPrefix(src, n);
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

size_t Text_Format(char* dst, size_t capacity, const char* format, ...) {
    if (!dst || capacity == 0) return 0;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(dst, capacity, format, args);
    va_end(args);
    if (written < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length of the uncut text, hence the clamp.
    return static_cast<size_t>(written) < capacity ? static_cast<size_t>(written) : capacity - 1;
}

bool Text_FormatWhole(char* dst, size_t capacity, const char* format, ...) {
    if (!dst || capacity == 0) return false;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(dst, capacity, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
        dst[0] = '\0';
        return false;
    }
    return true;
}
