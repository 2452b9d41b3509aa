// Fuzzes json_escape: the output stays inside its capacity, and reading the
// escaped value back gives exactly the part of the source that was kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/json_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t capacity = 1 + data[0] % 128;
    std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    source = source.c_str();  // a C string ends at its first NUL
    char* escaped = static_cast<char*>(malloc(capacity));
    json_escape(source.c_str(), escaped, capacity);
    size_t escaped_length = strnlen(escaped, capacity);
    if (escaped_length >= capacity) abort();

    std::string document = "{\"k\":\"" + std::string(escaped, escaped_length) + "\"}";
    char value[256];
    std::string read_back;
    if (extract_json_string_field(document.c_str(), "k", value, sizeof(value))) read_back = value;
    if (read_back.size() > source.size()) abort();
    if (read_back != source.substr(0, read_back.size())) abort();
    // Only the capacity may stop it early: plain text keeps capacity - 2 bytes.
    if (read_back.size() < source.size() && escaped_length + 3 < capacity) abort();
    free(escaped);
    return 0;
}
