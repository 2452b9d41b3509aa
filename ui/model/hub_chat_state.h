// The hub's chat as state, without widgets: which chat the centre pane shows
// (the scope), the history paging, the rows of the chat list top to bottom,
// and the screen-share state of the selected space. The chat connection's
// events are applied here first; the chat panel then redraws what changed,
// as each call describes in a HubChatRowsChange. UI thread only. No GTK, so
// it is tested (and its page reading fuzzed) without a display.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// Where a row came from; every row is drawn alike.
enum HubChatRowStyle {
    HUB_CHAT_ROW_LIVE,     // live messages, own messages and notices
    HUB_CHAT_ROW_HISTORY,  // messages of a history page
};

// Whether the local user's own message reached the service, as far as is known.
enum HubChatRowDelivery {
    HUB_CHAT_DELIVERED,        // sent (every row not the user's own)
    HUB_CHAT_PENDING,          // typed while the connection was down: goes out when it is back
    HUB_CHAT_MAYBE_NOT_SENT,   // sent as the connection was lost: its fate is unknown, not resent
    HUB_CHAT_SEND_REFUSED,     // refused, or its send failed after the connection came back
};

struct HubChatRow {
    HubChatRowStyle style;
    HubChatRowDelivery delivery;
    unsigned local_id;  // the local user's own messages: a number of their own; else 0
    char sender[96];      // "-" for a notice; empty shows as "-"
    char sender_id[64];   // the service's user id, when known
    std::string text;     // whole: line breaks as line feeds, other controls as blanks
    int64_t time;         // seconds since the epoch; 0 for notices
    const char* notice_key;  // a notice in the interface's language: its text key; else null

    bool is_notice() const;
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
// "%s [%s]" of sender and its time as shown (format_chat_time_short), or
// the sender alone for a notice (at most 195 bytes); an own message not
// known as delivered adds its state (" · sending…", " · may not have been
// sent", " · not sent").
void format_hub_chat_row_header(const HubChatRow* row, char* out, size_t size);
// The text key of that state ("hub_chat_pending", ...); null when delivered.
const char* hub_chat_delivery_note_key(HubChatRowDelivery delivery);
// The row follows one of the same sender (by user id when both rows know
// it, else by name) within a few minutes: it is drawn without the name and
// time above it.
bool hub_chat_row_continues(int index);

void hub_chat_clear_rows(HubChatRowsChange* change);
// A live row at the end; created_at null gives the time now to a real sender.
void hub_chat_append_live_row(const char* sender, const char* text, const char* created_at,
                              HubChatRowsChange* change);
// A history row, on top of the list when prepend, else at the end.
void hub_chat_add_history_row(const char* sender, const char* text, const char* created_at, bool prepend,
                              HubChatRowsChange* change);
// The local user's own message at the end, under the shown name, with its
// delivery state; its local id (never 0).
unsigned hub_chat_append_own_row(const char* text, HubChatRowDelivery delivery, HubChatRowsChange* change);
// The index of the own row with this local id, or -1.
int hub_chat_find_own_row(unsigned local_id);
// A new delivery state for an own row; the change redraws the whole list.
void hub_chat_set_row_delivery(unsigned local_id, HubChatRowDelivery delivery, HubChatRowsChange* change);
// A history row put in before the row at index (at the end for the row
// count); the change redraws the whole list.
void hub_chat_insert_history_row(int index, const char* sender, const char* text, const char* created_at,
                                 HubChatRowsChange* change);
// Whether a row shows this message: the same text and sender (an own row
// also under the user name the service gives it), and, unless it is the
// local user's own row (stamped with the local time when sent), the same time.
bool hub_chat_row_shows(const HubChatRow* row, const char* sender, const char* text, const char* created_at);
// The notice "No messages yet." as a live row that follows the language.
void hub_chat_append_empty_notice(HubChatRowsChange* change);
// Gives the notices that follow the language the text of the current one.
void hub_chat_relabel_notices();

/* --- Timestamps --- */

// Times are kept as seconds since the epoch and shown in local time, the
// same for live and history rows.

// "2024-05-06T07:08:09.123Z" (a blank for the T, an offset or none, read as
// UTC) as seconds since the epoch; 0 for anything else.
int64_t chat_time_from_iso(const char* iso);
int64_t chat_time_now();
// Local time: "14:05" on the day of now, "Yesterday 14:05" on the day
// before, else "2026-12-28 14:05"; empty for 0.
void format_chat_time_short(int64_t time, int64_t now, char* out, size_t size);
// Local time in full, for a tooltip: "2026-12-28 14:05:33 CET"; empty for 0.
void format_chat_time_full(int64_t time, char* out, size_t size);

/* --- History pages --- */

constexpr int kHubChatPageMaxMessages = 256;

struct HubChatHistoryMessage {
    char sender[96];
    char senderUserId[64];  // when the message names it before its text
    const char* text;  // whole, in the page's text pool
    char createdAt[64];
};

// A page is at most 64 KiB once compacted, and its decoded texts are never
// longer than their escaped form: one pool of that size holds them all.
constexpr size_t kHubChatPageTextBytes = 65536;

struct HubChatHistoryPage {
    bool hasMore;
    char nextBefore[64];
    bool hasMessages;  // the page has a "messages" array
    int count;
    HubChatHistoryMessage messages[kHubChatPageMaxMessages];
    char texts[kHubChatPageTextBytes];
};

// Reads a compacted page: "hasMore", "nextBefore" and, for each message in
// page order, "senderDisplayName", "text", "createdAt" and "senderUserId"
// (when it stands before the text), each value read to its first unescaped
// quote with its escapes decoded.
void read_chat_history_page(const char* compacted, HubChatHistoryPage* page);
// Applies a page: the paging state, then its messages as history rows that
// replace the list, or go on top of it when prepending. A first page
// without messages leaves the notice "No messages yet.". False for no page.
bool apply_chat_history_payload(const char* payload, bool prepend, HubChatRowsChange* change);

/* --- Events of the chat connection --- */

enum HubChatMessageKind {
    HUB_CHAT_MESSAGE_OWN,        // the local user's own echo: the service's "senderUserId" when
                                 // both sides know it, else the shown name
    HUB_CHAT_MESSAGE_SHOWN,      // for the chat shown
    HUB_CHAT_MESSAGE_ELSEWHERE,  // for a space whose chat is not on screen
};
HubChatMessageKind hub_chat_message_kind(const ChatWsMessageEvent* event);
// A message for the chat shown becomes a row (true; the first message of an
// empty chat replaces the notice "No messages yet."); one for another space
// counts as unread there.
bool hub_chat_apply_message_event(const ChatWsMessageEvent* event, HubChatRowsChange* change);

/* --- Unread messages --- */

// Messages that arrived for the space while its chat was not on screen.
int hub_chat_unread_count(const char* space_id);
// Opening the space's chat reads them.
void hub_chat_clear_unread(const char* space_id);
// A count the service keeps (since the last visit) replaces the one counted here.
void hub_chat_set_unread(const char* space_id, int count);
void hub_chat_clear_all_unread();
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
// With a client_message_id, the message carries it.
bool backend_send_scope_chat_message(const char* scope_type, const char* scope_id, const char* text, char* error,
                                     size_t error_size, const char* client_message_id = nullptr);

// What the input holds, held against the service's limit: a service that
// lists "long-messages" takes kChatTextMaxChars characters with their line
// breaks; any other keeps the frames' cut (1022 bytes once escaped, on one
// line), here refused rather than cut.
struct HubChatInputCheck {
    std::string text;   // cleaned as it would be sent
    size_t chars;       // its characters
    size_t limit;       // the most characters of it the service takes
    bool over() const { return chars > limit; }
};
HubChatInputCheck hub_chat_check_input(const char* input, bool long_messages);
// The same for the current service.
HubChatInputCheck hub_chat_check_input(const char* input);

enum HubChatSendResult {
    HUB_CHAT_SENT,           // and shown at the end under the local user's shown name
    HUB_CHAT_SEND_NO_SCOPE,  // no chat is shown
    HUB_CHAT_SEND_EMPTY,     // nothing left after cleaning
    HUB_CHAT_SEND_TOO_LONG,  // over the service's limit: nothing is sent
    HUB_CHAT_SEND_FAILED,    // error set
};
// Cleans what the user typed and sends it in the chat shown.
HubChatSendResult hub_chat_send_input_text(const char* input, char* error, size_t error_size,
                                           HubChatRowsChange* change);
// The same without blocking: done(result, error, change) follows on the UI
// thread (at once unless the message went out to the connection).
using HubChatSent = std::function<void(HubChatSendResult result, const char* error, const HubChatRowsChange& change)>;
void hub_chat_send_input_text_async(const char* input, HubChatSent done);

/* --- Screen share --- */

// Idle: not sharing, nobody known to share. Nothing is sent.
void hub_stream_state_reset();
// The share button of target was clicked: for the local user, starts or stops
// sharing in the selected space. True when the click was the local user's
// (the users pane is rebuilt, sent or not).
bool hub_stream_toggle_for_target(const char* target, const char* selected_space_id);
