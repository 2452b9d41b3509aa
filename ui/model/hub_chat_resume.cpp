// The open chat across a lost chat connection (see hub_chat_resume.h).
#include "ui/model/hub_chat_resume.h"

#include <cstring>
#include <deque>
#include <string>

#include <glib.h>

#include "backend/auth_api.h"
#include "backend/json_scan.h"
#include "backend/service_caps.h"
#include "chat/chat_reconnect.h"
#include "chat/chat_requests.h"
#include "platform/text.h"
#include "ui/model/session_lifecycle_state.h"
#include "core/hub_log.h"

namespace {

constexpr int kNewestPageLimit = 100;
// Sent messages whose echo is awaited; a service that never echoes must not
// make the list grow.
constexpr size_t kMaxAwaitedEchoes = 32;

struct OwnMessage {
    unsigned localId;
    std::string spaceId;
    std::string text;
    std::string clientId;  // empty when the service keeps no ids
};

/* --- Module state (UI thread only) --- */

std::deque<OwnMessage> g_pending;        // typed while down, in order
std::deque<OwnMessage> g_awaiting_echo;  // sent, echo not seen yet
std::deque<OwnMessage> g_uncertain;      // sent as the connection went: fate unknown
std::deque<OwnMessage> g_refused;        // refused by the service: the user may send them again

// The last row known delivered when the connection was lost: the merge goes in after it.
bool g_has_anchor = false;
HubChatRow g_anchor;
// The space whose newest page is awaited for the merge; empty when none.
char g_merge_space_id[64];

char g_page_text[65536];
HubChatHistoryPage g_page;

bool same_text(const std::string& a, const char* b) { return b && a == b; }

// A page names the local user by the user name; own rows show the shown name.
bool is_own_sender(const char* sender) {
    return sender && (strcmp(sender, get_shown_display_name()) == 0 || (g_username[0] && strcmp(sender, g_username) == 0));
}

// Takes the message with this id out of the list; false when none has it.
bool take_by_client_id(std::deque<OwnMessage>* list, const char* client_id, OwnMessage* out) {
    if (!client_id || !client_id[0]) return false;
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->clientId != client_id) continue;
        *out = *it;
        list->erase(it);
        return true;
    }
    return false;
}

void merge_changes(HubChatRowsChange* total, const HubChatRowsChange& part) {
    if (!total || !part.cleared) return;
    *total = part;
}

void remember_anchor() {
    g_has_anchor = false;
    for (int i = hub_chat_row_count() - 1; i >= 0; --i) {
        const HubChatRow* row = hub_chat_row(i);
        if (row->notice_key || row->delivery != HUB_CHAT_DELIVERED) continue;
        g_anchor = *row;
        g_has_anchor = true;
        return;
    }
}

// The row the merge goes in after: the anchor, searched from the end; -1 when gone.
int find_anchor_row() {
    if (!g_has_anchor) return -1;
    for (int i = hub_chat_row_count() - 1; i >= 0; --i) {
        const HubChatRow* row = hub_chat_row(i);
        if (row->local_id == g_anchor.local_id && strcmp(row->sender, g_anchor.sender) == 0 &&
            row->text == g_anchor.text && row->time == g_anchor.time)
            return i;
    }
    return -1;
}

// The page message that the anchor row shows, searched from the newest; -1 when none.
int find_anchor_in_page() {
    if (!g_has_anchor) return -1;
    for (int n = g_page.count - 1; n >= 0; --n) {
        const HubChatHistoryMessage& m = g_page.messages[n];
        if (hub_chat_row_shows(&g_anchor, m.sender, m.text, m.createdAt)) return n;
    }
    return -1;
}

bool shows_only_notices() {
    for (int i = 0; i < hub_chat_row_count(); ++i)
        if (!hub_chat_row(i)->notice_key) return false;
    return true;
}

bool shown_in_rows(int from, const HubChatHistoryMessage& m) {
    for (int i = from; i < hub_chat_row_count(); ++i)
        if (hub_chat_row_shows(hub_chat_row(i), m.sender, m.text, m.createdAt)) return true;
    return false;
}

// An own message of unknown fate that the page shows was delivered after
// all: its row, or -1 when the message is not one of them.
int settle_uncertain(const HubChatHistoryMessage& m, HubChatRowsChange* change) {
    if (!is_own_sender(m.sender)) return -1;
    for (auto it = g_uncertain.begin(); it != g_uncertain.end(); ++it) {
        if (!same_text(it->text, m.text)) continue;
        HubChatRowsChange part;
        hub_chat_set_row_delivery(it->localId, HUB_CHAT_DELIVERED, &part);
        merge_changes(change, part);
        int row = hub_chat_find_own_row(it->localId);
        g_uncertain.erase(it);
        return row;
    }
    return -1;
}

void send_own(const OwnMessage& message, HubChatRowsChange* change) {
    bool sent = chat_ws_send_space_message(message.spaceId.c_str(), message.text.c_str(), message.clientId.c_str());
    append_hub_click_log("[HUB][CHAT][SEND] queued %s spaceId=%s", sent ? "sent" : "send-failed",
                         message.spaceId.c_str());
    HubChatRowsChange part;
    hub_chat_set_row_delivery(message.localId, sent ? HUB_CHAT_DELIVERED : HUB_CHAT_SEND_REFUSED, &part);
    merge_changes(change, part);
    if (sent) hub_chat_resume_note_sent(message.localId, message.text.c_str(), message.clientId.c_str());
    else g_refused.push_back(message);
}

void send_pending(HubChatRowsChange* change) {
    while (!g_pending.empty()) {
        OwnMessage message = g_pending.front();
        g_pending.pop_front();
        if (hub_chat_find_own_row(message.localId) < 0) continue;  // the list was emptied meanwhile
        send_own(message, change);
    }
}

}  // namespace

void hub_chat_resume_connection_changed(bool connected, HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
    if (!connected) {
        if (g_merge_space_id[0]) return;  // lost again before the merge: the first anchor holds
        // Sent but never echoed: it may or may not have reached the service.
        // With its own id it goes again, first, as the service stores it
        // once; without one, sending it again could double it.
        for (auto it = g_awaiting_echo.rbegin(); it != g_awaiting_echo.rend(); ++it) {
            HubChatRowsChange part;
            bool resend = !it->clientId.empty();
            hub_chat_set_row_delivery(it->localId, resend ? HUB_CHAT_PENDING : HUB_CHAT_MAYBE_NOT_SENT, &part);
            merge_changes(change, part);
            if (resend) g_pending.push_front(*it);
            else g_uncertain.push_front(*it);
        }
        g_awaiting_echo.clear();
        remember_anchor();  // the last row known to be delivered
        Text_Copy(g_merge_space_id, sizeof(g_merge_space_id), g_hub_chat_scope_id);
        return;
    }
    if (!g_merge_space_id[0] || !hub_chat_scope_is_space(g_merge_space_id)) {
        g_merge_space_id[0] = '\0';
        if (g_hub_chat_scope_id[0] && g_hub_chat_scope_type[0]) {
            // Another chat was opened meanwhile: it loads as it always does.
            hub_chat_open_space_chat(g_hub_chat_scope_id, change);
        }
        send_pending(change);
        return;
    }
    // The worker subscribed again; the chat's join and its newest page are the chat's own.
    g_hub_chat_loading_history = true;
    if (chat_ws_request_space_history(g_merge_space_id, nullptr, kNewestPageLimit)) return;
    g_hub_chat_loading_history = false;
    g_merge_space_id[0] = '\0';
    send_pending(change);
}

bool hub_chat_resume_queue_message(const char* space_id, const char* text, HubChatRowsChange* change) {
    if (!chat_reconnect_is_reconnecting() || !space_id || !space_id[0] || !text || !text[0]) return false;
    char client_id[40];
    hub_chat_resume_new_message_id(client_id, sizeof(client_id));
    unsigned id = hub_chat_append_own_row(text, HUB_CHAT_PENDING, change);
    g_pending.push_back(OwnMessage{id, space_id, text, client_id});
    return true;
}

void hub_chat_resume_new_message_id(char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!service_has(SERVICE_FEATURE_CHAT_RESUME)) return;
    char* id = g_uuid_string_random();
    Text_Copy(out, size, id);
    g_free(id);
}

void hub_chat_resume_note_sent(unsigned local_id, const char* text, const char* client_id) {
    if (g_awaiting_echo.size() >= kMaxAwaitedEchoes) g_awaiting_echo.pop_front();
    g_awaiting_echo.push_back(OwnMessage{local_id, g_hub_chat_scope_id, text ? text : "", client_id ? client_id : ""});
}

bool hub_chat_resume_note_own_echo(const ChatWsMessageEvent* event, HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
    if (!event) return false;
    OwnMessage echoed;
    if (take_by_client_id(&g_awaiting_echo, event->clientMessageId, &echoed)) return false;
    for (auto it = g_awaiting_echo.begin(); it != g_awaiting_echo.end(); ++it) {
        if (same_text(it->text, event->text)) {
            g_awaiting_echo.erase(it);
            return false;
        }
    }
    for (auto it = g_uncertain.begin(); it != g_uncertain.end(); ++it) {
        if (!same_text(it->text, event->text)) continue;
        hub_chat_set_row_delivery(it->localId, HUB_CHAT_DELIVERED, change);
        g_uncertain.erase(it);
        return true;
    }
    return false;
}

void hub_chat_resume_note_refused(const ChatWsSendRefusedEvent* event, HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
    OwnMessage refused;
    if (!event || !take_by_client_id(&g_awaiting_echo, event->clientMessageId, &refused)) return;
    append_hub_click_log("[HUB][CHAT][SEND] refused by the service spaceId=%s", refused.spaceId.c_str());
    hub_chat_set_row_delivery(refused.localId, HUB_CHAT_SEND_REFUSED, change);
    g_refused.push_back(refused);
}

bool hub_chat_resume_retry(unsigned local_id, HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
    for (auto it = g_refused.begin(); it != g_refused.end(); ++it) {
        if (it->localId != local_id) continue;
        OwnMessage message = *it;
        g_refused.erase(it);
        if (chat_reconnect_is_reconnecting()) {
            hub_chat_set_row_delivery(local_id, HUB_CHAT_PENDING, change);
            g_pending.push_back(message);
        } else {
            send_own(message, change);
        }
        return true;
    }
    return false;
}

bool hub_chat_resume_takes_page(const ChatWsHistoryEvent* event) {
    return event && g_merge_space_id[0] && !g_hub_chat_pending_history_prepend &&
           strcmp(event->spaceId, g_merge_space_id) == 0 && hub_chat_scope_is_space(event->spaceId);
}

bool hub_chat_resume_merge_page(const char* payload, HubChatRowsChange* change) {
    if (change) *change = HubChatRowsChange{};
    g_merge_space_id[0] = '\0';
    if (!payload) return false;
    int anchor_row = find_anchor_row();
    if (anchor_row < 0 && shows_only_notices() && g_pending.empty()) {
        // Nothing (or only a notice) was shown: the page is the chat, as at its opening.
        bool applied = apply_chat_history_payload(payload, false, change);
        send_pending(change);
        return applied;
    }
    compact_json_for_scan(payload, g_page_text, sizeof(g_page_text));
    read_chat_history_page(g_page_text, &g_page);
    // What was said meanwhile follows the anchor, in page order; rows after
    // the anchor (pending ones, live ones of the new connection) are not repeated.
    int first_new = find_anchor_in_page() + 1;
    int insert_at = anchor_row + 1;
    for (int n = first_new; n < g_page.count; ++n) {
        const HubChatHistoryMessage& m = g_page.messages[n];
        // What the page has after a settled row of the user's own follows it.
        int settled = settle_uncertain(m, change);
        if (settled >= 0) {
            if (settled >= insert_at) insert_at = settled + 1;
            continue;
        }
        if (shown_in_rows(first_new == 0 ? 0 : insert_at, m)) continue;
        HubChatRowsChange part;
        hub_chat_insert_history_row(insert_at++, m.sender, m.text, m.createdAt, &part);
        merge_changes(change, part);
    }
    append_hub_click_log("[HUB][CHAT][RESUME] merged page spaceId=%s", g_hub_chat_scope_id);
    send_pending(change);
    return true;
}

int hub_chat_resume_pending_count() { return static_cast<int>(g_pending.size()); }

void hub_chat_resume_reset() {
    g_pending.clear();
    g_awaiting_echo.clear();
    g_uncertain.clear();
    g_refused.clear();
    g_has_anchor = false;
    g_merge_space_id[0] = '\0';
}
