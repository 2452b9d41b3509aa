// Shallow JSON text handling: escaping values for requests, and reading
// answers by searching for a quoted key and a colon, without building a tree.
// Which occurrence of a key is read depends on the answer's field order, so
// callers rely on the shapes the service is known to send.
#pragma once
#include <cstddef>

// Escapes backslash, double quote and line feed; every other byte is copied.
// The output is cut before it would reach capacity - 1, and an escape pair
// is never split.
void json_escape(const char* source, char* destination, size_t capacity);

// Reads the body of a JSON string that starts at value (just after its
// opening quote) and ends at its first unescaped quote, the limit (null: the
// text's end) or a NUL. Escapes are decoded: \" \\ \/ \b \f \n \r \t, and
// \uXXXX (surrogate pairs joined) into UTF-8; an invalid escape, a lone
// surrogate and \u0000 are dropped. A value longer than capacity - 1 bytes
// is cut on a character boundary. *value_end (may be null) is where the
// value ended: its closing quote, or the limit. Returns the bytes stored.
size_t json_read_string_value(const char* value, const char* limit, char* out, size_t capacity,
                              const char** value_end);

// First occurrence of "key":"…" anywhere in text, read as above. True when a
// non-empty value was copied.
bool extract_json_string_field(const char* text, const char* key, char* out, size_t capacity);
// The same inside the slice [start, end) of a NUL-terminated text; the output
// is emptied first.
bool extract_json_string_field_in_range(const char* start, const char* end, const char* key, char* out,
                                        size_t capacity);

// First occurrence of "key": followed by blanks or tabs and true or false.
bool extract_json_bool_field(const char* text, const char* key, bool* flag);
bool extract_json_bool_field_in_range(const char* start, const char* end, const char* key, bool* flag);

// Walks the objects standing directly inside the first array that holds an
// object, one per call. *cursor starts null (or at text) and is moved past
// each object found; *object_end is the closing brace, inclusive.
bool find_next_top_level_json_object(const char* text, const char** cursor, const char** object_start,
                                     const char** object_end);

// Copies source without the blanks, tabs, CRs and LFs that stand outside
// strings, so key lookups do not depend on the sender's formatting.
// Stops at size - 1 bytes; the destination is always terminated.
void compact_json_for_scan(const char* source, char* destination, size_t size);
