// Escaping of values written into the JSON payloads that the core sends over
// the voice session: the result is always a valid JSON string body.
#pragma once
#include <cstddef>

// Writes src into dst (capacity bytes, terminated) with double quote,
// backslash and control characters (below 0x20) escaped. A value that does
// not fit is cut before the first character that would not fit whole: an
// escape sequence or a UTF-8 sequence is never split. Null src counts as
// empty. Returns the number of bytes written, terminator excluded.
size_t JsonEscapeString(char* dst, size_t capacity, const char* src);
