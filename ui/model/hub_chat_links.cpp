// Chat texts as label markup with their links (see hub_chat_links.h).
#include "ui/model/hub_chat_links.h"

#include <glib.h>

#include <cstring>

namespace {

// The scheme at text, when it starts an address: its length, else 0.
size_t scheme_length(const char* text) {
    if (g_ascii_strncasecmp(text, "https://", 8) == 0) return 8;
    if (g_ascii_strncasecmp(text, "http://", 7) == 0) return 7;
    return 0;
}

bool ends_address(char c) {
    return c == '\0' || g_ascii_isspace(c) || c == '"' || c == '<' || c == '>' || c == '`' ||
           static_cast<unsigned char>(c) < 0x20;
}

// The address at text ends where a blank or a quote stands; trailing
// punctuation belongs to the sentence, a closing bracket only when the
// address holds its opening one.
size_t address_length(const char* text) {
    size_t length = 0;
    while (!ends_address(text[length])) ++length;
    while (length > 0) {
        const char last = text[length - 1];
        if (strchr(".,;:!?'", last)) {
            --length;
            continue;
        }
        if (last == ')' || last == ']') {
            const char open = last == ')' ? '(' : '[';
            int balance = 0;
            for (size_t i = 0; i < length; ++i) balance += text[i] == open ? 1 : text[i] == last ? -1 : 0;
            if (balance < 0) {
                --length;
                continue;
            }
        }
        break;
    }
    return length;
}

void append_escaped(std::string& out, const char* text, size_t length) {
    gchar* escaped = g_markup_escape_text(text, static_cast<gssize>(length));
    out += escaped;
    g_free(escaped);
}

bool starts_word(const char* text, const char* at) { return at == text || !g_ascii_isalnum(at[-1]); }

}  // namespace

std::string hub_chat_text_markup(const char* text) {
    std::string out;
    if (!text) return out;
    const char* plain = text;  // start of the text not yet written
    for (const char* p = text; *p; ++p) {
        const size_t scheme = starts_word(text, p) ? scheme_length(p) : 0;
        if (!scheme) continue;
        const size_t length = address_length(p);
        if (length <= scheme) continue;
        append_escaped(out, plain, static_cast<size_t>(p - plain));
        std::string address;
        append_escaped(address, p, length);
        out += "<a href=\"" + address + "\">" + address + "</a>";
        p += length - 1;
        plain = p + 1;
    }
    append_escaped(out, plain, strlen(plain));
    return out;
}

bool hub_chat_link_is_openable(const char* uri) { return uri && scheme_length(uri) > 0 && uri[scheme_length(uri)]; }
