// The texts the backend, chat and voice layers hand to the user (transport
// failures, refusals with their HTTP status, the local voice service's
// refusals), in English and Spanish. The code writes each text in one of the
// two languages; message_text finds its row by either and gives the text of
// the language in force. Pure data and a lookup, any thread.
#pragma once

struct MessageText {
    const char* english;
    const char* spanish;
};

// text in the current language (g_language): the other column of the row
// that holds it, or text itself (the same pointer) when no row does, as for
// a service's own refusal. Formats ("... (HTTP %d)") are rows as they stand.
const char* message_text(const char* text);

// The rows, for checks over the whole table.
int MessageTexts_RowCount();
const MessageText* MessageTexts_Row(int index);
