// Name characters and cleaning, shared by the client's sanitizers and the service's input rules.
#include "platform/name_text.h"

#include <cstring>

namespace {

// Text is first repaired and composed, then walked one code point at a time, with
// NameText_Classify deciding how each is treated. Cleaning and checking share that classifier, so
// they agree on what is refused. NameText_Problem expects text that NameText_Clean has already
// folded and trimmed: it does not report leading, trailing or doubled blanks itself. No state is
// kept between calls.
constexpr gunichar kZeroWidthJoiner = 0x200D;

// The ASCII test must come first: strchr narrows its argument to char, so U+0122 would otherwise
// match the quote, 0x22.
bool is_scanner_unsafe(gunichar c) { return c < 0x80 && strchr("\"\\{}<>", static_cast<int>(c)) != nullptr; }

}  // namespace

NameCharacterKind NameText_Classify(gunichar c) {
    // Tested before the category switch, since U+200D is itself a format character and would be
    // refused there.
    if (c == kZeroWidthJoiner) return NAME_CHARACTER_JOINER;
    // Also ahead of the switch: tab and newline are control characters, yet must count as blanks.
    if (g_unichar_isspace(c)) return NAME_CHARACTER_BLANK;
    switch (g_unichar_type(c)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return NAME_CHARACTER_REFUSED;
        default:
            return is_scanner_unsafe(c) ? NAME_CHARACTER_REFUSED : NAME_CHARACTER_KEPT;
    }
}

std::string NameText_Composed(const char* text) {
    // Normalizing returns null on invalid UTF-8, so bad bytes are replaced first.
    gchar* valid = g_utf8_make_valid(text ? text : "", -1);
    gchar* composed = g_utf8_normalize(valid, -1, G_NORMALIZE_NFC);
    std::string result = composed ? composed : "";
    g_free(composed);
    g_free(valid);
    return result;
}

std::string NameText_Clean(const char* text, bool drop_refused, size_t max_characters, size_t max_bytes) {
    const std::string composed = NameText_Composed(text);
    std::string out;
    std::string glyph_kinds;  // one entry per character written: its NameCharacterKind
    auto drop_last = [&] {
        size_t start = out.size();
        while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
        // start stops just past the lead byte, so one byte more goes: E2 80 8D is removed whole.
        out.resize(start > 0 ? start - 1 : 0);
        glyph_kinds.pop_back();
    };
    // A joiner only counts between two kept characters, and a name never ends in a blank.
    auto drop_dangling_end = [&] {
        while (!glyph_kinds.empty() && (glyph_kinds.back() == NAME_CHARACTER_BLANK ||
                                        (drop_refused && glyph_kinds.back() == NAME_CHARACTER_JOINER))) {
            drop_last();
        }
    };
    for (const gchar* p = composed.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        NameCharacterKind kind = NameText_Classify(c);
        // An empty result counts as ending in a blank, which drops leading blanks and leading
        // joiners alike.
        int last = glyph_kinds.empty() ? static_cast<int>(NAME_CHARACTER_BLANK) : glyph_kinds.back();
        if (kind == NAME_CHARACTER_BLANK) {
            if (last == NAME_CHARACTER_BLANK) continue;
            if (drop_refused && last == NAME_CHARACTER_JOINER) drop_last();
            c = ' ';
        } else if (drop_refused) {
            if (kind == NAME_CHARACTER_REFUSED) continue;
            if (kind == NAME_CHARACTER_JOINER && last != NAME_CHARACTER_KEPT) continue;
        }
        char encoded[6];
        size_t size = static_cast<size_t>(g_unichar_to_utf8(c, encoded));
        // Stops instead of skipping, so no later, shorter character slips in after the gap: at 62
        // bytes a two-byte character ends the name.
        if (glyph_kinds.size() + 1 > max_characters || out.size() + size > max_bytes) break;  // never split
        out.append(encoded, size);
        glyph_kinds.push_back(static_cast<char>(kind));
    }
    drop_dangling_end();
    return out;
}

NameProblem NameText_Problem(const std::string& cleaned, size_t min_characters) {
    // Needed before the walk, which relies on valid UTF-8. It also rejects an embedded NUL, where
    // the loop would stop early.
    if (!g_utf8_validate(cleaned.data(), static_cast<gssize>(cleaned.size()), nullptr)) return NAME_BAD_CHARACTER;
    size_t characters = 0;
    NameCharacterKind last = NAME_CHARACTER_BLANK;
    for (const gchar* p = cleaned.c_str(); *p; p = g_utf8_next_char(p)) {
        NameCharacterKind kind = NameText_Classify(g_utf8_get_char(p));
        if (kind == NAME_CHARACTER_REFUSED) return NAME_BAD_CHARACTER;
        if (last == NAME_CHARACTER_JOINER && kind != NAME_CHARACTER_KEPT) return NAME_BAD_CHARACTER;
        if (kind == NAME_CHARACTER_JOINER && last != NAME_CHARACTER_KEPT) return NAME_BAD_CHARACTER;
        last = kind;
        ++characters;
    }
    if (last == NAME_CHARACTER_JOINER) return NAME_BAD_CHARACTER;
    if (characters < min_characters) return NAME_TOO_SHORT;
    if (characters > kNameMaxCharacters || cleaned.size() > kNameMaxBytes) return NAME_TOO_LONG;
    return NAME_OK;
}
