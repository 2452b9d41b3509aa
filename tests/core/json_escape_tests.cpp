// JSON string escaping of the voice session's payload values.
#include <gtest/gtest.h>

#include <string>

#include "core/json_escape.h"

namespace {

// Table-driven checks of JsonEscapeString: each row gives an input, the capacity the function is
// told, and the text it must leave in the buffer. The capacity includes the terminator, so a row
// with capacity 4 can hold three characters at most.
struct EscapeCase {
    std::string input;
    size_t capacity;
    std::string expected;
};

TEST(JsonEscapeString, EscapesQuoteBackslashAndControlCharacters) {
    const EscapeCase cases[] = {
        {"plain", 64, "plain"},
        {"say \"hi\"", 64, "say \\\"hi\\\""},
        {"C:\\dir", 64, "C:\\\\dir"},
        {"a\nb\tc\rd\be\ff", 64, "a\\nb\\tc\\rd\\be\\ff"},
        {std::string("x\x01y\x1f", 4) + "\x0b", 64, "x\\u0001y\\u001f\\u000b"},
        {"Ñandú 🎤", 64, "Ñandú 🎤"},  // UTF-8 passes unchanged
        {"\x7f", 64, "\x7f"},
        {"", 64, ""},
    };
    for (const EscapeCase& c : cases) {
        char out[64];
        size_t written = JsonEscapeString(out, c.capacity, c.input.c_str());
        EXPECT_EQ(std::string(out), c.expected) << c.input;
        // The return value leaves out the terminator: "plain" gives 5.
        EXPECT_EQ(written, c.expected.size());
    }
}

// With capacity 4, a"b becomes a plus the two-character escape plus the terminator, and b is
// dropped. With 3, the escape no longer fits.
TEST(JsonEscapeString, CutsBeforeAPieceThatDoesNotFitWhole) {
    const EscapeCase cases[] = {
        {"a\"b", 4, "a\\\""},
        {"a\"b", 3, "a"},             // the escape pair is never split
        {"ab\x01", 8, "ab"},          // nor a \u escape (needs 6 + terminator)
        {"ab\x01", 9, "ab\\u0001"},
        {"aé", 3, "a"},               // nor a UTF-8 sequence
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
    };
    for (const EscapeCase& c : cases) {
        // Must stay larger than the largest capacity in the table, which is 9.
        char out[16];
        JsonEscapeString(out, c.capacity, c.input.c_str());
        EXPECT_EQ(std::string(out), c.expected) << c.input << " into " << c.capacity;
    }
}

TEST(JsonEscapeString, NullSourceIsEmptyAndZeroCapacityWritesNothing) {
    char out[4] = "old";
    EXPECT_EQ(JsonEscapeString(out, sizeof(out), nullptr), 0u);
    EXPECT_STREQ(out, "");
    char untouched[4] = "old";
    // Capacity 0 has no room even for a terminator, so the old text must survive.
    EXPECT_EQ(JsonEscapeString(untouched, 0, "x"), 0u);
    EXPECT_STREQ(untouched, "old");
}

}  // namespace
