// Fuzzes what the chat connection does with a received frame: compaction,
// the dispatch table's records, and the hub chat state reading and applying
// history pages and messages. Every record field and row stays terminated
// within its size, a page never holds more than 256 messages, and nothing
// reads or writes outside the frame, and rows are UTF-8 a label can show.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backend/json_scan.h"
#include "chat/chat_ws_protocol.h"
#include "ui/model/hub_chat_state.h"

namespace {

template <size_t N>
void check_field(const char (&field)[N]) {
    if (strnlen(field, N) >= N) abort();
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
        check_field(g_page.messages[i].text);
        check_field(g_page.messages[i].createdAt);
    }
    check_field(g_page.nextBefore);

    HubChatRowsChange change;
    apply_chat_history_payload(frame, prepend, &change);
    if (change.first < 0 || change.count < 0 || change.first + change.count > hub_chat_row_count()) abort();
    for (int i = 0; i < hub_chat_row_count(); ++i) {
        const HubChatRow* row = hub_chat_row(i);
        check_field(row->sender);
        check_field(row->text);
        check_field(row->timestamp);
        for (const char* p = row->text; *p; ++p) {
            if (static_cast<unsigned char>(*p) < 0x20) abort();  // controls are shown as blanks
        }
        // A label shows only UTF-8.
        if (!g_utf8_validate(row->sender, -1, nullptr) || !g_utf8_validate(row->text, -1, nullptr)) abort();
    }
    hub_chat_clear_rows(nullptr);
    free(frame);
    return 0;
}
