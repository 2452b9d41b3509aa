// Fuzzes compact_json_for_scan: output inside its size and terminated, no
// white space left outside strings, and compacting twice changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/json_scan.h"

// The first input byte picks the output size and the rest is the text to compact. The first result
// is scanned with a small string tracker, then fed back in as the source of the second pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Sizes run from 1 to 200, so truncation is reached too: a first byte of 255 gives 1 + 55 =
    // 56, and 0 leaves room for the terminator alone.
    size_t out_size = 1 + data[0] % 200;
    std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    char* once = static_cast<char*>(malloc(out_size));
    char* twice = static_cast<char*>(malloc(out_size));
    compact_json_for_scan(source.c_str(), once, out_size);
    // Bounded search, so a missing terminator shows up as length == out_size instead of a read
    // past the block.
    size_t length = strnlen(once, out_size);
    if (length >= out_size) abort();

    bool in_string = false;
    bool escaped = false;
    for (size_t i = 0; i < length; ++i) {
        char c = once[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            abort();
        } else if (c == '"') {
            in_string = true;
        }
    }
    // The same size suffices, since the first result already fits it with its terminator.
    compact_json_for_scan(once, twice, out_size);
    if (strcmp(once, twice) != 0) abort();
    free(twice);
    free(once);
    return 0;
}
