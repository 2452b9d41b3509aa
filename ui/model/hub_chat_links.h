// A chat text as the Pango markup of its label: every character escaped,
// and only the http and https addresses in it made links. The text comes
// from other people, so nothing of it is ever markup of its own. GTK-free,
// tested without a display.
#pragma once
#include <string>

// "see https://x.org/a?b=1&c=2." gives
// "see <a href=\"https://x.org/a?b=1&amp;c=2\">https://x.org/a?b=1&amp;c=2</a>."
// An address runs to the next blank, quote or angle bracket; closing
// punctuation at its end (.,;:!?' and a ")" or "]" without its opening one)
// stays outside. A scheme alone ("https://") is no link.
std::string hub_chat_text_markup(const char* text);
// Only http:// and https:// addresses (any case) are opened.
bool hub_chat_link_is_openable(const char* uri);
