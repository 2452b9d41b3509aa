// The hub's chat state without a display or a server: timestamps, history
// pages, the connection's events, paging by scroll, screen-share state and
// the send checks that need no connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "chat_test_support.h"
#include "file_checks.h"
#include "platform/text.h"
#include "temp_dir_environment.h"
#include "ui/model/hub_chat_state.h"

namespace {

const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-hub-chat-state"));

class HubChatStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChat();
        g_language = 1;
        SignIn("", "", "usr_me", "me");
        hub_chat_set_space_scope("spc_1");
    }
};

std::string Message(const std::string& sender, const std::string& text, const std::string& created = "") {
    std::string json = "{\"id\":\"1\",\"senderDisplayName\":\"" + sender + "\"";
    if (!created.empty()) json += ",\"createdAt\":\"" + created + "\"";
    return json + ",\"text\":\"" + text + "\"}";
}

std::string Page(const std::vector<std::string>& messages, const std::string& paging = "") {
    std::string json = "{\"type\":\"messages:history\",\"spaceId\":\"spc_1\",\"roomId\":\"\"" + paging;
    json += ",\"messages\":[";
    for (size_t i = 0; i < messages.size(); ++i) json += (i ? "," : "") + messages[i];
    return json + "]}";
}

ChatWsMessageEvent MessageEvent(const char* space, const char* sender_id, const char* sender, const char* text) {
    ChatWsMessageEvent event{};
    Text_Copy(event.spaceId, sizeof(event.spaceId), space);
    Text_Copy(event.senderUserId, sizeof(event.senderUserId), sender_id);
    Text_Copy(event.senderDisplayName, sizeof(event.senderDisplayName), sender);
    Text_Copy(event.text, sizeof(event.text), text);
    Text_Copy(event.createdAt, sizeof(event.createdAt), "2026-02-03T04:05:06.000Z");
    return event;
}

ChatWsStreamStatusEvent StreamEvent(const char* space, const char* publisher, bool streaming) {
    ChatWsStreamStatusEvent event{};
    Text_Copy(event.spaceId, sizeof(event.spaceId), space);
    Text_Copy(event.publisherUserId, sizeof(event.publisherUserId), publisher);
    event.isStreaming = streaming;
    return event;
}

/* --- Timestamps and headers --- */

TEST(ChatTimestamp, FromIsoOrTheTimeNow) {
    struct Case {
        const char* iso;
        const char* shown;  // null: the time now
    } cases[] = {
        {"2024-05-06T07:08:09.123Z", "2024-05-06-07:08:09"},
        {"2024-05-06 07:08:09", "2024-05-06-07:08:09"},
        {"2024-05-06X07:08:09", nullptr},
        {"2024-05-06T07:08", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso ? c.iso : "(null)");
        char before[32], shown[32], after[32];
        format_chat_timestamp_now(before, sizeof(before));
        format_chat_timestamp_from_iso(c.iso, shown, sizeof(shown));
        format_chat_timestamp_now(after, sizeof(after));
        if (c.shown) {
            EXPECT_STREQ(shown, c.shown);
        } else {
            EXPECT_EQ(strlen(shown), 19u);
            EXPECT_TRUE(strcmp(shown, before) == 0 || strcmp(shown, after) == 0) << shown;
        }
    }
    char untouched[4] = "old";
    format_chat_timestamp_from_iso("2024-05-06T07:08:09", untouched, 0);
    EXPECT_STREQ(untouched, "old");
}

TEST_F(HubChatStateTest, RowHeaders) {
    hub_chat_append_live_row("-", "No messages yet.", nullptr, nullptr);
    hub_chat_append_live_row("ana", "hi", "2024-05-06T07:08:09Z", nullptr);
    hub_chat_append_live_row("", "x", "2024-05-06T07:08:09Z", nullptr);
    hub_chat_append_live_row(std::string(120, 'n').c_str(), "long", "2024-05-06T07:08:09Z", nullptr);
    EXPECT_EQ(ChatRows()[0], "-|No messages yet.");
    EXPECT_EQ(ChatRows()[1], "ana [2024-05-06-07:08:09]|hi");
    EXPECT_EQ(ChatRows()[2], "-|x");  // no sender: shown as a notice
    char header[196];
    format_hub_chat_row_header(hub_chat_row(3), header, sizeof(header));
    EXPECT_EQ(std::string(header), std::string(95, 'n') + " [2024-05-06-07:08:09]");
    EXPECT_EQ(hub_chat_row(1)->style, HUB_CHAT_ROW_LIVE);
}

/* --- History pages --- */

TEST_F(HubChatStateTest, FirstPageReplacesRowsAndOlderPageGoesOnTopInOrder) {
    hub_chat_append_live_row("-", "notice", nullptr, nullptr);
    HubChatRowsChange change;
    ASSERT_TRUE(apply_chat_history_payload(
        Page({Message("ana", "m3", "2024-01-01T00:00:03Z"), Message("bo", "m4", "2024-01-01T00:00:04Z"),
              Message("ana", "m5", "2024-01-01T00:00:05Z")},
             ",\"hasMore\":true,\"nextBefore\":\"3\"")
            .c_str(),
        false, &change));
    EXPECT_TRUE(change.cleared);
    EXPECT_FALSE(change.atTop);
    EXPECT_EQ(change.first, 0);
    EXPECT_EQ(change.count, 3);
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"ana [2024-01-01-00:00:03]|m3", "bo [2024-01-01-00:00:04]|m4",
                                                   "ana [2024-01-01-00:00:05]|m5"}));
    EXPECT_EQ(hub_chat_row(0)->style, HUB_CHAT_ROW_HISTORY);
    EXPECT_TRUE(g_hub_chat_has_more_history);
    EXPECT_STREQ(g_hub_chat_next_before, "3");

    ASSERT_TRUE(apply_chat_history_payload(
        Page({Message("bo", "m1", "2024-01-01T00:00:01Z"), Message("bo", "m2", "2024-01-01T00:00:02Z")},
             ",\"hasMore\":false")
            .c_str(),
        true, &change));
    EXPECT_FALSE(change.cleared);
    EXPECT_TRUE(change.atTop);
    EXPECT_EQ(change.first, 0);
    EXPECT_EQ(change.count, 2);
    std::vector<std::string> texts;
    for (int i = 0; i < hub_chat_row_count(); ++i) texts.push_back(hub_chat_row(i)->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    EXPECT_FALSE(g_hub_chat_has_more_history);
    EXPECT_STREQ(g_hub_chat_next_before, "");
}

TEST_F(HubChatStateTest, PagesWithoutMessages) {
    struct Case {
        const char* name;
        std::string page;
        bool prepend;
        std::vector<std::string> rows;
    } cases[] = {
        {"first page, empty array", Page({}), false, {"-|No messages yet."}},
        {"first page, no array", R"({"type":"messages:history","spaceId":"spc_1"})", false, {"-|No messages yet."}},
        {"first page, objects without text", Page({R"({"senderDisplayName":"a"})"}), false, {"-|No messages yet."}},
        {"older page, empty", Page({}), true, {"-|kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub_chat_clear_rows(nullptr);
        hub_chat_append_live_row("-", "kept", nullptr, nullptr);
        EXPECT_TRUE(apply_chat_history_payload(c.page.c_str(), c.prepend, nullptr));
        EXPECT_EQ(ChatRows(), c.rows);
    }
    EXPECT_FALSE(apply_chat_history_payload(nullptr, false, nullptr));
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"-|kept"}));
}

TEST_F(HubChatStateTest, PageTextsAreReadWholeAndDecoded) {
    struct Case {
        const char* name;
        std::string text_json;  // as the page carries it
        std::string shown;
    } cases[] = {
        {"escaped quotes do not end the text", R"(say \"hi\" now)", "say \"hi\" now"},
        {"backslash", R"(a \\ b)", "a \\ b"},
        {"non-ASCII, raw and escaped", "\xC3\xB1" R"(and\u00fa \u65e5\ud83d\ude00)",
         "\xC3\xB1" "and\xC3\xBA \xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"control characters shown as blanks", R"(one\ntwo\tthree)", "one two three"},
        {"cut to 511 bytes", std::string(600, 'x'), std::string(511, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second message after the text proves the scan goes on after the whole value.
        ASSERT_TRUE(apply_chat_history_payload(
            Page({Message("ana", c.text_json, "2024-01-01T00:00:01Z"), Message("bo", "next", "2024-01-01T00:00:02Z")})
                .c_str(),
            false, nullptr));
        ASSERT_EQ(hub_chat_row_count(), 2);
        EXPECT_EQ(hub_chat_row(0)->text, c.shown);
        EXPECT_EQ(ChatRows()[1], "bo [2024-01-01-00:00:02]|next");
    }
}

TEST_F(HubChatStateTest, PageKeepsAtMost256Messages) {
    std::vector<std::string> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(Message("a", "m" + std::to_string(i), "2024-01-01T00:00:00Z"));
    ASSERT_TRUE(apply_chat_history_payload(Page(messages).c_str(), false, nullptr));
    ASSERT_EQ(hub_chat_row_count(), 256);
    EXPECT_STREQ(hub_chat_row(255)->text, "m255");
}

TEST_F(HubChatStateTest, HistoryEventAppliesOnlyToTheChatShownAndAlwaysEndsLoading) {
    auto event = std::make_unique<ChatWsHistoryEvent>();
    Text_Copy(event->spaceId, sizeof(event->spaceId), "spc_other");
    std::string page = Page({Message("a", "x", "2024-01-01T00:00:00Z")});
    Text_Copy(event->payload, sizeof(event->payload), page.c_str());
    g_hub_chat_loading_history = true;
    g_hub_chat_pending_history_prepend = true;
    EXPECT_FALSE(hub_chat_apply_history_event(event.get(), nullptr));
    EXPECT_FALSE(g_hub_chat_loading_history);
    EXPECT_TRUE(g_hub_chat_pending_history_prepend);
    EXPECT_EQ(hub_chat_row_count(), 0);

    Text_Copy(event->spaceId, sizeof(event->spaceId), "spc_1");
    g_hub_chat_loading_history = true;
    EXPECT_TRUE(hub_chat_apply_history_event(event.get(), nullptr));  // prepended: the pending flag said so
    EXPECT_FALSE(g_hub_chat_loading_history);
    EXPECT_FALSE(g_hub_chat_pending_history_prepend);
    EXPECT_EQ(hub_chat_row_count(), 1);

    std::vector<std::string> log = ReadLines("chat_history_recovery.log");
    ASSERT_GE(log.size(), 6u);
    EXPECT_NE(log[log.size() - 6].find("roomId=- prepend=true applied=false textFields=1"), std::string::npos);
    EXPECT_NE(log[log.size() - 3].find("roomId=- prepend=true applied=true textFields=1"), std::string::npos);
    EXPECT_EQ(log[log.size() - 2], page);
}

// Whether opening the space's chat again would only reload what is shown:
// its newest page must be in the list, under the scope of that space.
TEST_F(HubChatStateTest, ChatCountsAsLoadedOnlyWhileItsNewestPageIsShown) {
    auto event = std::make_unique<ChatWsHistoryEvent>();
    auto deliver = [&](const char* space, bool prepend) {
        Text_Copy(event->spaceId, sizeof(event->spaceId), space);
        Text_Copy(event->payload, sizeof(event->payload), Page({Message("a", "x")}).c_str());
        g_hub_chat_pending_history_prepend = prepend;
        return hub_chat_apply_history_event(event.get(), nullptr);
    };
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));  // scope set, nothing applied
    ASSERT_TRUE(deliver("spc_1", true));
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));  // an older page is not the newest
    ASSERT_TRUE(deliver("spc_1", false));
    EXPECT_TRUE(hub_chat_space_chat_is_loaded("spc_1"));
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_2"));
    EXPECT_FALSE(hub_chat_space_chat_is_loaded(""));

    // A switch points the scope elsewhere and back, emptying the list: not loaded.
    hub_chat_set_space_scope("spc_2");
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));
    hub_chat_set_space_scope("spc_1");
    hub_chat_clear_rows(nullptr);
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));

    ASSERT_TRUE(deliver("spc_1", false));
    hub_chat_forget_scope();
    EXPECT_STREQ(g_hub_chat_scope_type, "");
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));
}

TEST_F(HubChatStateTest, HistoryRowsOnTopOrAtTheEndAndNoticesFollowTheLanguage) {
    HubChatRowsChange change{};
    hub_chat_add_history_row("a", "middle", "2024-01-01T00:00:01Z", false, &change);
    EXPECT_FALSE(change.atTop);
    EXPECT_EQ(change.first, 0);
    change = HubChatRowsChange{};
    hub_chat_add_history_row("b", "top", "2024-01-01T00:00:00Z", true, &change);
    EXPECT_TRUE(change.atTop);
    EXPECT_EQ(change.first, 0);
    EXPECT_EQ(change.count, 1);
    change = HubChatRowsChange{};
    hub_chat_append_empty_notice(&change);
    EXPECT_EQ(change.first, 2);
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"b [2024-01-01-00:00:00]|top", "a [2024-01-01-00:00:01]|middle",
                                                    "-|No messages yet."}));
    EXPECT_EQ(hub_chat_row(0)->style, HUB_CHAT_ROW_HISTORY);
    EXPECT_EQ(hub_chat_row(2)->style, HUB_CHAT_ROW_LIVE);

    hub_chat_append_live_row("-", "No se pudo cargar el chat del espacio", nullptr, nullptr);
    g_language = 0;
    hub_chat_relabel_notices();
    EXPECT_STREQ(hub_chat_row(2)->text, "Aún no hay mensajes.");
    EXPECT_STREQ(hub_chat_row(3)->text, "No se pudo cargar el chat del espacio");
    EXPECT_STREQ(hub_chat_row(1)->text, "middle");
}

/* --- Live messages --- */

TEST_F(HubChatStateTest, OwnEchoIsDroppedByUserIdAndOnlyWithoutItByName) {
    struct Case {
        const char* name;
        const char* user_id;       // the local user's
        const char* display_name;  // the local setting
        const char* space;
        const char* sender_id;
        const char* sender;
        bool shown;
    } cases[] = {
        {"another user", "usr_me", "", "spc_1", "usr_bo", "bo", true},
        {"own echo", "usr_me", "", "spc_1", "usr_me", "me", false},
        {"own echo under a display name of one's own", "usr_me", "Me Myself", "spc_1", "usr_me", "me", false},
        {"another user with the same name", "usr_me", "", "spc_1", "usr_bo", "me", true},
        {"no sender id: the shown name decides", "usr_me", "", "spc_1", "", "me", false},
        {"no sender id: the display name decides", "usr_me", "Me Myself", "spc_1", "", "Me Myself", false},
        {"own id unknown: the shown name decides", "", "", "spc_1", "usr_me", "me", false},
        {"another space", "usr_me", "", "spc_2", "usr_bo", "bo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn("", "", c.user_id, "me", c.display_name);
        hub_chat_clear_rows(nullptr);
        ChatWsMessageEvent event = MessageEvent(c.space, c.sender_id, c.sender, "hello");
        HubChatRowsChange change;
        EXPECT_EQ(hub_chat_apply_message_event(&event, &change), c.shown);
        EXPECT_EQ(hub_chat_row_count(), c.shown ? 1 : 0);
        EXPECT_EQ(change.count, c.shown ? 1 : 0);
    }
}

TEST_F(HubChatStateTest, MessageRows) {
    // The first message of an empty chat takes the place of its notice; other notices stay.
    hub_chat_append_empty_notice(nullptr);
    ChatWsMessageEvent event = MessageEvent("spc_1", "usr_bo", "", "line\none\x7f");
    HubChatRowsChange first{};
    ASSERT_TRUE(hub_chat_apply_message_event(&event, &first));
    EXPECT_TRUE(first.cleared);
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.count, 1);
    event = MessageEvent("spc_1", "usr_bo", "bo", "second");
    HubChatRowsChange change;
    ASSERT_TRUE(hub_chat_apply_message_event(&event, &change));
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"-|line one ", "bo [2026-02-03-04:05:06]|second"}));
    EXPECT_FALSE(change.cleared);
    EXPECT_FALSE(change.atTop);
    EXPECT_EQ(change.first, 1);
    EXPECT_EQ(change.count, 1);

    g_hub_chat_scope_type[0] = '\0';  // no chat shown
    EXPECT_FALSE(hub_chat_apply_message_event(&event, nullptr));

    hub_chat_set_space_scope("spc_1");
    hub_chat_clear_rows(nullptr);
    hub_chat_append_live_row("-", "No se pudo cargar el chat del espacio", nullptr, nullptr);
    ASSERT_TRUE(hub_chat_apply_message_event(&event, nullptr));
    EXPECT_EQ(hub_chat_row_count(), 2);

    // Bytes that are not UTF-8 end what a row shows.
    event = MessageEvent("spc_1", "usr_bo", "b\xC3", "caf\xC3\xA9 \xFF\xFEgone");
    ASSERT_TRUE(hub_chat_apply_message_event(&event, nullptr));
    EXPECT_STREQ(hub_chat_row(2)->text, "caf\xC3\xA9 ");
    EXPECT_STREQ(hub_chat_row(2)->sender, "b");
}

/* --- Screen share --- */

TEST_F(HubChatStateTest, StreamStatusOfTheSelectedSpace) {
    struct Step {
        const char* name;
        ChatWsStreamStatusEvent event;
        bool applied;
        bool local;
        const char* streaming;
    } steps[] = {
        {"another space", StreamEvent("spc_2", "usr_bo", true), false, false, ""},
        {"someone else shares", StreamEvent("spc_1", "usr_bo", true), true, false, "usr_bo"},
        {"a stop of another publisher changes nothing", StreamEvent("spc_1", "usr_cy", false), true, false, "usr_bo"},
        {"the local user shares", StreamEvent("spc_1", "usr_me", true), true, true, "usr_me"},
        {"someone else takes over", StreamEvent("spc_1", "usr_bo", true), true, false, "usr_bo"},
        {"the local user again", StreamEvent("spc_1", "usr_me", true), true, true, "usr_me"},
        {"the local user stops", StreamEvent("spc_1", "usr_me", false), true, false, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(hub_chat_apply_stream_status_event(&step.event, "spc_1"), step.applied);
        EXPECT_EQ(g_hub_local_streaming, step.local);
        EXPECT_STREQ(g_hub_streaming_user_id, step.streaming);
    }
    hub_stream_state_reset();
    EXPECT_FALSE(g_hub_local_streaming);
    EXPECT_STREQ(g_hub_streaming_user_id, "");
}

TEST_F(HubChatStateTest, ShareClicksOfOthersOrWithoutASpaceDoNothing) {
    EXPECT_FALSE(hub_stream_toggle_for_target("usr_bo", "spc_1"));
    EXPECT_FALSE(hub_stream_toggle_for_target(STREAM_SELF_TARGET_ID, ""));
    EXPECT_FALSE(hub_stream_toggle_for_target("", "spc_1"));
    // The local user's own click with the connection down: tried, not sent.
    EXPECT_TRUE(hub_stream_toggle_for_target("usr_me", "spc_1"));
    EXPECT_FALSE(g_hub_local_streaming);
}

/* --- Paging by scroll and sending --- */

TEST_F(HubChatStateTest, ScrollingNearTheTopAsksForTheOlderPage) {
    g_hub_chat_has_more_history = true;
    Text_Copy(g_hub_chat_next_before, sizeof(g_hub_chat_next_before), "41");
    EXPECT_TRUE(hub_chat_wants_older_page(8.0));
    EXPECT_TRUE(hub_chat_wants_older_page(0.0));
    EXPECT_FALSE(hub_chat_wants_older_page(9.0));
    g_hub_chat_loading_history = true;
    EXPECT_FALSE(hub_chat_wants_older_page(0.0));
    g_hub_chat_loading_history = false;
    g_hub_chat_has_more_history = false;
    EXPECT_FALSE(hub_chat_wants_older_page(0.0));
    g_hub_chat_has_more_history = true;
    g_hub_chat_next_before[0] = '\0';
    EXPECT_FALSE(hub_chat_wants_older_page(0.0));
}

TEST_F(HubChatStateTest, RequestsThatFailBeforeAnyConnection) {
    char error[256] = "";
    g_hub_chat_next_before[0] = '\0';
    EXPECT_FALSE(load_older_hub_chat_messages(error, sizeof(error)));
    EXPECT_STREQ(error, "No hay más historial");
    Text_Copy(g_hub_chat_next_before, sizeof(g_hub_chat_next_before), "41");
    EXPECT_FALSE(hub_chat_load_older_page());  // no connection
    EXPECT_FALSE(g_hub_chat_loading_history);
    EXPECT_FALSE(g_hub_chat_pending_history_prepend);

    EXPECT_EQ(hub_chat_send_input_text(" \n\t ", error, sizeof(error), nullptr), HUB_CHAT_SEND_EMPTY);
    EXPECT_EQ(hub_chat_send_input_text("hi", error, sizeof(error), nullptr), HUB_CHAT_SEND_FAILED);
    EXPECT_STREQ(error, "No se pudo enviar mensaje por socket de chat");
    EXPECT_FALSE(backend_send_scope_chat_message("room", "r1", "hi", error, sizeof(error)));
    EXPECT_STREQ(error, "scope inválido para chat");
    EXPECT_EQ(hub_chat_row_count(), 0);

    g_hub_chat_scope_type[0] = '\0';
    EXPECT_EQ(hub_chat_send_input_text("hi", error, sizeof(error), nullptr), HUB_CHAT_SEND_NO_SCOPE);
    EXPECT_FALSE(backend_send_scope_chat_message("", "", "hi", error, sizeof(error)));
    EXPECT_STREQ(error, "Debes seleccionar un chat");
    EXPECT_FALSE(load_older_hub_chat_messages(error, sizeof(error)));
    EXPECT_STREQ(error, "No hay chat seleccionado");
}

}  // namespace
