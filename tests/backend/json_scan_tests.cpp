// JSON scanning and escaping: the extractors' quirks as one table each, the
// array walk, escaping limits and compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/json_scan.h"

namespace {

// One row of the extractor table. The capacity is what the extractor is told, which may be less
// than the real buffer, so cutting can be tested without a second array.
struct StringCase {
    const char* name;
    const char* text;
    const char* key;
    size_t capacity;
    bool found;
    const char* value;  // expected output; null: output must stay untouched
};

// The rows pin down a text search, not a parser. The key is found where it is followed directly by
// a colon and a quote, at whatever depth, so a nested id hides an outer one. Capacity 4 leaves
// abc, three letters and the terminator. An empty value is reported as not found but still empties
// the output, whereas a missing key leaves it alone.
const StringCase kStringCases[] = {
    {"plain value", R"({"a":"1","name":"Ana"})", "name", 64, true, "Ana"},
    {"first occurrence wins, nesting ignored", R"({"user":{"id":"inner"},"id":"outer"})", "id", 64, true, "inner"},
    {"escaped quote becomes a quote", R"({"t":"say \"hi\""})", "t", 64, true, "say \"hi\""},
    {"backslash n becomes a line feed", R"({"t":"a\nb"})", "t", 64, true, "a\nb"},
    {"escaped backslash", R"({"t":"a\\b"})", "t", 64, true, "a\\b"},
    {"unicode escape becomes UTF-8", R"({"t":"\u00e9"})", "t", 64, true, "\xC3\xA9"},
    {"blank after colon hides the key", R"({"t": "x"})", "t", 64, false, nullptr},
    {"missing key leaves output alone", R"({"a":"1"})", "b", 64, false, nullptr},
    {"empty value is not found", R"({"t":"","u":"x"})", "t", 64, false, ""},
    {"capacity 4 keeps three letters", R"({"t":"abcdef"})", "t", 4, true, "abc"},
    {"unterminated value runs to the end", R"({"t":"abc)", "t", 64, true, "abc"},
    {"trailing backslash is kept", "{\"t\":\"ab\\", "t", 64, true, "ab\\"},
    {"number is not a string", R"({"t":5})", "t", 64, false, nullptr},
};

TEST(JsonStringField, Table) {
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The marker tells an output that was left alone from one that was emptied, which the
        // false result does not show.
        strcpy(out, "untouched");
        EXPECT_EQ(extract_json_string_field(c.text, c.key, out, c.capacity), c.found);
        EXPECT_STREQ(out, c.value ? c.value : "untouched");
    }
}

// Every escape of JSON, as the extractors and the history scan decode it.
TEST(JsonStringValue, DecodesEscapes) {
    // For the surrogate pair, D83D gives 3D shifted left by ten, DE00 gives 200, and with 10000
    // added the character is U+1F600, four bytes in UTF-8. Halves without a partner vanish and the
    // text around them stays. Some literals are split because a following letter such as a would
    // be read as part of the hex escape.
    struct Case {
        const char* name;
        const char* body;  // the value as it stands between the quotes
        const char* decoded;
    } cases[] = {
        {"the two-character escapes", R"(\" \\ \/ \b \f \n \r \t)", "\" \\ / \b \f \n \r \t"},
        {"one, two and three UTF-8 bytes", R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", R"(x\uD83D\uDE00y)", "x\xF0\x9F\x98\x80y"},
        {"raw UTF-8 passes unchanged", "\xC3\xB1" "and\xC3\xBA", "\xC3\xB1" "and\xC3\xBA"},
        {"unknown escape dropped", R"(a\qb)", "ab"},
        {"short unicode escape dropped with its digits", R"(a\u12zb)", "azb"},
        {"lone high surrogate dropped", R"(a\uD83Db)", "ab"},
        {"high surrogate before another escape", R"(a\uD83D\u0041)", "aA"},
        {"lone low surrogate dropped", R"(a\uDE00b)", "ab"},
        {"NUL escape dropped", R"(a\u0000b)", "ab"},
        {"escaped quote does not end the value", R"(say \"hi\" now)", "say \"hi\" now"},
        {"value ends at the first unescaped quote", R"(a\\"b)", "a\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string("\"") + c.body + "\"";
        char out[64];
        const char* end = nullptr;
        // Starts one past the opening quote, since the reader expects to stand on the first byte
        // of the value. The returned length leaves out the terminator.
        size_t length = json_read_string_value(text.c_str() + 1, nullptr, out, sizeof(out), &end);
        EXPECT_STREQ(out, c.decoded);
        EXPECT_EQ(length, strlen(c.decoded));
        // The end is the closing quote itself and not the byte after it, so a caller has to step
        // over it.
        EXPECT_EQ(*end, '"');
    }
}

TEST(JsonStringValue, CutsOnACharacterBoundaryAndStillFindsTheEnd) {
    struct Case {
        const char* name;
        const char* text;
        size_t capacity;
        const char* kept;
    } cases[] = {
        {"decoded character that does not fit", R"(ab\u20ACcd"x)", 5, "ab"},
        {"raw character that does not fit", "ab\xE2\x82\xAC\"x", 5, "ab"},
        {"character that just fits", R"(ab\u00e9cd"x)", 5, "ab\xC3\xA9"},
        {"capacity 0 only walks", R"(abc"x)", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[16] = "untouched";
        const char* end = nullptr;
        json_read_string_value(c.text, nullptr, out, c.capacity, &end);
        EXPECT_STREQ(out, c.kept ? c.kept : "untouched");
        // The walk goes on to the closing quote even when the output is full, so a scan can
        // continue behind a value that was cut. With capacity 0 this is all the call does.
        EXPECT_STREQ(end, "\"x");
    }
}

TEST(JsonStringFieldInRange, DecodesOnlyWhatLiesInsideTheSlice) {
    const char* text = R"({"t":"a\u00e9b"})";
    char out[16];
    EXPECT_TRUE(extract_json_string_field_in_range(text, text + strlen(text), "t", out, sizeof(out)));
    EXPECT_STREQ(out, "a\xC3\xA9" "b");
    // A slice that cuts the escape's digits drops the escape.
    EXPECT_TRUE(extract_json_string_field_in_range(text, strstr(text, "e9"), "t", out, sizeof(out)));
    EXPECT_STREQ(out, "a");
}

TEST(JsonStringField, NullArgumentsAndZeroCapacity) {
    char out[8] = "keep";
    EXPECT_FALSE(extract_json_string_field(nullptr, "a", out, sizeof(out)));
    EXPECT_FALSE(extract_json_string_field(R"({"a":"b"})", nullptr, out, sizeof(out)));
    EXPECT_FALSE(extract_json_string_field(R"({"a":"b"})", "a", nullptr, 8));
    // Capacity 0 leaves no room even for a terminator, so the buffer must not be touched.
    EXPECT_FALSE(extract_json_string_field(R"({"a":"b"})", "a", out, 0));
    EXPECT_STREQ(out, "keep");
}

TEST(JsonStringFieldInRange, StaysInsideTheSlice) {
    const char* text = R"([{"id":"1","name":"one"},{"id":"2","name":"two"}])";
    const char* second = strstr(text, R"({"id":"2")");
    // Slice ends are exclusive, so pointing at the comma takes in the closing brace of the first
    // object and nothing behind it.
    const char* first_end = second - 1;  // the ',' after the first object
    char out[16];
    // The ends count back from that comma: 12 less stops just after the opening quote of name, so
    // the key is incomplete; 3 less stops inside one and leaves on. A value cut this way still
    // counts as found, so the caller must pass the full object.
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"key in slice", text + 1, first_end, "name", true, "one"},
        {"key only after the slice", text + 1, first_end - 12, "name", false, ""},
        {"value cut at the slice end", text + 1, first_end - 3, "name", true, "on"},
        {"pattern ends exactly at the end", text + 1, strstr(text, "one"), "name", false, ""},
        {"second slice", second, text + strlen(text), "id", true, "2"},
        {"empty slice", text + 1, text + 1, "id", false, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In this variant a key that is not found empties the output, while the whole-text
        // extractor leaves it alone. The empty slice is the exception and keeps the x.
        strcpy(out, "x");
        EXPECT_EQ(extract_json_string_field_in_range(c.start, c.end, c.key, out, sizeof(out)), c.found);
        EXPECT_STREQ(out, c.value);
    }
}

TEST(JsonStringFieldInRange, BackslashAtSliceEndIsKept) {
    const char* text = R"({"t":"ab\"c"})";
    // The slice includes the backslash but not the quote it escapes. A lone backslash is kept as a
    // character, whereas a unicode escape cut short is dropped.
    const char* backslash = strchr(text, '\\');
    char out[16];
    EXPECT_TRUE(extract_json_string_field_in_range(text, backslash + 1, "t", out, sizeof(out)));
    EXPECT_STREQ(out, "ab\\");
}

// For a row that is not found, value does no more than set the flag's starting state, since no
// result is expected.
struct BoolCase {
    const char* name;
    const char* text;
    bool found;
    bool value;
};

// Blanks and tabs after the colon are accepted here, unlike with strings, but a blank before the
// colon hides the key in both. A quoted true, a number and null are not taken for a bool.
const BoolCase kBoolCases[] = {
    {"true", R"({"on":true})", true, true},
    {"false", R"({"on":false})", true, false},
    {"blank before value", R"({"on": true})", true, true},
    {"tab before value", "{\"on\":\tfalse}", true, false},
    {"quoted word is a string", R"({"on":"true"})", false, false},
    {"number", R"({"on":1})", false, false},
    {"null", R"({"on":null})", false, false},
    {"missing", R"({"off":true})", false, false},
    {"blank before colon hides it", R"({"on" :true})", false, false},
    {"truncated word", R"({"on":tru)", false, false},
};

TEST(JsonBoolField, Table) {
    for (const BoolCase& c : kBoolCases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so a call that reports success without
        // writing fails, and so does one that writes without success.
        bool flag = !c.value;
        bool untouched = flag;
        EXPECT_EQ(extract_json_bool_field(c.text, "on", &flag), c.found);
        EXPECT_EQ(flag, c.found ? c.value : untouched);
    }
}

TEST(JsonBoolFieldInRange, WordMustEndInsideTheSlice) {
    const char* text = R"({"a":true,"b":false})";
    // The pointers mark the first letter of each word; adding 4 for true or 5 for false gives the
    // smallest slice that holds the word whole.
    const char* a_value = strstr(text, "true");
    const char* b_value = strstr(text, "false");
    bool flag = false;
    EXPECT_TRUE(extract_json_bool_field_in_range(text, a_value + 4, "a", &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(extract_json_bool_field_in_range(text, a_value + 3, "a", &flag));
    // One letter short, so fals is not accepted, and the flag keeps the true from before until the
    // next call finds the full word.
    EXPECT_FALSE(extract_json_bool_field_in_range(text, b_value + 4, "b", &flag));
    EXPECT_TRUE(extract_json_bool_field_in_range(text, b_value + 5, "b", &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(extract_json_bool_field_in_range(text, text + 3, "a", &flag));  // pattern crosses the end
    EXPECT_FALSE(extract_json_bool_field_in_range(text, text, "a", &flag));
}

// Collects the objects a full walk returns, as strings.
std::vector<std::string> walk(const char* text) {
    std::vector<std::string> objects;
    const char* cursor = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    // A null cursor starts the walk and the call moves it on; the text must stay the same between
    // calls, because the cursor points into it.
    while (find_next_top_level_json_object(text, &cursor, &start, &end)) {
        // The end points at the closing brace, so one is added to make the exclusive end that the
        // string constructor wants.
        objects.emplace_back(start, end + 1);
        // Stops a walk whose cursor does not advance; the longest list in the table has two
        // objects, so a proper walk never comes near it.
        if (objects.size() > 16) break;
    }
    return objects;
}

TEST(JsonObjectWalk, Table) {
    // What counts is the depth: objects directly inside an array that is not itself in another
    // array are returned, with their own inner arrays left whole. In [[{"x":1}],{"y":2}] that is
    // just the second one. Anything unclosed yields nothing rather than a partial object.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> objects;
    } cases[] = {
        {"list elements, not the object after the array",
         R"({"list":[{"id":"1","tags":[{"x":1}]},{"id":"2"}],"next":{"id":"3"}})",
         {R"({"id":"1","tags":[{"x":1}]})", R"({"id":"2"})"}},
        {"empty and numeric arrays before the list are passed over",
         R"({"a":[],"b":[1,2],"list":[{"id":"1"}]})", {R"({"id":"1"})"}},
        {"objects of a nested array are never returned", R"([[{"x":1}],{"y":2}])", {R"({"y":2})"}},
        {"only nested arrays", R"([[{"x":1},{"x":2}]])", {}},
        {"braces and brackets inside strings are inert",
         R"([{"t":"}]{[\"x"},{"t":"b"}])", {R"({"t":"}]{[\"x"})", R"({"t":"b"})"}},
        {"top-level array", R"([{"a":1},{"b":2}])", {R"({"a":1})", R"({"b":2})"}},
        {"no array at all", R"({"a":{"b":1}})", {}},
        {"unterminated string", R"([{"a":"b)", {}},
        {"unclosed object", R"([{"a":1)", {}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.text), c.objects);
    }
}

TEST(JsonObjectWalk, ElementsReadWithTheRangeExtractors) {
    const char* text = R"({"spaces":[{"id":"s1","name":"One","admin":true},{"id":"s2","name":"Two"}]})";
    const char* cursor = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    char value[16];
    bool admin = false;
    ASSERT_TRUE(find_next_top_level_json_object(text, &cursor, &start, &end));
    // The walk's end is inclusive and the extractor's exclusive, hence end + 1. The slice also
    // keeps the search from running on into the next element.
    EXPECT_TRUE(extract_json_string_field_in_range(start, end + 1, "name", value, sizeof(value)));
    EXPECT_STREQ(value, "One");
    EXPECT_TRUE(extract_json_bool_field_in_range(start, end + 1, "admin", &admin));
    EXPECT_TRUE(admin);
    ASSERT_TRUE(find_next_top_level_json_object(text, &cursor, &start, &end));
    EXPECT_TRUE(extract_json_string_field_in_range(start, end + 1, "id", value, sizeof(value)));
    EXPECT_STREQ(value, "s2");
    // The flag still holds true from the first element, as a missing key does not write it, so
    // code that reads a list has to reset such a flag for each element.
    EXPECT_FALSE(extract_json_bool_field_in_range(start, end + 1, "admin", &admin));  // not in this element
    EXPECT_FALSE(find_next_top_level_json_object(text, &cursor, &start, &end));
}

TEST(JsonObjectWalk, CursorAtTextStartBehavesAsEmpty) {
    const char* text = R"([{"a":1}])";
    // A caller may set the cursor to the start of the text instead of null and get the first
    // object all the same.
    const char* cursor = text;
    const char* start = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(find_next_top_level_json_object(text, &cursor, &start, &end));
    EXPECT_EQ(start, text + 1);
    EXPECT_EQ(*end, '}');
    // The cursor rests just behind the closing brace, which is where the next call resumes.
    EXPECT_EQ(cursor, end + 1);
    EXPECT_FALSE(find_next_top_level_json_object(nullptr, &cursor, &start, &end));
}

TEST(JsonEscape, Table) {
    // An escape pair is written whole or not at all: a"b needs a, the pair and the terminator, 4
    // bytes, and at 3 the pair is dropped. A plain letter is written only while two more bytes
    // remain, so capacity 5 keeps three letters, yet a pair may fill the last place before the
    // terminator.
    struct Case {
        const char* name;
        const char* source;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"quote pair fits", "a\"b", 4, "a\\\""},
        {"quote pair does not fit", "a\"b", 3, "a"},
        {"backslash and line feed", "x\\y\nz", 16, "x\\\\y\\nz"},
        {"other controls and UTF-8 unchanged", "\t\r\xC3\xA9", 16, "\t\r\xC3\xA9"},
        {"plain text keeps capacity - 2 bytes", "abcdef", 5, "abc"},
        {"capacity 1 gives the empty text", "abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[16];
        // Filling the buffer with Z makes a write beyond the stated capacity visible, since the
        // array itself is larger.
        memset(out, 'Z', sizeof(out));
        json_escape(c.source, out, c.capacity);
        EXPECT_STREQ(out, c.expected);
        // A row with the full capacity of 16 has no byte behind it to inspect, and reading there
        // would leave the array.
        if (c.capacity < sizeof(out)) {
            EXPECT_EQ(out[c.capacity], 'Z');  // nothing written past capacity
        }
    }
    char keep[4] = "abc";
    // A null source leaves the output as it was, so a caller has to initialise its buffer.
    // compact_json_for_scan differs here and empties it.
    json_escape(nullptr, keep, sizeof(keep));
    json_escape("x", keep, 0);
    EXPECT_STREQ(keep, "abc");
}

TEST(CompactJsonForScan, Table) {
    struct Case {
        const char* name;
        const char* source;
        size_t size;
        const char* expected;
    } cases[] = {
        {"white space outside strings dropped", "{ \"a\" :\r\n\t[ 1 , 2 ] }", 64, "{\"a\":[1,2]}"},
        {"white space inside strings kept", "{\"t\": \"a b\tc\"}", 64, "{\"t\":\"a b\tc\"}"},
        {"escaped quote does not close the string", R"({"t": "x\" y", "u" : 1})", 64, R"({"t":"x\" y","u":1})"},
        {"escaped backslash before the closing quote", R"({"t":"x\\" , "u":1})", 64, R"({"t":"x\\","u":1})"},
        {"cut at size - 1", "{ \"abc\" }", 4, "{\"a"},
        {"size 1 gives the empty text", "{}", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        compact_json_for_scan(c.source, out, c.size);
        EXPECT_STREQ(out, c.expected);
    }
    char out[8] = "old";
    compact_json_for_scan(nullptr, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

TEST(CompactJsonForScan, MakesTheStringExtractorFindSpacedKeys) {
    const char* spaced = "{\n  \"type\" : \"message:new\",\n  \"text\" : \"hi  there\"\n}";
    char compact[128];
    char value[32];
    // The key is there, but the blanks around its colon break the pattern the string extractor
    // looks for, so text from outside must be compacted first.
    EXPECT_FALSE(extract_json_string_field(spaced, "type", value, sizeof(value)));
    compact_json_for_scan(spaced, compact, sizeof(compact));
    EXPECT_TRUE(extract_json_string_field(compact, "type", value, sizeof(value)));
    EXPECT_STREQ(value, "message:new");
    EXPECT_TRUE(extract_json_string_field(compact, "text", value, sizeof(value)));
    // Both blanks inside the value survive, which shows that compaction changes the layout and not
    // the data.
    EXPECT_STREQ(value, "hi  there");
}

}  // namespace
