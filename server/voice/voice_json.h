// JSON text helpers of the voice server: reading the string members of a
// client's join request and writing values back into the notices it sends.
// Join requests come from any client, so the reader walks the top-level
// object properly (strings, escapes, nested values) instead of searching for
// a key pattern that a crafted value could imitate.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Finds the top-level member `key` of the JSON object in text and stores its
// string value, unescaped, as UTF-8 in out. A number value is taken as its
// text. False when text is not an object, the member is missing, its value is
// of another kind, or the text is malformed before the member is reached.
bool VoiceJson_FindString(std::string_view text, std::string_view key, std::string* out);

// Appends value as a JSON string (quotes included), escaping the double
// quote, the backslash and every control character.
void VoiceJson_AppendString(std::string* out, std::string_view value);

// True when value is valid UTF-8 without control characters: fit to be shown
// as a name and written into a log line.
bool VoiceJson_IsCleanText(std::string_view value);
