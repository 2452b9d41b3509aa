// The hub's chat as state, without widgets: which chat the centre pane shows
// (the scope), the history paging, the rows of the chat list top to bottom,
// and the screen-share state of the selected space. The chat connection's
// events are applied here first; the chat panel then redraws what changed,
// as each call describes in a HubChatRowsChange. UI thread only. No GTK, so
// it is tested (and its page reading fuzzed) without a display.
#pragma once
#include <cstddef>
#include <functional>

#include "chat/chat_ws_events.h"

/* --- Scope, paging and screen-share state --- */

extern char g_hub_chat_scope_type[16];  // "space" while a space's chat is shown, else empty
extern char g_hub_chat_scope_id[64];
extern bool g_hub_chat_has_more_history;  // the last applied page said "hasMore": true
extern char g_hub_chat_next_before[64];   // its "nextBefore" cursor; empty when none
extern bool g_hub_chat_loading_history;   // a history request is outstanding
extern bool g_hub_chat_pending_history_prepend;  // ...and its page goes on top

extern bool g_hub_local_streaming;        // the local user shares the screen
extern char g_hub_streaming_user_id[64];  // the one user known to share in the selected space
extern const char STREAM_SELF_TARGET_ID[];  // "__self__": the local user's share button

/* --- Rows --- */

enum HubChatRowStyle {
    HUB_CHAT_ROW_LIVE,     // live messages, own messages and notices
    HUB_CHAT_ROW_HISTORY,  // messages of a history page
};

struct HubChatRow {
    HubChatRowStyle style;
    char sender[96];     // "-" for a notice; empty shows as "-"
    char text[512];      // control characters shown as blanks
    char timestamp[32];  // formatted; empty for notices
    const char* notice_key;  // a notice in the interface's language: its text key; else null
};

// What a call changed: when cleared, the list was emptied first; then the
// rows [first, first + count) are new, standing at the top when atTop, else
// at the end.
struct HubChatRowsChange {
    bool cleared;
    bool atTop;
    int first;
    int count;
};

int hub_chat_row_count();
const HubChatRow* hub_chat_row(int index);  // null outside the rows
// "%s [%s]" of sender and timestamp, or the sender alone without a timestamp
// (at most 195 bytes).
void format_hub_chat_row_header(const HubChatRow* row, char* out, size_t size);

void hub_chat_clear_rows(HubChatRowsChange* change);
// A live row at the end; created_at null gives the time now to a real sender.
void hub_chat_append_live_row(const char* sender, const char* text, const char* created_at,
                              HubChatRowsChange* change);
// A history row, on top of the list when prepend, else at the end.
void hub_chat_add_history_row(const char* sender, const char* text, const char* created_at, bool prepend,
                              HubChatRowsChange* change);
// The notice "No messages yet." as a live row that follows the language.
void hub_chat_append_empty_notice(HubChatRowsChange* change);
// Gives the notices that follow the language the text of the current one.
void hub_chat_relabel_notices();

/* --- Timestamps --- */

// The local time now as "%Y-%m-%d-%H:%M:%S".
void format_chat_timestamp_now(char* out, size_t size);
// "2024-05-06T07:08:09.123Z" (or with a blank for the T) as
// "2024-05-06-07:08:09", digits as they stand; anything else: the time now.
void format_chat_timestamp_from_iso(const char* iso, char* out, size_t size);

/* --- History pages --- */

constexpr int kHubChatPageMaxMessages = 256;

struct HubChatHistoryMessage {
    char sender[96];
    char text[512];
    char createdAt[64];
};

struct HubChatHistoryPage {
    bool hasMore;
    char nextBefore[64];
    bool hasMessages;  // the page has a "messages" array
    int count;
    HubChatHistoryMessage messages[kHubChatPageMaxMessages];
};

// Reads a compacted page: "hasMore", "nextBefore" and, for each message in
// page order, "senderDisplayName", "text" and "createdAt", each value read to
// its first unescaped quote with its escapes decoded.
void read_chat_history_page(const char* compacted, HubChatHistoryPage* page);
// Applies a page: the paging state, then its messages as history rows that
// replace the list, or go on top of it when prepending. A first page
// without messages leaves the notice "No messages yet.". False for no page.
bool apply_chat_history_payload(const char* payload, bool prepend, HubChatRowsChange* change);

/* --- Events of the chat connection --- */

// A message for the chat shown, unless it is the local user's own echo: the
// service's "senderUserId" when both sides know it, else the shown name.
// True when a row was added (the first message of an empty chat replaces
// the notice "No messages yet.").
bool hub_chat_apply_message_event(const ChatWsMessageEvent* event, HubChatRowsChange* change);
// A page for the chat shown is applied (true); any page ends the loading and
// is written to the chat history log.
bool hub_chat_apply_history_event(const ChatWsHistoryEvent* event, HubChatRowsChange* change);
// A status of the selected space updates who shares; true when it did, and
// the users pane is to be rebuilt.
bool hub_chat_apply_stream_status_event(const ChatWsStreamStatusEvent* event, const char* selected_space_id);

/* --- Opening a chat and paging --- */

void hub_chat_set_space_scope(const char* space_id);
bool hub_chat_scope_is_space(const char* space_id);
// No chat shown (the scope's type and id emptied), as after a new space list.
void hub_chat_forget_scope();
// The space's chat is the one shown and the list still holds its newest
// page (emptying the list forgets it), loaded on the chat connection that is
// up now: opening it again would reload the same.
bool hub_chat_space_chat_is_loaded(const char* space_id);
// A fresh hub: no chat shown, no paging, nobody sharing, no rows.
void hub_chat_state_reset();
// Has-more false, loading false, no cursor.
void hub_chat_clear_pagination_state();
// The space becomes the scope, paging starts over and its newest page is
// requested (restarting the connection when it is not usable). On failure
// the list holds only the notice "No se pudo cargar el chat del espacio por
// socket". True when the request went out.
bool hub_chat_open_space_chat(const char* space_id, HubChatRowsChange* change);
// The same without blocking: opened(requested, what changed) follows on the
// UI thread once the page was asked for, or could not be.
using HubChatOpened = std::function<void(bool requested, const HubChatRowsChange& change)>;
void hub_chat_open_space_chat_async(const char* space_id, HubChatOpened opened);
// Whether the chat list scrolled to value (pixels from the top) asks for the
// older page: at 8 or less, with more history, a cursor and a scope, and no
// page outstanding.
bool hub_chat_wants_older_page(double scroll_value);
// Requests the page before the cursor; false with error set ("No hay chat
// seleccionado", "No hay más historial", "No se pudo cargar historial por socket").
bool load_older_hub_chat_messages(char* error, size_t error_size);
// Scrolled to the top: loading, then the older page; loading ends when it
// could not be requested.
bool hub_chat_load_older_page();
// The same without blocking; done(requested) follows on the UI thread.
void hub_chat_load_older_page_async(std::function<void(bool requested)> done);

/* --- Sending --- */

// Delivers one message of the scope; false with error set ("Debes
// seleccionar un chat", "No se pudo enviar mensaje por socket de chat",
// "scope inválido para chat").
bool backend_send_scope_chat_message(const char* scope_type, const char* scope_id, const char* text, char* error,
                                     size_t error_size);

enum HubChatSendResult {
    HUB_CHAT_SENT,           // and shown at the end under the local user's shown name
    HUB_CHAT_SEND_NO_SCOPE,  // no chat is shown
    HUB_CHAT_SEND_EMPTY,     // nothing left after cleaning
    HUB_CHAT_SEND_FAILED,    // error set
};
// Cleans what the user typed and sends it in the chat shown.
HubChatSendResult hub_chat_send_input_text(const char* input, char* error, size_t error_size,
                                           HubChatRowsChange* change);

/* --- Screen share --- */

// Idle: not sharing, nobody known to share. Nothing is sent.
void hub_stream_state_reset();
// The share button of target was clicked: for the local user, starts or stops
// sharing in the selected space. True when the click was the local user's
// (the users pane is rebuilt, sent or not).
bool hub_stream_toggle_for_target(const char* target, const char* selected_space_id);
