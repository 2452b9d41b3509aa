// JSON string escaping for the voice session's payloads.
#include "core/json_escape.h"

#include <cstdio>
#include <cstring>

// Bytes of the UTF-8 sequence that starts with lead (1 for ASCII and for
// stray bytes, which are copied as they are).
static size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

size_t JsonEscapeString(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0) return 0;
    size_t out = 0;
    const char* p = src ? src : "";
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        char escaped[8];
        const char* piece = p;
        size_t pieceLength = 1;
        size_t consumed = 1;
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
            piece = escaped;
            pieceLength = 2;
        } else if (c < 0x20) {
            static const char kShort[] = "btn\0fr";  // \b \t \n - \f \r for 8..13
            if (c >= 8 && c <= 13 && kShort[c - 8] != '\0') {
                escaped[0] = '\\';
                escaped[1] = kShort[c - 8];
                pieceLength = 2;
            } else {
                snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                pieceLength = 6;
            }
            piece = escaped;
        } else {
            size_t want = Utf8SequenceLength(c);
            size_t have = 1;
            while (have < want && (static_cast<unsigned char>(p[have]) & 0xC0) == 0x80) ++have;
            // A broken sequence is copied byte by byte rather than dropped.
            pieceLength = consumed = have == want ? want : 1;
        }
        if (out + pieceLength >= capacity) break;
        memcpy(dst + out, piece, pieceLength);
        out += pieceLength;
        p += consumed;
    }
    dst[out] = '\0';
    return out;
}
