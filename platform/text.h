// Fixed-size text fields: every copy into a char array goes through these,
// so an over-long value is cut and terminated, never overrun.
#pragma once
#include <cstddef>

// Copies at most capacity - 1 bytes of src (null counts as empty) and terminates.
// Returns the number of bytes copied. Does nothing when capacity is 0.
size_t Text_Copy(char* dst, size_t capacity, const char* src);

// Like Text_Copy, but never cuts inside a UTF-8 sequence.
size_t Text_CopyUtf8(char* dst, size_t capacity, const char* src);

// printf into a fixed buffer; the result is cut to capacity - 1 and terminated.
// Returns the number of bytes stored.
size_t Text_Format(char* dst, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// printf into a fixed buffer when the whole text fits; otherwise dst is
// emptied and false returned (for URLs and the like, where a cut text would
// name something else).
bool Text_FormatWhole(char* dst, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Length of the longest prefix of text[0..length) that ends on a UTF-8 character boundary.
size_t Text_Utf8BoundaryPrefix(const char* text, size_t length);
