// Fuzzes what the chat connection does with a received frame: compaction,
// the dispatch table's records, and the hub chat state reading and applying
// history pages and messages. Every record field and row stays terminated
// within its size, a page never holds more than 256 messages, and nothing
// reads or writes outside the frame, and rows are UTF-8 a label can show.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/json_scan.h"
#include "chat/chat_ws_protocol.h"
#include "ui/model/hub_chat_links.h"
#include "ui/model/hub_chat_state.h"

namespace {

template <size_t N>
void check_field(const char (&field)[N]) {
    if (strnlen(field, N) >= N) abort();
}

// The label markup of a text parses, with no elements but its links.
bool markup_is_well_formed(const std::string& markup) {
    static const GMarkupParser kParser = {
        [](GMarkupParseContext*, const char* element, const char**, const char**, gpointer, GError** error) {
            if (strcmp(element, "m") != 0 && strcmp(element, "a") != 0)
                g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT, element);
        },
        nullptr, nullptr, nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&kParser, GMarkupParseFlags(0), nullptr, nullptr);
    const std::string whole = "<m>" + markup + "</m>";
    const bool ok = g_markup_parse_context_parse(context, whole.c_str(), static_cast<gssize>(whole.size()), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return ok;
}

char g_compacted[65536];
HubChatHistoryPage g_page;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    bool prepend = data[0] & 1;
    // A frame is text; heap copies let AddressSanitizer see any access past either end.
    char* frame = static_cast<char*>(malloc(size));
    memcpy(frame, data + 1, size - 1);
    frame[size - 1] = '\0';

    compact_json_for_scan(frame, g_compacted, sizeof(g_compacted));
    ChatWsFrame read;
    chat_ws_read_frame(g_compacted, "spc_1", &read);
    check_field(read.joinedSpaceId);
    hub_chat_set_space_scope("spc_1");
    if (read.message) {
        check_field(read.message->senderDisplayName);
        check_field(read.message->text);
        check_field(read.message->createdAt);
        hub_chat_apply_message_event(read.message, nullptr);
    }
    if (read.history) check_field(read.history->payload);
    if (read.streamStatus) hub_chat_apply_stream_status_event(read.streamStatus, "spc_1");
    chat_ws_release_frame(&read);

    read_chat_history_page(g_compacted, &g_page);
    if (g_page.count < 0 || g_page.count > kHubChatPageMaxMessages) abort();
    for (int i = 0; i < g_page.count; ++i) {
        check_field(g_page.messages[i].sender);
        const char* text = g_page.messages[i].text;
        if (text < g_page.texts || text >= g_page.texts + sizeof(g_page.texts) ||
            strnlen(text, g_page.texts + sizeof(g_page.texts) - text) == static_cast<size_t>(g_page.texts + sizeof(g_page.texts) - text))
            abort();
        check_field(g_page.messages[i].createdAt);
    }
    check_field(g_page.nextBefore);

    HubChatRowsChange change;
    apply_chat_history_payload(frame, prepend, &change);
    if (change.first < 0 || change.count < 0 || change.first + change.count > hub_chat_row_count()) abort();
    for (int i = 0; i < hub_chat_row_count(); ++i) {
        const HubChatRow* row = hub_chat_row(i);
        check_field(row->sender);
        for (const char* p = row->text.c_str(); *p; ++p) {
            // Controls are shown as blanks, but for the line breaks.
            if (static_cast<unsigned char>(*p) < 0x20 && *p != '\n') abort();
        }
        if (row->text.size() != strlen(row->text.c_str())) abort();
        // A label shows only UTF-8, and only markup of the text's own links.
        if (!g_utf8_validate(row->sender, -1, nullptr) || !g_utf8_validate(row->text.c_str(), -1, nullptr)) abort();
        std::string markup = hub_chat_text_markup(row->text.c_str());
        if (!markup_is_well_formed(markup)) abort();
    }
    hub_chat_clear_rows(nullptr);
    free(frame);
    return 0;
}
