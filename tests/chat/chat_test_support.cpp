// Shared pieces of the chat tests (see chat_test_support.h).
#include "chat_test_support.h"

#include <glib.h>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "chat/chat_reconnect.h"
#include "chat/chat_ws.h"
#include "file_checks.h"
#include "platform/text.h"
#include "poll_until.h"
#include "ui/model/hub_chat_state.h"

namespace {

// Plays the UI side of the chat client for the tests. The callbacks keep a record of what the
// connection delivers and, for messages, history and stream status, pass the event on to the hub
// chat state. They run when a test pumps the default main context, so a test that only sleeps sees
// no new events. Selection, identity and record are process-wide, hence the reset between tests.
char g_test_selected_space[64];
ChatEvents g_events;

const char* selected_space() { return g_test_selected_space; }

void on_rooms() { ++g_events.rooms; }

void on_message(const ChatWsMessageEvent* event) {
    g_events.messages.push_back(*event);
    hub_chat_apply_message_event(event, nullptr);
}

void on_history(const ChatWsHistoryEvent* event) {
    g_events.historyPayloads.emplace_back(event->payload);
    hub_chat_apply_history_event(event, nullptr);
}

void on_stream_status(const ChatWsStreamStatusEvent* event) {
    g_events.streams.push_back(*event);
    hub_chat_apply_stream_status_event(event, g_test_selected_space);
}

}  // namespace

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    return PollUntil(
        [&] {
            // FALSE keeps each iteration from blocking; looping until nothing is ready means
            // condition sees the state after all queued events ran.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        timeoutMs);
}

void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

void SelectSpace(const std::string& spaceId) {
    Text_Copy(g_test_selected_space, sizeof(g_test_selected_space), spaceId.c_str());
    // The connection gets a function rather than a value, so a later call changes what it reads
    // through the same buffer.
    chat_ws_set_selected_space_source(selected_space);
}

void SignIn(const std::string& wsUrl, const std::string& token, const std::string& userId,
            const std::string& username, const std::string& displayName) {
    Text_Copy(g_chat_ws_url, sizeof(g_chat_ws_url), wsUrl.c_str());
    Text_Copy(g_session_token, sizeof(g_session_token), token.c_str());
    Text_Copy(g_user_id, sizeof(g_user_id), userId.c_str());
    Text_Copy(g_username, sizeof(g_username), username.c_str());
    Text_Copy(g_display_name, sizeof(g_display_name), displayName.c_str());
}

std::string ReadHubLog() { return ReadWholeFile("hub_click_debug.log"); }

int CountInHubLog(const std::string& text) {
    std::string log = ReadHubLog();
    int count = 0;
    // Steps past the whole match, so matches never overlap: "aa" occurs twice in "aaaa". text must
    // not be empty, or the search would not advance.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

ChatEvents& RecordChatEvents() {
    // Assigns in place, so references from earlier calls stay valid but see the emptied record.
    g_events = ChatEvents{};
    chat_ws_set_rooms_event_callback(on_rooms);
    chat_ws_set_message_event_callback(on_message);
    chat_ws_set_history_event_callback(on_history);
    chat_ws_set_stream_status_event_callback(on_stream_status);
    return g_events;
}

std::vector<std::string> ChatRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < hub_chat_row_count(); ++i) {
        char header[196];
        format_hub_chat_row_header(hub_chat_row(i), header, sizeof(header));
        rows.push_back(std::string(header) + "|" + hub_chat_row(i)->text);
    }
    return rows;
}

int CountRowsWithText(const std::string& text) {
    int count = 0;
    for (int i = 0; i < hub_chat_row_count(); ++i) count += text == hub_chat_row(i)->text;
    return count;
}

void ResetChat() {
    chat_reconnect_cancel();
    chat_ws_stop();
    PumpFor(0);
    hub_chat_state_reset();
    SelectSpace("");
}
