// Names people give themselves, their spaces and their rooms: which
// characters a name may hold and how it is cleaned. The client and the local
// service share these rules, so a name the client sends is one the service
// keeps unchanged.
#pragma once
#include <glib.h>

#include <cstddef>
#include <string>

// Every name field of the client is a 64-byte array: a name is at most
// kNameMaxCharacters characters and at most kNameMaxBytes bytes of UTF-8.
constexpr size_t kNameMaxCharacters = 32;
constexpr size_t kNameMaxBytes = 63;

enum NameCharacterKind {
    NAME_CHARACTER_KEPT,     // letters of every script, marks, digits, punctuation, symbols and emoji
    NAME_CHARACTER_BLANK,    // white space of any kind: folded to one blank
    NAME_CHARACTER_JOINER,   // U+200D, kept only inside an emoji sequence (between two kept characters)
    NAME_CHARACTER_REFUSED,  // control and formatting characters, unassigned and private-use code points,
                             // and " \ { } < > (they would upset the answers' flat scanners)
};

NameCharacterKind NameText_Classify(gunichar c);

// Makes the text valid UTF-8 in composed form (NFC), folds white space runs
// to one blank and trims the ends. With drop_refused, refused characters
// and joiners outside an emoji sequence vanish and the result is cut, on a
// character boundary, to max_characters and max_bytes; without it they stay,
// for NameText_Problem to name.
std::string NameText_Clean(const char* text, bool drop_refused, size_t max_characters, size_t max_bytes);

// The text valid and composed (NFC), nothing else changed.
std::string NameText_Composed(const char* text);

enum NameProblem {
    NAME_OK,
    NAME_TOO_SHORT,     // fewer than min_characters characters
    NAME_TOO_LONG,      // more than kNameMaxCharacters characters or kNameMaxBytes bytes
    NAME_BAD_CHARACTER  // a refused character, or a joiner outside an emoji sequence
};

// Checks a cleaned name.
NameProblem NameText_Problem(const std::string& cleaned, size_t min_characters);
