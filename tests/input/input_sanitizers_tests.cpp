// Input sanitizers and the e-mail check: character sets and limits as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/input_sanitizers.h"

namespace {

using Sanitizer = const char* (*)(const char*);

// Runs text through the input sanitizers and the e-mail check and compares the results with fixed
// tables. Each Case row carries its sanitizer as a function pointer, so one loop serves functions
// with different character sets and limits. Further tests cover null input, the reuse of result
// buffers and the byte limit of chat text.
struct Case {
    const char* name;
    Sanitizer sanitizer;
    std::string input;
    std::string expected;
};

TEST(Sanitizers, Table) {
    // Each text is longer than the limit it is used against (80 over 63, 200 over 127, 300 over
    // 255), so the cut itself is tested.
    const std::string long_name(80, 'x');
    const std::string long_code(200, 'c');
    const std::string long_password(300, 'p');
    // Limits count bytes, not characters. Some literals are split in two because a hex escape
    // takes in every hex digit after it: "\x7F" "c" written as one would read as \x7Fc.
    Case cases[] = {
        {"username drops accents, blanks, punctuation", sanitize_username, "Jos\xC3\xA9_P-1 !", "Jos_P-1"},
        {"username limit 63", sanitize_username, long_name, std::string(63, 'x')},
        {"space name folds and trims blanks", sanitize_space_name, "  My   Space!! 2.0  ", "My Space 2.0"},
        {"space name: dropped bytes keep the blank run", sanitize_space_name, "a!  b", "a b"},
        {"space name of punctuation only", sanitize_space_name, "!!!", ""},
        {"space name: tabs and line breaks are blanks", sanitize_space_name, "\ta\r\n\tb\n", "a b"},
        {"space name limit 127", sanitize_space_name, long_code, std::string(127, 'c')},
        {"email lower-cased and trimmed", sanitize_email, " \tAna.Lopez@Example.COM \r\n", "ana.lopez@example.com"},
        {"email keeps an inner tab", sanitize_email, "a\tb@c.d", "a\tb@c.d"},
        {"email keeps non-ASCII bytes", sanitize_email, "\xC3\x89va@x.es", "\xC3\x89va@x.es"},
        {"email of 200 bytes is cut to 127", sanitize_email, std::string(200, 'E'), std::string(127, 'e')},
        {"invite code", sanitize_invite_code, "AB-12_cd#", "AB-12_cd"},
        {"invite code limit 127", sanitize_invite_code, long_code, std::string(127, 'c')},
        {"password keeps blanks and UTF-8", sanitize_password_input, " p a\xC3\xB1 ", " p a\xC3\xB1 "},
        {"password drops tab, DEL and controls", sanitize_password_input, "a\tb\x7F" "c\x01\n", "abc"},
        {"password limit 255", sanitize_password_input, long_password, std::string(255, 'p')},
        {"chat joins lines", sanitize_chat_text, "first line\nsecond line", "first line second line"},
        {"chat of blanks only", sanitize_chat_text, "  \t\n ", ""},
        {"chat folds runs and trims", sanitize_chat_text, "  hi \r\n\t there  ", "hi there"},
        {"chat keeps UTF-8 letters", sanitize_chat_text, "ma\xC3\xB1" "ana \xF0\x9F\x99\x82", "ma\xC3\xB1" "ana \xF0\x9F\x99\x82"},
        {"chat replaces invalid UTF-8", sanitize_chat_text, "a\xFFz", "a\xEF\xBF\xBDz"},
        {"chat folds Unicode white space", sanitize_chat_text, "a\xE2\x80\x83\xC2\xA0z", "a z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(c.sanitizer(c.input.c_str())), c.expected);
    }
}

TEST(Sanitizers, NullGivesTheEmptyText) {
    for (Sanitizer sanitizer : {sanitize_space_name, sanitize_email, sanitize_invite_code, sanitize_password_input,
                                sanitize_chat_text}) {
        EXPECT_STREQ(sanitizer(nullptr), "");
    }
}

// Both calls come before the first check: with one shared buffer, name would already read "code".
TEST(Sanitizers, EachKeepsItsOwnBuffer) {
    const char* name = sanitize_username("first");
    const char* code = sanitize_invite_code("code");
    EXPECT_STREQ(name, "first");
    EXPECT_STREQ(code, "code");
    EXPECT_NE(static_cast<const void*>(name), static_cast<const void*>(code));
    // From here name reads "second" as well, so a caller must copy a result it needs beyond the
    // next call to the same sanitizer.
    EXPECT_EQ(sanitize_username("second"), name);  // the same buffer, overwritten
}

TEST(Sanitizers, ChatTextNeverSplitsACharacterAtTheLimit) {
    // 2045 ASCII bytes leave one byte: a two-byte letter must not be cut in half.
    std::string text(2045, 'a');
    // The b after the two-byte letter would fit in the free byte, but the expected result ends at
    // the cut rather than skipping the letter.
    text += "\xC3\xB1" "b";
    std::string result = sanitize_chat_text(text.c_str());
    EXPECT_EQ(result, std::string(2045, 'a'));
    // 2046 one-byte letters fill the limit exactly, so only the added "zz" is lost.
    std::string exact(2046, 'a');
    EXPECT_EQ(std::string(sanitize_chat_text((exact + "zz").c_str())), exact);
}

// The accepted rows have text before the @ and, after it, a dot with text on both sides. In
// "a.b@c" the only dot comes before the @, so it fails; "a@.c" has nothing between the two.
TEST(IsValidEmail, Table) {
    struct EmailCase {
        const char* text;
        bool valid;
    } cases[] = {
        {"a@b.c", true},
        {"ana@mail.example.org", true},
        {"a b@c.d", true},  // no other rule applies
        {"a@b@c.d", true},
        {"", false},
        {"@b.c", false},
        {"a@.c", false},
        {"a@b.", false},
        {"a@bc", false},
        {"abc.d", false},
        {"a.b@c", false},
    };
    for (const EmailCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_email(c.text), c.valid);
    }
    EXPECT_FALSE(is_valid_email(nullptr));
}

}  // namespace
