// A headless chat client for the two-client tests and the round-trip bench:
// the real chat connection and hub chat state, with a main loop standing in
// for the UI thread, driven by commands on standard input. One line each,
// fields separated by tabs; every reply and event is one flushed line.
//
//   in:  signin <chat url> <token> <user id> <user name> <display name>
//        open <space id>    selects the space, starts the connection, opens its chat
//        send <text>        as typed into the chat input
//        share              the local user's share button
//        quit
//   out: ready | signin 1 | open 1|0 | send <HubChatSendResult> | share <local 0|1>
//        row <source> <monotonic us> <header> <text>   each row added (source: sent, message, history)
//        stream <local 0|1> <streaming user id>         after each status event
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chat_peer.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "chat/chat_ws.h"
#include "platform/text.h"
#include "ui/model/hub_chat_state.h"

namespace {

GMainLoop* g_loop = nullptr;
char g_selected_space[64];

const char* selected_space() { return g_selected_space; }

void print_rows(const char* source, const HubChatRowsChange& change) {
    gint64 now = g_get_monotonic_time();
    for (int i = change.first; i < change.first + change.count; ++i) {
        const HubChatRow* row = hub_chat_row(i);
        char header[196];
        format_hub_chat_row_header(row, header, sizeof(header));
        printf("row\t%s\t%lld\t%s\t%s\n", source, static_cast<long long>(now), header, row->text.c_str());
    }
    fflush(stdout);
}

void on_message(const ChatWsMessageEvent* event) {
    HubChatRowsChange change;
    if (hub_chat_apply_message_event(event, &change)) print_rows("message", change);
}

void on_history(const ChatWsHistoryEvent* event) {
    HubChatRowsChange change;
    if (hub_chat_apply_history_event(event, &change)) print_rows("history", change);
}

void on_stream_status(const ChatWsStreamStatusEvent* event) {
    if (!hub_chat_apply_stream_status_event(event, g_selected_space)) return;
    printf("stream\t%d\t%s\n", g_hub_local_streaming ? 1 : 0, g_hub_streaming_user_id);
    fflush(stdout);
}

void run_command(const std::vector<std::string>& fields) {
    const std::string& command = fields[0];
    if (command == "signin" && fields.size() == 6) {
        Text_Copy(g_chat_ws_url, sizeof(g_chat_ws_url), fields[1].c_str());
        Text_Copy(g_session_token, sizeof(g_session_token), fields[2].c_str());
        Text_Copy(g_user_id, sizeof(g_user_id), fields[3].c_str());
        Text_Copy(g_username, sizeof(g_username), fields[4].c_str());
        Text_Copy(g_display_name, sizeof(g_display_name), fields[5].c_str());
        printf("signin\t1\n");
    } else if (command == "open" && fields.size() == 2) {
        Text_Copy(g_selected_space, sizeof(g_selected_space), fields[1].c_str());
        chat_ws_restart_for_selected_space();
        HubChatRowsChange change;
        printf("open\t%d\n", hub_chat_open_space_chat(g_selected_space, &change) ? 1 : 0);
    } else if (command == "send" && fields.size() == 2) {
        char error[256] = "";
        HubChatRowsChange change;
        HubChatSendResult result = hub_chat_send_input_text(fields[1].c_str(), error, sizeof(error), &change);
        if (result == HUB_CHAT_SENT) print_rows("sent", change);
        printf("send\t%d\n", static_cast<int>(result));
    } else if (command == "share") {
        hub_stream_toggle_for_target(STREAM_SELF_TARGET_ID, g_selected_space);
        printf("share\t%d\n", g_hub_local_streaming ? 1 : 0);
    } else if (command == "quit") {
        g_main_loop_quit(g_loop);
    } else {
        printf("unknown\t%s\n", command.c_str());
    }
    fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty()) run_command(SplitTabs(text));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    g_loop = g_main_loop_new(nullptr, FALSE);
    chat_ws_set_selected_space_source(selected_space);
    chat_ws_set_message_event_callback(on_message);
    chat_ws_set_history_event_callback(on_history);
    chat_ws_set_stream_status_event_callback(on_stream_status);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    printf("ready\n");
    fflush(stdout);
    g_main_loop_run(g_loop);
    chat_ws_stop();
    g_io_channel_unref(input);
    g_main_loop_unref(g_loop);
    return 0;
}
