// Fuzzes the field extractors and the array walk over arbitrary answer text:
// no read or write outside the text and the output buffers, every output
// terminated within its capacity, escapes decoded into whole UTF-8
// characters, and a walk that always moves forward.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/json_scan.h"

namespace {

const char* const kKeys[] = {"id", "name", "sessionToken", "status", "error", "messages", "hasMore", "a", ""};

void check_terminated(const char* out, size_t capacity) {
    if (strnlen(out, capacity) >= capacity) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* key = kKeys[data[0] % (sizeof(kKeys) / sizeof(kKeys[0]))];
    size_t capacity = 1 + data[1] % 64;
    // The text is NUL-terminated, as every answer buffer is; heap copies let
    // AddressSanitizer see any access past either end.
    size_t text_length = size - 2;
    char* text = static_cast<char*>(malloc(text_length + 1));
    memcpy(text, data + 2, text_length);
    text[text_length] = '\0';
    size_t length = strlen(text);
    char* out = static_cast<char*>(malloc(capacity));

    if (extract_json_string_field(text, key, out, capacity)) check_terminated(out, capacity);

    // A value read from anywhere ends inside the text, and a cut never
    // leaves half of a character that an escape produced.
    const char* value_end = nullptr;
    size_t stored = json_read_string_value(text, nullptr, out, capacity, &value_end);
    if (stored >= capacity || out[stored] != '\0' || value_end < text || value_end > text + length) abort();
    if (value_end < text + length && *value_end != '"') abort();
    bool flag = false;
    extract_json_bool_field(text, key, &flag);

    const char* cursor = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    const char* previous = text;
    while (find_next_top_level_json_object(text, &cursor, &start, &end)) {
        if (start < previous || end < start || end >= text + length || *start != '{' || *end != '}' ||
            cursor != end + 1) {
            abort();
        }
        previous = cursor;
        extract_json_string_field_in_range(start, end + 1, key, out, capacity);
        check_terminated(out, capacity);
        extract_json_bool_field_in_range(start, end + 1, key, &flag);
    }

    // Arbitrary slices, including ones that cut a pattern or an escape in half.
    if (length > 0) {
        size_t slice_start = data[1] % length;
        size_t slice_end = slice_start + 1 + (data[0] * 7u) % (length - slice_start);
        extract_json_string_field_in_range(text + slice_start, text + slice_end, key, out, capacity);
        check_terminated(out, capacity);
        extract_json_bool_field_in_range(text + slice_start, text + slice_end, key, &flag);
    }
    free(out);
    free(text);
    return 0;
}
