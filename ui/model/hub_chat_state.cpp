// The hub's chat state (see hub_chat_state.h). UI thread only.
#include "ui/model/hub_chat_state.h"

#include <glib.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <string>

#include "backend/auth_api.h"
#include "backend/json_scan.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "chat/chat_requests.h"
#include "chat/chat_ws.h"
#include "chat/chat_ws_protocol.h"
#include "platform/text.h"
#include "ui/model/hub_chat_resume.h"
#include "ui/model/session_lifecycle_state.h"
#include "core/hub_log.h"
#include "ui/model/localization.h"
#include "platform/input_sanitizers.h"

// Type and id are set and emptied together; both empty means that no chat is on screen. Arriving
// pages and messages are matched against them, so they have to be set before a page is asked for.
char g_hub_chat_scope_type[16];
char g_hub_chat_scope_id[64];
bool g_hub_chat_has_more_history = false;
// The cursor of the last page applied, sent back when the next older page is asked for. Empty
// means there is nothing older to ask for.
char g_hub_chat_next_before[64];
// True from the request for a page until a history event arrives or the request fails. While it is
// set, scrolling at the top asks for no further page.
bool g_hub_chat_loading_history = false;
// Set when an older page is asked for: on arrival this flag is what decides between putting the
// page above the rows and replacing them.
bool g_hub_chat_pending_history_prepend = false;

bool g_hub_local_streaming = false;
char g_hub_streaming_user_id[64];
const char STREAM_SELF_TARGET_ID[] = "__self__";

namespace {

constexpr int kHistoryPageLimit = 100;
// At 8.0 pixels from the top or less an older page is wanted; at 8.5 it is not yet.
constexpr double kOlderPageScrollPixels = 8.0;
constexpr const char kSpaceScope[] = "space";
constexpr const char kEmptyNoticeKey[] = "hub_chat_empty";
// Rows of one sender this close in time read as one message block.
constexpr int64_t kContinuationSeconds = 5 * 60;
// A text escaped for a service without long messages keeps this much.
constexpr size_t kBaseEscapedTextBytes = kChatTextBaseEscapedCapacity - 2;

// The rows of the chat list, top to bottom: older pages go in at the front.
std::deque<HubChatRow> g_rows;

// The space whose newest page the rows hold; empty once they are cleared.
char g_loaded_space_id[64];
// The chat connection that delivered the loaded page and the live rows since.
uint32_t g_loaded_connection = 0;

// Unread messages per space id.
std::map<std::string, int> g_unread;

// A page's text and what it holds, kept here rather than on the stack.
char g_page_text[65536];
// The texts of its messages point into the page's own pool, so they are good until the next page
// is read into it. Rows take copies.
HubChatHistoryPage g_page;

// Two empty strings are not the same here: an unset id must not match another unset id.
bool same(const char* a, const char* b) { return a && b && a[0] && strcmp(a, b) == 0; }

// What a label can show: the text ends at its first byte that is not UTF-8,
// and control characters show as blanks (line feeds too, unless kept).
void make_showable(char* text, size_t length, bool keep_line_feeds) {
    const gchar* valid_end = nullptr;
    // The pointer GLib hands back is to const text, so its offset is used to write into the
    // caller's buffer. For example "ab", a stray 0xFF and "cd" become "ab".
    if (!g_utf8_validate(text, static_cast<gssize>(length), &valid_end)) text[valid_end - text] = '\0';
    for (char* p = text; *p; ++p) {
        // Read as unsigned: where char is signed, the bytes of a multi-byte character would be
        // negative, pass for control characters and be blanked.
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 || c == 0x7F) && !(keep_line_feeds && c == '\n')) *p = ' ';
    }
}

bool is_notice_sender(const char* sender) { return !sender[0] || strcmp(sender, "-") == 0; }

// Builds a row from raw values. Everything that becomes a row passes through here, which lets
// hub_chat_row_shows compare a page's message with a shown row after the same cleaning.
HubChatRow make_row(HubChatRowStyle style, const char* sender, const char* text, const char* created_at) {
    HubChatRow row{};
    row.notice_key = nullptr;
    row.style = style;
    Text_CopyUtf8(row.sender, sizeof(row.sender), sender);
    make_showable(row.sender, strlen(row.sender), false);
    row.text = text ? text : "";
    make_showable(row.text.data(), row.text.size(), true);
    // The cleaning may have ended the text early with a zero byte while the string kept its old
    // size. Cutting it there keeps the comparisons of whole strings in step with what is shown.
    row.text.resize(strlen(row.text.c_str()));
    // Notices (sender "-") carry no time; a message without a readable one gets the time now.
    if (!is_notice_sender(row.sender)) {
        row.time = created_at ? chat_time_from_iso(created_at) : 0;
        // A time of 0 is what marks a row as a notice, so a message must not be left with it.
        if (!row.time) row.time = chat_time_now();
    }
    return row;
}

void note_appended(HubChatRowsChange* change, int count) {
    if (!change) return;
    // Runs after the rows were added. With 5 rows before, the first append gives first = 6 - 1 = 5
    // and count = 1; a second one leaves first at 5 and makes count 2.
    if (change->count == 0) change->first = static_cast<int>(g_rows.size()) - count;
    change->count += count;
}

void append_row(const HubChatRow& row, HubChatRowsChange* change) {
    g_rows.push_back(row);
    note_appended(change, 1);
}

void start_change(HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
}

// A message row: the first message of an empty chat takes the place of its
// notice "No messages yet.".
void append_message_row(const char* sender, const char* text, const char* created_at, HubChatRowsChange* change) {
    // A row without a key, such as the text of a failed load, is not replaced and stays above the
    // message. The cleared flag has to be set because the new row then starts at index 0.
    if (g_rows.size() == 1 && g_rows.front().notice_key) {
        g_rows.clear();
        if (change) change->cleared = true;
    }
    append_row(make_row(HUB_CHAT_ROW_LIVE, sender, text, created_at), change);
}

// The local id of the last own row.
unsigned g_last_local_id = 0;

// The local user's own message, shown as it was sent; its local id.
unsigned append_own_row(const char* text, HubChatRowsChange* change,
                        HubChatRowDelivery delivery = HUB_CHAT_DELIVERED) {
    // Without a creation time the row gets the local clock's, which may differ from the time the
    // service later reports for the same message.
    append_message_row(get_shown_display_name(), text, nullptr, change);
    // With the id stored, the row joins a block with the user's rows from a page even when the two
    // carry different names.
    Text_Copy(g_rows.back().sender_id, sizeof(g_rows.back().sender_id), g_user_id);
    g_rows.back().delivery = delivery;
    // Counting starts at 1, so 0 stands for a row that is not an own one. The counter goes on when
    // the rows are cleared, so a late echo or refusal does not hit a newer row.
    g_rows.back().local_id = ++g_last_local_id;
    return g_last_local_id;
}

// The whole list is new: the panel redraws it from the first row.
void note_redraw_all(HubChatRowsChange* change) {
    // Replaces whatever the change held before; counts of earlier appends would be wrong once the
    // whole list is redrawn.
    if (!change) return;
    change->cleared = true;
    change->atTop = false;
    change->first = 0;
    change->count = static_cast<int>(g_rows.size());
}

}  // namespace

const char* hub_chat_delivery_note_key(HubChatRowDelivery delivery) {
    switch (delivery) {
        case HUB_CHAT_PENDING: return "hub_chat_pending";
        case HUB_CHAT_MAYBE_NOT_SENT: return "hub_chat_maybe_not_sent";
        case HUB_CHAT_SEND_REFUSED: return "hub_chat_not_sent";
        case HUB_CHAT_DELIVERED: break;
    }
    return nullptr;
}

namespace {

bool scope_shows_space(const char* space_id) {
    // An empty space id matches nothing, even while no chat is on screen.
    return strcmp(g_hub_chat_scope_type, kSpaceScope) == 0 && same(g_hub_chat_scope_id, space_id);
}

// Copies the value after the key pattern at key into out; returns where the value ended.
const char* read_value_after(const char* key, size_t key_length, char* out, size_t capacity) {
    const char* end = nullptr;
    json_read_string_value(key + key_length, nullptr, out, capacity, &end);
    return end;
}

}  // namespace

/* --- Rows --- */

bool HubChatRow::is_notice() const { return time == 0; }

int hub_chat_row_count() { return static_cast<int>(g_rows.size()); }

// The pointer stays good while rows are added at either end, but not after the rows are cleared or
// one is inserted between others.
const HubChatRow* hub_chat_row(int index) {
    if (index < 0 || index >= hub_chat_row_count()) return nullptr;
    return &g_rows[static_cast<size_t>(index)];
}

void format_hub_chat_row_header(const HubChatRow* row, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!row) return;
    const char* sender = row->sender[0] ? row->sender : "-";
    char time[48];
    // A notice has time 0, which formats to an empty text, so its header is the bare sender. A
    // message sent today reads like "Ana [14:05]", followed by the delivery note if it has one.
    format_chat_time_short(row->time, chat_time_now(), time, sizeof(time));
    if (time[0]) Text_Format(out, size, "%s [%s]", sender, time);
    else Text_Format(out, size, "%s", sender);
    if (const char* note = hub_chat_delivery_note_key(row->delivery)) {
        size_t used = strlen(out);
        Text_Format(out + used, size - used, " · %s", tr(note));
    }
    // Formatting into a short buffer can cut a multi-byte character in two; the split rest is
    // dropped so that the label gets valid UTF-8.
    out[Text_Utf8BoundaryPrefix(out, strlen(out))] = '\0';
}

bool hub_chat_row_continues(int index) {
    const HubChatRow* row = hub_chat_row(index);
    // For the first row this asks for index -1, which gives null, so the first row begins a block.
    const HubChatRow* above = hub_chat_row(index - 1);
    if (!row || !above || row->is_notice() || above->is_notice()) return false;
    const int64_t gap = row->time - above->time;
    // Ids decide when both rows have one, since display names can be shared or differ for one
    // user. The names are compared when either id is missing.
    const bool same_sender = row->sender_id[0] && above->sender_id[0] ? strcmp(row->sender_id, above->sender_id) == 0
                                                                      : strcmp(row->sender, above->sender) == 0;
    // A gap of 300 seconds still continues the block, 301 does not. A row older than the one above
    // it starts a new block.
    return same_sender && gap >= 0 && gap <= kContinuationSeconds;
}

void hub_chat_clear_rows(HubChatRowsChange* change) {
    g_rows.clear();
    // Without rows the space no longer counts as loaded, so whoever fills the list again with a
    // page has to set this afterwards.
    g_loaded_space_id[0] = '\0';
    // Anything the change held is dropped here; rows have to be added after this call to be
    // reported.
    start_change(change);
    if (change) change->cleared = true;
}

// Adds to the change without starting it anew, so it can follow hub_chat_clear_rows in one report.
// It also leaves an empty-chat notice in place, unlike a message that arrives by event.
void hub_chat_append_live_row(const char* sender, const char* text, const char* created_at,
                              HubChatRowsChange* change) {
    append_row(make_row(HUB_CHAT_ROW_LIVE, sender, text, created_at), change);
}

void hub_chat_add_history_row(const char* sender, const char* text, const char* created_at, bool prepend,
                              HubChatRowsChange* change) {
    HubChatRow row = make_row(HUB_CHAT_ROW_HISTORY, sender, text, created_at);
    if (!prepend) {
        append_row(row, change);
        return;
    }
    // Each row goes above the ones put in before it, so the caller has to pass a page from its
    // last message to its first.
    g_rows.push_front(row);
    if (change) {
        change->atTop = true;
        change->first = 0;
        change->count += 1;
    }
}

unsigned hub_chat_append_own_row(const char* text, HubChatRowDelivery delivery, HubChatRowsChange* change) {
    return append_own_row(text, change, delivery);
}

int hub_chat_find_own_row(unsigned local_id) {
    // Rows from pages and from other people carry 0 and would otherwise be found here.
    if (local_id == 0) return -1;
    for (size_t i = 0; i < g_rows.size(); ++i)
        if (g_rows[i].local_id == local_id) return static_cast<int>(i);
    return -1;
}

void hub_chat_set_row_delivery(unsigned local_id, HubChatRowDelivery delivery, HubChatRowsChange* change) {
    start_change(change);
    int index = hub_chat_find_own_row(local_id);
    // An unknown row or an unchanged state leaves the change empty, so nothing is redrawn.
    if (index < 0 || g_rows[static_cast<size_t>(index)].delivery == delivery) return;
    g_rows[static_cast<size_t>(index)].delivery = delivery;
    note_redraw_all(change);
}

void hub_chat_insert_history_row(int index, const char* sender, const char* text, const char* created_at,
                                 HubChatRowsChange* change) {
    // An index outside the list means the end.
    if (index < 0 || index > hub_chat_row_count()) index = hub_chat_row_count();
    g_rows.insert(g_rows.begin() + index, make_row(HUB_CHAT_ROW_HISTORY, sender, text, created_at));
    // A change can describe rows added at the top or at the bottom but not in between, so the
    // whole list is redrawn.
    note_redraw_all(change);
}

// Tells whether a page's message is already on screen, so that a merge does not show it twice.
bool hub_chat_row_shows(const HubChatRow* row, const char* sender, const char* text, const char* created_at) {
    if (!row || row->notice_key) return false;
    HubChatRow shown = make_row(row->style, sender, text, created_at);
    if (row->text != shown.text) return false;
    // An own row matches whatever its time, because it carries the local clock's. For other rows
    // the times must be equal too, so the same words said again a minute later count as another
    // message.
    if (strcmp(row->sender, shown.sender) == 0) return row->local_id != 0 || row->time == shown.time;
    // The service names the user by the user name, an own row by the shown name.
    return row->local_id != 0 && g_username[0] && strcmp(shown.sender, g_username) == 0;
}

void hub_chat_append_empty_notice(HubChatRowsChange* change) {
    HubChatRow row = make_row(HUB_CHAT_ROW_LIVE, "-", tr(kEmptyNoticeKey), nullptr);
    // The key marks the row as replaceable by the first message and lets it be translated again
    // later.
    row.notice_key = kEmptyNoticeKey;
    append_row(row, change);
}

void hub_chat_relabel_notices() {
    for (HubChatRow& row : g_rows) {
        // Texts of messages and of failures have no key and stay as they are.
        if (row.notice_key) row.text = tr(row.notice_key);
    }
}

/* --- Timestamps --- */

int64_t chat_time_from_iso(const char* iso) {
    // The length is checked before the fixed positions are read. At least 19 characters cover
    // "2024-05-01 10:20:30"; at most 40 fit the copy below with room to spare.
    if (!iso || strlen(iso) < 19 || strlen(iso) > 40 || iso[4] != '-' || iso[7] != '-' ||
        (iso[10] != 'T' && iso[10] != ' ') || iso[13] != ':' || iso[16] != ':')
        return 0;
    char text[48];
    Text_Copy(text, sizeof(text), iso);
    // A blank between date and time is accepted too; GLib's parser gets the standard "T".
    text[10] = 'T';
    GTimeZone* utc = g_time_zone_new_utc();
    // UTC applies when the text names no zone. "2024-05-01T10:00:00+02:00" keeps its own offset
    // and gives 08:00 UTC.
    GDateTime* when = g_date_time_new_from_iso8601(text, utc);
    g_time_zone_unref(utc);
    if (!when) return 0;
    const int64_t seconds = g_date_time_to_unix(when);
    g_date_time_unref(when);
    // Times at or before the epoch count as unreadable, since 0 means "no time" throughout the
    // rows.
    return seconds > 0 ? seconds : 0;
}

int64_t chat_time_now() { return static_cast<int64_t>(time(nullptr)); }

namespace {

// Null for a time of 0 or less; otherwise the caller has to release the result.
GDateTime* local_time(int64_t seconds) { return seconds > 0 ? g_date_time_new_from_unix_local(seconds) : nullptr; }

void format_local(GDateTime* when, const char* format, char* out, size_t size) {
    gchar* text = g_date_time_format(when, format);
    Text_CopyUtf8(out, size, text ? text : "");
    g_free(text);
}

}  // namespace

void format_chat_time_short(int64_t time, int64_t now, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    GDateTime* when = local_time(time);
    GDateTime* today = local_time(now);
    if (!when || !today) {
        if (when) g_date_time_unref(when);
        if (today) g_date_time_unref(today);
        return;
    }
    // A calendar day back rather than 24 hours, so a day that is 23 or 25 hours long at a clock
    // change does not shift the result.
    GDateTime* yesterday = g_date_time_add_days(today, -1);
    auto same_day = [](GDateTime* a, GDateTime* b) {
        // The year is needed as well: on 1 January yesterday is the last day of the year before.
        return g_date_time_get_year(a) == g_date_time_get_year(b) &&
               g_date_time_get_day_of_year(a) == g_date_time_get_day_of_year(b);
    };
    // With now at 2024-05-02 09:00, a message of 08:15 that day reads "08:15", one of 23:10 the
    // day before reads "yesterday" and "23:10", and one from April gets its full date. So does one
    // dated tomorrow or later.
    if (same_day(when, today)) {
        format_local(when, "%H:%M", out, size);
    } else if (same_day(when, yesterday)) {
        char clock[16];
        format_local(when, "%H:%M", clock, sizeof(clock));
        Text_Format(out, size, "%s %s", tr("hub_chat_yesterday"), clock);
    } else {
        format_local(when, "%Y-%m-%d %H:%M", out, size);
    }
    g_date_time_unref(yesterday);
    g_date_time_unref(today);
    g_date_time_unref(when);
}

void format_chat_time_full(int64_t time, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (GDateTime* when = local_time(time)) {
        format_local(when, "%Y-%m-%d %H:%M:%S %Z", out, size);
        g_date_time_unref(when);
    }
}

/* --- History pages --- */

void read_chat_history_page(const char* compacted, HubChatHistoryPage* page) {
    if (!page) return;
    // The page is reused, so its head is reset before anything can return. Old messages may remain
    // in the array; the count says how many are valid.
    page->hasMore = false;
    page->nextBefore[0] = '\0';
    page->hasMessages = false;
    page->count = 0;
    if (!compacted) return;
    extract_json_bool_field(compacted, "hasMore", &page->hasMore);
    if (!extract_json_string_field(compacted, "nextBefore", page->nextBefore, sizeof(page->nextBefore)))
        page->nextBefore[0] = '\0';
    // The key is matched without blanks, which is why the text has to be compacted first. Quotes
    // inside a JSON string are escaped, so a message quoting this key does not match.
    const char* messages = strstr(compacted, "\"messages\":[");
    if (!messages) return;
    // Set even for an empty list, which tells "no messages" from a payload without the list.
    page->hasMessages = true;

    static const char kSender[] = "\"senderDisplayName\":\"";
    static const char kText[] = "\"text\":\"";
    static const char kCreated[] = "\"createdAt\":\"";
    const char* position = messages + strlen("\"messages\":[");
    size_t pool_used = 0;
    // Ends at the message limit or when the text pool is full, so a read is not started with no
    // room left.
    while (page->count < kHubChatPageMaxMessages && pool_used < sizeof(page->texts)) {
        // The keys are searched from where the previous text ended. This relies on the sender, its
        // id and the time standing before the text in a message; after it, they would be taken for
        // the next one's.
        const char* sender = strstr(position, kSender);
        const char* text = strstr(position, kText);
        if (!sender || !text) break;
        const char* created = strstr(position, kCreated);
        HubChatHistoryMessage& message = page->messages[page->count++];
        read_value_after(sender, sizeof(kSender) - 1, message.sender, sizeof(message.sender));
        // The search ends at this message's text, so a missing id is not filled from the next
        // message.
        extract_json_string_field_in_range(position, text, "senderUserId", message.senderUserId,
                                           sizeof(message.senderUserId));
        message.createdAt[0] = '\0';
        if (created) read_value_after(created, sizeof(kCreated) - 1, message.createdAt, sizeof(message.createdAt));
        // The next message is looked for after the whole text value, however long.
        char* pool = page->texts + pool_used;
        position = read_value_after(text, sizeof(kText) - 1, pool, sizeof(page->texts) - pool_used);
        message.text = pool;
        // The ending zero byte counts too: "Hola" takes 5 bytes, and the next text starts at
        // offset 5.
        pool_used += strlen(pool) + 1;
    }
}

// Replaces the rows with the page, or puts it above them when prepend is set. True means the page
// was handled, even if it held no message.
bool apply_chat_history_payload(const char* payload, bool prepend, HubChatRowsChange* change) {
    start_change(change);
    if (!payload) return false;
    compact_json_for_scan(payload, g_page_text, sizeof(g_page_text));
    read_chat_history_page(g_page_text, &g_page);
    // The paging state is taken from an empty page too; otherwise the same older page would be
    // asked for again and again.
    g_hub_chat_has_more_history = g_page.hasMore;
    Text_Copy(g_hub_chat_next_before, sizeof(g_hub_chat_next_before), g_page.nextBefore);
    if (!prepend) hub_chat_clear_rows(change);
    if (g_page.count == 0) {
        if (!prepend) hub_chat_append_empty_notice(change);
        return true;
    }
    // The page is oldest first: inserted from its last message to its first,
    // it stands above the older rows in page order.
    for (int n = 0; n < g_page.count; ++n) {
        // With D shown and a page of A, B, C, the rows go in as C, B, A at the front and the list
        // reads A, B, C, D.
        const HubChatHistoryMessage& m = g_page.messages[prepend ? g_page.count - 1 - n : n];
        hub_chat_add_history_row(m.sender, m.text, m.createdAt, prepend, change);
        HubChatRow& added = prepend ? g_rows.front() : g_rows.back();
        // The row was added without an id, so it is set on the end of the list where the row just
        // went in.
        Text_Copy(added.sender_id, sizeof(added.sender_id), m.senderUserId);
    }
    return true;
}

/* --- Events of the chat connection --- */

HubChatMessageKind hub_chat_message_kind(const ChatWsMessageEvent* event) {
    // A null event counts as the user's own because the other two kinds make the caller read its
    // fields.
    if (!event) return HUB_CHAT_MESSAGE_OWN;
    // The user's own message was shown when it was sent. The service says
    // who sent it; only without that is the shown name compared, which a
    // display name of the user's own choosing can defeat.
    if (event->senderUserId[0] && g_user_id[0]) {
        // When both ids are known and differ, the names are not compared: someone else with the
        // same display name is still shown.
        if (strcmp(event->senderUserId, g_user_id) == 0) return HUB_CHAT_MESSAGE_OWN;
    } else if (same(get_shown_display_name(), event->senderDisplayName)) {
        return HUB_CHAT_MESSAGE_OWN;
    }
    return scope_shows_space(event->spaceId) ? HUB_CHAT_MESSAGE_SHOWN : HUB_CHAT_MESSAGE_ELSEWHERE;
}

bool hub_chat_apply_message_event(const ChatWsMessageEvent* event, HubChatRowsChange* change) {
    start_change(change);
    switch (hub_chat_message_kind(event)) {
        // No row is added for an echo, but it may settle a row whose delivery was unknown, and
        // then there is something to redraw.
        case HUB_CHAT_MESSAGE_OWN: return hub_chat_resume_note_own_echo(event, change);
        case HUB_CHAT_MESSAGE_ELSEWHERE:
            // The message is counted for its space, and false tells the caller that the rows on
            // screen did not change.
            if (event->spaceId[0]) ++g_unread[event->spaceId];
            return false;
        case HUB_CHAT_MESSAGE_SHOWN: break;
    }
    // Without a sender the row becomes a notice, shown without a time.
    append_message_row(event->senderDisplayName[0] ? event->senderDisplayName : "-", event->text, event->createdAt,
                       change);
    Text_Copy(g_rows.back().sender_id, sizeof(g_rows.back().sender_id), event->senderUserId);
    return true;
}

/* --- Unread messages --- */

int hub_chat_unread_count(const char* space_id) {
    // Looked up with find, since indexing the map would create an entry for a space that has none.
    auto found = space_id ? g_unread.find(space_id) : g_unread.end();
    return found == g_unread.end() ? 0 : found->second;
}

void hub_chat_clear_unread(const char* space_id) {
    if (space_id) g_unread.erase(space_id);
}

void hub_chat_set_unread(const char* space_id, int count) {
    if (!space_id || !space_id[0]) return;
    // Spaces with nothing unread have no entry, so zero and negative counts remove it.
    if (count > 0) g_unread[space_id] = count;
    else g_unread.erase(space_id);
}

void hub_chat_clear_all_unread() { g_unread.clear(); }

bool hub_chat_apply_history_event(const ChatWsHistoryEvent* event, HubChatRowsChange* change) {
    start_change(change);
    if (!event) return false;
    // Kept in a local because the flag is reset below while the log still needs it.
    bool prepend = g_hub_chat_pending_history_prepend;
    bool applied = false;
    // A page for a space no longer on screen changes no rows and leaves the prepend flag for the
    // reply still expected.
    if (scope_shows_space(event->spaceId)) {
        g_hub_chat_pending_history_prepend = false;
        // The page asked for after a reconnection goes in with what is shown.
        applied = hub_chat_resume_takes_page(event) ? hub_chat_resume_merge_page(event->payload, change)
                                                    : apply_chat_history_payload(event->payload, prepend, change);
        if (applied && !prepend) {
            // Set after the page went in, because replacing the rows empties it. An older page
            // does not count: it brings nothing said since the connection was lost.
            Text_Copy(g_loaded_space_id, sizeof(g_loaded_space_id), event->spaceId);
            g_loaded_connection = chat_ws_connection_number();
        }
    }
    append_chat_history_raw_log(event->roomId, event->payload, prepend, applied);
    g_hub_chat_loading_history = false;
    return applied;
}

bool hub_chat_apply_stream_status_event(const ChatWsStreamStatusEvent* event, const char* selected_space_id) {
    if (!event || !same(event->spaceId, selected_space_id)) return false;
    bool publisher_is_local = same(g_user_id, event->publisherUserId);
    if (event->isStreaming) {
        Text_Copy(g_hub_streaming_user_id, sizeof(g_hub_streaming_user_id), event->publisherUserId);
        // A start by someone else takes over as the current share, so the local flag goes off with
        // it.
        g_hub_local_streaming = publisher_is_local;
    } else if (same(g_hub_streaming_user_id, event->publisherUserId)) {
        // Only the current publisher's stop ends the share. If A starts, B starts and then A's
        // stop arrives, B stays shown.
        g_hub_streaming_user_id[0] = '\0';
        if (publisher_is_local) g_hub_local_streaming = false;
    }
    return true;
}

/* --- Opening a chat and paging --- */

void hub_chat_set_space_scope(const char* space_id) {
    Text_Copy(g_hub_chat_scope_type, sizeof(g_hub_chat_scope_type), kSpaceScope);
    Text_Copy(g_hub_chat_scope_id, sizeof(g_hub_chat_scope_id), space_id);
}

bool hub_chat_scope_is_space(const char* space_id) { return scope_shows_space(space_id); }

void hub_chat_forget_scope() {
    g_hub_chat_scope_type[0] = '\0';
    g_hub_chat_scope_id[0] = '\0';
}

bool hub_chat_space_chat_is_loaded(const char* space_id) {
    // Rows shown from an earlier connection miss what was said while it was
    // down: the space's chat counts as loaded only on the connection that loaded it.
    return scope_shows_space(space_id) && same(g_loaded_space_id, space_id) &&
           g_loaded_connection == chat_ws_connection_number();
}

void hub_chat_state_reset() {
    // Pending and awaited messages refer to rows by their local ids, so they are forgotten along
    // with the rows.
    hub_chat_resume_reset();
    hub_chat_forget_scope();
    hub_chat_clear_pagination_state();
    g_hub_chat_pending_history_prepend = false;
    hub_stream_state_reset();
    // No change is reported from here; the caller has to redraw the panel itself.
    hub_chat_clear_rows(nullptr);
    hub_chat_clear_all_unread();
}

void hub_chat_clear_pagination_state() {
    g_hub_chat_has_more_history = false;
    g_hub_chat_loading_history = false;
    g_hub_chat_next_before[0] = '\0';
}

namespace {

// The chat of the space becomes the one on screen, waiting for its newest page.
void begin_space_chat(const char* space_id) {
    hub_chat_set_space_scope(space_id);
    hub_chat_clear_pagination_state();
    // Done before the page is asked for, so that the request does not go to a connection known to
    // be unusable. With no space selected there is nothing to reconnect to.
    if (!chat_ws_connection_is_usable() && chat_ws_selected_space_id()[0]) chat_ws_restart_for_selected_space();
    // An older page of the former chat may still be awaited; left set, the flag would put the new
    // chat's newest page above the old rows.
    g_hub_chat_pending_history_prepend = false;
    // Has to follow the clearing of the paging state, which turns it off.
    g_hub_chat_loading_history = true;
}

// The page could not be asked for: the rows shown give way to the failure.
void fail_space_chat(HubChatRowsChange* change) {
    g_hub_chat_loading_history = false;
    hub_chat_clear_rows(change);
    // Added after the clearing so that the change reports both: the list emptied and one notice at
    // index 0.
    hub_chat_append_live_row("-", "No se pudo cargar el chat del espacio por socket", nullptr, change);
}

}  // namespace

// True means the page was asked for, not that it is here; it arrives through
// hub_chat_apply_history_event.
bool hub_chat_open_space_chat(const char* space_id, HubChatRowsChange* change) {
    start_change(change);
    begin_space_chat(space_id);
    // The rows already shown stay until the page arrives and replaces them.
    if (chat_ws_request_space_history(g_hub_chat_scope_id, nullptr, kHistoryPageLimit)) return true;
    fail_space_chat(change);
    return false;
}

void hub_chat_open_space_chat_async(const char* space_id, HubChatOpened opened) {
    begin_space_chat(space_id);
    // A copy, because the scope can change before the answer comes and the callback has to know
    // which chat it was for.
    std::string id = g_hub_chat_scope_id;
    chat_ws_request_space_history_async(id.c_str(), nullptr, kHistoryPageLimit, [id, opened](bool requested) {
        HubChatRowsChange change{};
        // Another chat on screen by now: the failure is not this one's to show.
        if (!requested && id == g_hub_chat_scope_id) fail_space_chat(&change);
        // Called for an abandoned chat as well, with an empty change, so the caller learns that
        // its request ended.
        if (opened) opened(requested, change);
    });
}

bool hub_chat_wants_older_page(double scroll_value) {
    // The loading flag comes first: scrolling near the top calls this repeatedly, and one page at
    // a time is enough.
    return !g_hub_chat_loading_history && g_hub_chat_has_more_history && g_hub_chat_next_before[0] &&
           g_hub_chat_scope_type[0] && g_hub_chat_scope_id[0] && scroll_value <= kOlderPageScrollPixels;
}

namespace {

// False with the text when there is no older page to ask for.
bool older_page_askable(char* error, size_t error_size) {
    if (!g_hub_chat_scope_type[0] || !g_hub_chat_scope_id[0]) {
        Text_Copy(error, error_size, "No hay chat seleccionado");
        return false;
    }
    if (!g_hub_chat_next_before[0]) {
        Text_Copy(error, error_size, "No hay más historial");
        return false;
    }
    return true;
}

void fail_older_page(char* error, size_t error_size) {
    // Both flags go back; a leftover prepend flag would put the next newest page above the rows
    // instead of replacing them.
    g_hub_chat_pending_history_prepend = false;
    g_hub_chat_loading_history = false;
    Text_Copy(error, error_size, "No se pudo cargar historial por socket");
}

}  // namespace

bool load_older_hub_chat_messages(char* error, size_t error_size) {
    if (!older_page_askable(error, error_size)) return false;
    // Set before the request so that the reply finds it, however soon it comes.
    g_hub_chat_pending_history_prepend = true;
    if (chat_ws_request_space_history(g_hub_chat_scope_id, g_hub_chat_next_before, kHistoryPageLimit)) return true;
    fail_older_page(error, error_size);
    return false;
}

bool hub_chat_load_older_page() {
    g_hub_chat_loading_history = true;
    char error[256];
    if (load_older_hub_chat_messages(error, sizeof(error))) return true;
    // Needed for the case where there was nothing to ask for, which returns without touching the
    // flag set above.
    g_hub_chat_loading_history = false;  // the next scroll to the top tries again
    return false;
}

void hub_chat_load_older_page_async(std::function<void(bool requested)> done) {
    g_hub_chat_loading_history = true;
    char error[256];
    if (!older_page_askable(error, sizeof(error))) {
        g_hub_chat_loading_history = false;  // the next scroll to the top tries again
        if (done) done(false);
        return;
    }
    g_hub_chat_pending_history_prepend = true;
    std::string id = g_hub_chat_scope_id;
    chat_ws_request_space_history_async(id.c_str(), g_hub_chat_next_before, kHistoryPageLimit,
                                        [id, done](bool requested) {
                                            // After a switch to another chat the flags belong to
                                            // that chat's own request and are left alone.
                                            if (!requested && id == g_hub_chat_scope_id) {
                                                // The text is dropped: the callback is told just
                                                // whether the request went out.
                                                char failure[256];
                                                fail_older_page(failure, sizeof(failure));
                                            }
                                            if (done) done(requested);
                                        });
}

/* --- Sending --- */

bool backend_send_scope_chat_message(const char* scope_type, const char* scope_id, const char* text, char* error,
                                     size_t error_size, const char* client_message_id) {
    if (!scope_type || !scope_type[0] || !scope_id || !scope_id[0]) {
        Text_Copy(error, error_size, "Debes seleccionar un chat");
        return false;
    }
    if (strcmp(scope_type, kSpaceScope) != 0) {
        Text_Copy(error, error_size, "scope inválido para chat");
        return false;
    }
    // True means the connection took the message. Whether the service stored it is learned later,
    // from its echo or a refusal.
    if (!chat_ws_send_space_message(scope_id, text, client_message_id)) {
        Text_Copy(error, error_size, "No se pudo enviar mensaje por socket de chat");
        return false;
    }
    return true;
}

// Cleans the text and works out how many characters it has and may have. With long messages the
// limit is a fixed count; without them it depends on how many bytes the text needs once escaped.
HubChatInputCheck hub_chat_check_input(const char* input, bool long_messages) {
    HubChatInputCheck check;
    check.text = sanitize_chat_text_lines(input);
    if (!long_messages) {
        // One line, as the frames' own sanitizer makes it.
        for (char& c : check.text) if (c == '\n') c = ' ';
    }
    // Characters, not bytes: "ñ" counts as 1 though it takes 2 bytes.
    check.chars = static_cast<size_t>(g_utf8_strlen(check.text.c_str(), -1));
    if (long_messages) {
        check.limit = kChatTextMaxChars;
        return check;
    }
    // The characters whose escaped form fits the frames' cut.
    size_t escaped = 0;
    check.limit = 0;
    for (const char* p = check.text.c_str(); *p; p = g_utf8_next_char(p)) {
        // A quote or a backslash gains a backslash and takes 2 bytes; other characters take their
        // UTF-8 length. An a, a quote and an ñ together need 1 + 2 + 2 = 5 bytes for 3 characters.
        escaped += (*p == '"' || *p == '\\') ? 2 : static_cast<size_t>(g_utf8_next_char(p) - p);
        // The character that crosses the cut is not counted, so for a text that is too long the
        // limit stays below its length.
        if (escaped > kBaseEscapedTextBytes) break;
        ++check.limit;
    }
    // When everything fits, the room left is offered as one-byte characters: 5 characters with 10
    // bytes left give 15. Typing an ñ then makes it 6 + 8 = 14. The subtraction cannot go below
    // zero, since the loop ran to its end.
    if (check.limit == check.chars) check.limit = check.chars + (kBaseEscapedTextBytes - escaped);
    return check;
}

HubChatInputCheck hub_chat_check_input(const char* input) {
    return hub_chat_check_input(input, service_has(SERVICE_FEATURE_LONG_MESSAGES));
}

namespace {

// The checks before a send; HUB_CHAT_SENT when the text may go out.
HubChatSendResult send_checks(const HubChatInputCheck& check) {
    // The scope is checked first, so without a chat that is the answer even for an empty text.
    if (!g_hub_chat_scope_type[0] || !g_hub_chat_scope_id[0]) return HUB_CHAT_SEND_NO_SCOPE;
    if (check.text.empty()) return HUB_CHAT_SEND_EMPTY;
    if (check.over()) return HUB_CHAT_SEND_TOO_LONG;
    return HUB_CHAT_SENT;
}

}  // namespace

HubChatSendResult hub_chat_send_input_text(const char* input, char* error, size_t error_size,
                                           HubChatRowsChange* change) {
    start_change(change);
    HubChatInputCheck check = hub_chat_check_input(input);
    HubChatSendResult result = send_checks(check);
    if (result != HUB_CHAT_SENT) return result;
    // While the connection comes back the message waits, shown as pending.
    if (hub_chat_resume_queue_message(g_hub_chat_scope_id, check.text.c_str(), change)) return HUB_CHAT_SENT;
    char client_id[40];
    // Made before sending because the message and its row's record must carry the same id; a
    // repeat after a loss depends on it.
    hub_chat_resume_new_message_id(client_id, sizeof(client_id));
    if (!backend_send_scope_chat_message(g_hub_chat_scope_type, g_hub_chat_scope_id, check.text.c_str(), error,
                                         error_size, client_id))
        return HUB_CHAT_SEND_FAILED;
    // The row is added once the connection took the message, so a failed send leaves no row
    // behind. Its local id ties the awaited echo to it.
    hub_chat_resume_note_sent(append_own_row(check.text.c_str(), change), check.text.c_str(), client_id);
    return HUB_CHAT_SENT;
}

// The same steps as hub_chat_send_input_text, with the result given to done. It is called without
// being checked, so it must be set; on the early exits it runs before this function returns.
void hub_chat_send_input_text_async(const char* input, HubChatSent done) {
    HubChatInputCheck check = hub_chat_check_input(input);
    HubChatSendResult result = send_checks(check);
    if (result != HUB_CHAT_SENT) return done(result, "", HubChatRowsChange{});
    // This path goes straight to the connection and not through backend_send_scope_chat_message,
    // so it checks the kind of scope itself.
    if (strcmp(g_hub_chat_scope_type, kSpaceScope) != 0)
        return done(HUB_CHAT_SEND_FAILED, "scope inválido para chat", HubChatRowsChange{});
    // While the connection comes back the message waits, shown as pending.
    HubChatRowsChange queued{};
    if (hub_chat_resume_queue_message(g_hub_chat_scope_id, check.text.c_str(), &queued))
        return done(HUB_CHAT_SENT, "", queued);
    // Copies for the callback: by the time it runs, the user may have opened another chat.
    std::string space_id = g_hub_chat_scope_id;
    std::string text = check.text;
    char id[40];
    hub_chat_resume_new_message_id(id, sizeof(id));
    std::string client_id = id;
    chat_ws_send_space_message_async(
        space_id.c_str(), text.c_str(),
        [space_id, text, client_id, done](bool sent) {
            HubChatRowsChange change{};
            if (!sent) return done(HUB_CHAT_SEND_FAILED, "No se pudo enviar mensaje por socket de chat", change);
            // Shown in its chat, when that is still the one on screen.
            if (scope_shows_space(space_id.c_str()))
                hub_chat_resume_note_sent(append_own_row(text.c_str(), &change), text.c_str(), client_id.c_str());
            done(HUB_CHAT_SENT, "", change);
        },
        client_id.c_str());
}

/* --- Screen share --- */

void hub_stream_state_reset() {
    g_hub_local_streaming = false;
    g_hub_streaming_user_id[0] = '\0';
}

// True means that the target was the local user, not that the share started or stopped. The state
// changes only if the request went out, so a failed one can be tried again.
bool hub_stream_toggle_for_target(const char* target, const char* selected_space_id) {
    if (!target || !target[0] || !selected_space_id || !selected_space_id[0]) return false;
    if (strcmp(target, STREAM_SELF_TARGET_ID) != 0 && !same(g_user_id, target)) return false;
    if (!g_hub_local_streaming) {
        if (chat_ws_send_stream_start(selected_space_id)) {
            // Set at once, without waiting for the status event, so a second toggle right away
            // asks to stop instead of starting again.
            g_hub_local_streaming = true;
            if (g_user_id[0]) Text_Copy(g_hub_streaming_user_id, sizeof(g_hub_streaming_user_id), g_user_id);
        }
    } else if (chat_ws_send_stream_stop(selected_space_id)) {
        g_hub_local_streaming = false;
        g_hub_streaming_user_id[0] = '\0';
    }
    return true;
}
