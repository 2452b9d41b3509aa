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
#include "ui/model/hub_chat_resume.h"
#include "ui/model/hub_chat_state.h"

namespace {

// The constant exists only so that the registration runs during static initialisation, since
// GoogleTest must know its environments before RUN_ALL_TESTS starts. GoogleTest then owns the
// object, so nothing here may delete it. The log read further down by a bare file name depends on
// this working directory.
const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-hub-chat-state"));

// Local time as the rows show it, for one test.
void UseTimeZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Gives each test the same start: UTC, g_language 1 for the English texts, the local user usr_me
// named "me", and the chat of spc_1 in scope. The expected strings below rest on these values, so
// a change here reaches nearly all of them.
class HubChatStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTimeZone("UTC");
        ResetChat();
        g_language = 1;
        SignIn("", "", "usr_me", "me");
        hub_chat_set_space_scope("spc_1");
    }
};

// The strings go into the JSON as they are, so a caller passes quotes, backslashes and line breaks
// already escaped. Every message carries the id "1", so no test here can tell messages apart by
// id. An empty created leaves the createdAt field out altogether.
std::string Message(const std::string& sender, const std::string& text, const std::string& created = "") {
    std::string json = "{\"id\":\"1\",\"senderDisplayName\":\"" + sender + "\"";
    if (!created.empty()) json += ",\"createdAt\":\"" + created + "\"";
    return json + ",\"text\":\"" + text + "\"}";
}

// The paging argument is a raw piece of JSON placed right after roomId, so it has to begin with
// its own comma, as in ,"hasMore":false. An empty message list still yields a messages array,
// which differs from a page that has no array at all.
std::string Page(const std::vector<std::string>& messages, const std::string& paging = "") {
    std::string json = "{\"type\":\"messages:history\",\"spaceId\":\"spc_1\",\"roomId\":\"\"" + paging;
    json += ",\"messages\":[";
    for (size_t i = 0; i < messages.size(); ++i) json += (i ? "," : "") + messages[i];
    return json + "]}";
}

ChatWsMessageEvent MessageEvent(const char* space, const char* sender_id, const char* sender, const char* text) {
    // The braces zero the struct, so fields not copied below read as empty strings. The fixed
    // createdAt is what gives the "2026-02-03 04:05" header expected in UTC.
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

TEST(ChatTimestamp, ReadFromIso) {
    // Fractions of a second are dropped, and an offset is taken away to reach UTC: 09:08:09 at
    // +02:00 is 07:08:09 UTC, hence the same 1714979289. A wrong separator, missing seconds or
    // text after the zone makes the whole value unreadable, not partly read.
    struct Case {
        const char* iso;
        int64_t seconds;  // 0: unreadable
    } cases[] = {
        {"2024-05-06T07:08:09.123Z", 1714979289},
        {"2024-05-06 07:08:09", 1714979289},  // no zone: UTC, as the service writes
        {"2024-05-06T09:08:09+02:00", 1714979289},
        {"2024-05-06X07:08:09", 0},
        {"2024-05-06T07:08", 0},
        {"2024-05-06T07:08:09Zjunk", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso ? c.iso : "(null)");
        EXPECT_EQ(chat_time_from_iso(c.iso), c.seconds);
    }
}

// Runs without the fixture, so it sets the language and zone itself and puts UTC back at the end.
TEST(ChatTimestamp, ShownInLocalTimeRelativeToToday) {
    g_language = 1;
    // One fixed moment serves as now for all cases: 13:30 in UTC and 14:30 in Madrid, both on 4
    // January. The calendar day in the zone shown picks the form, not the hours gone by: today
    // gives the time alone, the day before gives "Yesterday", and anything else, later days
    // included, gives the date.
    const int64_t now = chat_time_from_iso("2027-01-04T13:30:00Z");
    struct Case {
        const char* zone;
        const char* iso;
        const char* shown;
        // The full form names the zone in force on that date, not today's: a July moment at 10:00
        // UTC reads 12:00 CEST in Madrid, while January moments there read CET, one hour ahead.
        const char* full;
    } cases[] = {
        {"UTC", "2027-01-04T13:05:00Z", "13:05", "2027-01-04 13:05:00 UTC"},
        {"Europe/Madrid", "2027-01-04T13:05:00Z", "14:05", "2027-01-04 14:05:00 CET"},
        {"UTC", "2027-01-03T23:59:00Z", "Yesterday 23:59", "2027-01-03 23:59:00 UTC"},
        // Past midnight in Madrid: the same moment is today there.
        {"Europe/Madrid", "2027-01-03T23:59:00Z", "00:59", "2027-01-04 00:59:00 CET"},
        {"UTC", "2027-01-02T10:00:00Z", "2027-01-02 10:00", "2027-01-02 10:00:00 UTC"},
        {"Europe/Madrid", "2026-07-01T10:00:00Z", "2026-07-01 12:00", "2026-07-01 12:00:00 CEST"},
        {"UTC", "2027-01-05T08:00:00Z", "2027-01-05 08:00", "2027-01-05 08:00:00 UTC"},  // a clock ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.iso);
        // Has to come before both format calls, which take no zone argument and follow the process
        // setting.
        UseTimeZone(c.zone);
        char shown[48], full[64];
        format_chat_time_short(chat_time_from_iso(c.iso), now, shown, sizeof(shown));
        format_chat_time_full(chat_time_from_iso(c.iso), full, sizeof(full));
        EXPECT_STREQ(shown, c.shown);
        EXPECT_STREQ(full, c.full);
    }
    g_language = 0;
    // A null buffer of size zero must be accepted without a write. There is no result to compare,
    // so a crash would be the only sign of failure.
    format_chat_time_short(chat_time_from_iso("2027-01-03T20:00:00Z"), now, nullptr, 0);
    char shown[48];
    format_chat_time_short(chat_time_from_iso("2027-01-03T20:00:00Z"), now, shown, sizeof(shown));
    EXPECT_STREQ(shown, "Ayer 20:00");
    // Zero is what chat_time_from_iso returns for an unreadable timestamp, so a row with a bad
    // date shows no time instead of one in 1970.
    format_chat_time_short(0, now, shown, sizeof(shown));
    EXPECT_STREQ(shown, "");
    UseTimeZone("UTC");
}

TEST_F(HubChatStateTest, RowHeaders) {
    // A sender of "-" marks a notice, whose header is the dash alone, without a time. ChatRows
    // joins header and text with a bar, which gives the strings compared below.
    hub_chat_append_live_row("-", "No messages yet.", nullptr, nullptr);
    hub_chat_append_live_row("ana", "hi", "2024-05-06T07:08:09Z", nullptr);
    hub_chat_append_live_row("", "x", "2024-05-06T07:08:09Z", nullptr);
    hub_chat_append_live_row(std::string(120, 'n').c_str(), "long", "2024-05-06T07:08:09Z", nullptr);
    EXPECT_EQ(ChatRows()[0], "-|No messages yet.");
    EXPECT_EQ(ChatRows()[1], "ana [2024-05-06 07:08]|hi");
    EXPECT_EQ(ChatRows()[2], "-|x");  // no sender: shown as a notice
    char header[196];
    format_hub_chat_row_header(hub_chat_row(3), header, sizeof(header));
    // Of the 120 letters of the name 95 remain, and the time still follows whole. The limit
    // applies to the name, not to the finished header, so a long name cannot push the time out.
    EXPECT_EQ(std::string(header), std::string(95, 'n') + " [2024-05-06 07:08]");
    EXPECT_EQ(hub_chat_row(1)->style, HUB_CHAT_ROW_LIVE);
}

/* --- History pages --- */

TEST_F(HubChatStateTest, FirstPageReplacesRowsAndOlderPageGoesOnTopInOrder) {
    // Put in first so that the page has something to replace. If the first page were only added,
    // this row would turn up in the list compared below.
    hub_chat_append_live_row("-", "notice", nullptr, nullptr);
    HubChatRowsChange change;
    // The false argument means a first page, which replaces the rows, and true below means an
    // older one, which goes on top. The paging fields leave "3" in g_hub_chat_next_before, the
    // position from which the next older page is asked for.
    ASSERT_TRUE(apply_chat_history_payload(
        Page({Message("ana", "m3", "2024-01-01T00:00:03Z"), Message("bo", "m4", "2024-01-01T00:00:04Z"),
              Message("ana", "m5", "2024-01-01T00:00:05Z")},
             ",\"hasMore\":true,\"nextBefore\":\"3\"")
            .c_str(),
        false, &change));
    // The change tells the view what to redraw: here the old rows are gone and rows 0 to 2 are
    // new.
    EXPECT_TRUE(change.cleared);
    EXPECT_FALSE(change.atTop);
    EXPECT_EQ(change.first, 0);
    EXPECT_EQ(change.count, 3);
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"ana [2024-01-01 00:00]|m3", "bo [2024-01-01 00:00]|m4",
                                                   "ana [2024-01-01 00:00]|m5"}));
    EXPECT_EQ(hub_chat_row(0)->style, HUB_CHAT_ROW_HISTORY);
    EXPECT_TRUE(g_hub_chat_has_more_history);
    EXPECT_STREQ(g_hub_chat_next_before, "3");

    // The change object still holds the values of the first page, so the call has to overwrite all
    // of it. A cleared flag left at true would tell the view to drop m3 to m5, which stay in the
    // list.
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
    // The position is emptied when the page brings none. A leftover "3" would let the page just
    // shown be requested a second time.
    EXPECT_STREQ(g_hub_chat_next_before, "");
}

TEST_F(HubChatStateTest, PagesWithoutMessages) {
    // Only a first page without usable messages puts up the notice, because the list would
    // otherwise be blank. An empty older page leaves the rows alone: the chat is not empty, it
    // merely has nothing earlier.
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
    // A null payload is refused before any row is touched, so the "kept" row of the last case is
    // still there.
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
        {"line breaks kept, other controls shown as blanks", R"(one\ntwo\tthree)", "one\ntwo three"},
        {"the longest text whole", std::string(4000, 'x'), std::string(4000, 'x')},
        {"as many bytes as the longest text holds", std::string(16000, 'x'), std::string(16000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second message after the text proves the scan goes on after the whole value.
        ASSERT_TRUE(apply_chat_history_payload(
            Page({Message("ana", c.text_json, "2024-01-01T00:00:01Z"), Message("bo", "next", "2024-01-01T00:00:02Z")})
                .c_str(),
            false, nullptr));
        // Must stop the test on a mismatch, because the lines below index rows 0 and 1.
        ASSERT_EQ(hub_chat_row_count(), 2);
        EXPECT_EQ(hub_chat_row(0)->text, c.shown);
        EXPECT_EQ(ChatRows()[1], "bo [2024-01-01 00:00]|next");
    }
}

TEST_F(HubChatStateTest, PageKeepsAtMost256Messages) {
    std::vector<std::string> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(Message("a", "m" + std::to_string(i), "2024-01-01T00:00:00Z"));
    ASSERT_TRUE(apply_chat_history_payload(Page(messages).c_str(), false, nullptr));
    // The cut falls at the end of the page: of m0 to m299 the first 256 stay, so the last row is
    // m255 and the final 44 messages are not shown.
    ASSERT_EQ(hub_chat_row_count(), 256);
    EXPECT_EQ(hub_chat_row(255)->text, "m255");
}

TEST_F(HubChatStateTest, HistoryEventAppliesOnlyToTheChatShownAndAlwaysEndsLoading) {
    // The event holds the whole payload in an array of its own, so it lives on the heap and not on
    // the test's stack. The empty parentheses value-initialise it, and the room id, which is never
    // set here, appears in the log as a dash.
    auto event = std::make_unique<ChatWsHistoryEvent>();
    Text_Copy(event->spaceId, sizeof(event->spaceId), "spc_other");
    std::string page = Page({Message("a", "x", "2024-01-01T00:00:00Z")});
    Text_Copy(event->payload, sizeof(event->payload), page.c_str());
    // Both flags are set as they stand while an older page of the shown chat is awaited. The event
    // that arrives first belongs to a different space.
    g_hub_chat_loading_history = true;
    g_hub_chat_pending_history_prepend = true;
    EXPECT_FALSE(hub_chat_apply_history_event(event.get(), nullptr));
    EXPECT_FALSE(g_hub_chat_loading_history);
    // The prepend flag has to outlive a page of another space, since the awaited page is still to
    // come. Were it cleared here, that page would count as a first page and replace the rows
    // instead of going on top. The loading flag ends either way, or paging by scroll would stay
    // blocked.
    EXPECT_TRUE(g_hub_chat_pending_history_prepend);
    EXPECT_EQ(hub_chat_row_count(), 0);

    Text_Copy(event->spaceId, sizeof(event->spaceId), "spc_1");
    g_hub_chat_loading_history = true;
    EXPECT_TRUE(hub_chat_apply_history_event(event.get(), nullptr));  // prepended: the pending flag said so
    EXPECT_FALSE(g_hub_chat_loading_history);
    EXPECT_FALSE(g_hub_chat_pending_history_prepend);
    EXPECT_EQ(hub_chat_row_count(), 1);

    std::vector<std::string> log = ReadLines("chat_history_recovery.log");
    // Guards the subtractions below, which would wrap around on a shorter log because size() is
    // unsigned. Counting from the end keeps earlier lines in the same log from mattering.
    ASSERT_GE(log.size(), 6u);
    // Each event leaves three lines, a summary followed by the payload among them, so the two
    // summaries stand sixth and third from the end. Both say prepend=true, which shows again that
    // the flag survived the event of the other space.
    EXPECT_NE(log[log.size() - 6].find("roomId=- prepend=true applied=false textFields=1"), std::string::npos);
    EXPECT_NE(log[log.size() - 3].find("roomId=- prepend=true applied=true textFields=1"), std::string::npos);
    EXPECT_EQ(log[log.size() - 2], page);
}

// Whether opening the space's chat again would only reload what is shown:
// its newest page must be in the list, under the scope of that space.
TEST_F(HubChatStateTest, ChatCountsAsLoadedOnlyWhileItsNewestPageIsShown) {
    auto event = std::make_unique<ChatWsHistoryEvent>();
    // Sets the pending flag before each event, because the event itself does not say whether its
    // page is the newest or an older one. The result tells whether the page was applied.
    auto deliver = [&](const char* space, bool prepend) {
        Text_Copy(event->spaceId, sizeof(event->spaceId), space);
        Text_Copy(event->payload, sizeof(event->payload), Page({Message("a", "x")}).c_str());
        g_hub_chat_pending_history_prepend = prepend;
        return hub_chat_apply_history_event(event.get(), nullptr);
    };
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));  // scope set, nothing applied
    // The page is applied and its row is in the list, yet the chat does not count as loaded.
    // Having rows is therefore not enough as a test for it.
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
    // Clearing the rows ends the loaded state even with the scope back on the same space. If it
    // did not, opening the chat would skip the request and leave an empty list.
    hub_chat_clear_rows(nullptr);
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));

    // Applies a newest page again so that forgetting the scope has a loaded chat to undo.
    ASSERT_TRUE(deliver("spc_1", false));
    hub_chat_forget_scope();
    EXPECT_STREQ(g_hub_chat_scope_type, "");
    EXPECT_FALSE(hub_chat_space_chat_is_loaded("spc_1"));
}

TEST_F(HubChatStateTest, HistoryRowsOnTopOrAtTheEndAndNoticesFollowTheLanguage) {
    HubChatRowsChange change{};
    // The fourth argument picks the end of the list (false) or the top (true). Each call gets a
    // fresh change, so the indexes checked belong to that call alone: "top" arrives at 0 and moves
    // "middle" to 1, and the notice then lands at 2.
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
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"b [2024-01-01 00:00]|top", "a [2024-01-01 00:00]|middle",
                                                    "-|No messages yet."}));
    EXPECT_EQ(hub_chat_row(0)->style, HUB_CHAT_ROW_HISTORY);
    EXPECT_EQ(hub_chat_row(2)->style, HUB_CHAT_ROW_LIVE);

    // This notice is already in Spanish while the language is English, so relabelling must leave
    // it as it is. The empty notice changes with the language, and "middle", being a person's
    // message, must never be rewritten.
    hub_chat_append_live_row("-", "No se pudo cargar el chat del espacio", nullptr, nullptr);
    g_language = 0;
    hub_chat_relabel_notices();
    EXPECT_EQ(hub_chat_row(2)->text, "Aún no hay mensajes.");
    EXPECT_EQ(hub_chat_row(3)->text, "No se pudo cargar el chat del espacio");
    EXPECT_EQ(hub_chat_row(1)->text, "middle");
}

/* --- Live messages --- */

TEST_F(HubChatStateTest, OwnEchoIsDroppedByUserIdAndOnlyWithoutItByName) {
    // When both user ids are known they alone decide, so a stranger also called "me" is shown
    // while the user's own echo is not. If either id is missing, the sender's name is compared
    // with the local user name or display name. A wrong match here would hide somebody else's
    // message.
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
        // A dropped event has to report a count of zero, or the view would insert a row that the
        // list does not hold.
        EXPECT_EQ(change.count, c.shown ? 1 : 0);
    }
}

TEST_F(HubChatStateTest, MessageRows) {
    // The first message of an empty chat takes the place of its notice; other notices stay.
    hub_chat_append_empty_notice(nullptr);
    // The line break stays, but the control byte 7F becomes a blank, which gives "line\none " with
    // a trailing space. The empty sender turns the header into a lone dash.
    ChatWsMessageEvent event = MessageEvent("spc_1", "usr_bo", "", "line\none\x7f");
    HubChatRowsChange first{};
    ASSERT_TRUE(hub_chat_apply_message_event(&event, &first));
    // The notice goes as the message comes, so the list still has one row. Reporting only an added
    // row would leave the view one row ahead of the state.
    EXPECT_TRUE(first.cleared);
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.count, 1);
    event = MessageEvent("spc_1", "usr_bo", "bo", "second");
    HubChatRowsChange change;
    ASSERT_TRUE(hub_chat_apply_message_event(&event, &change));
    EXPECT_EQ(ChatRows(), (std::vector<std::string>{"-|line\none ", "bo [2026-02-03 04:05]|second"}));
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
    // A notice about failed loading is not the empty notice, so the message goes below it and both
    // rows stay.
    EXPECT_EQ(hub_chat_row_count(), 2);

    // Bytes that are not UTF-8 end what a row shows.
    event = MessageEvent("spc_1", "usr_bo", "b\xC3", "caf\xC3\xA9 \xFF\xFEgone");
    // In the sender, C3 begins a character of two bytes whose second byte is missing, so only "b"
    // remains. In the text, FF can never occur in UTF-8, and what follows is dropped with it,
    // "gone" included, although those letters are valid themselves.
    ASSERT_TRUE(hub_chat_apply_message_event(&event, nullptr));
    EXPECT_EQ(hub_chat_row(2)->text, "caf\xC3\xA9 ");
    EXPECT_STREQ(hub_chat_row(2)->sender, "b");
}

TEST_F(HubChatStateTest, MessagesOfSpacesNotOnScreenCountAsUnreadUntilOpened) {
    // The steps build on one another: each pair of numbers is the total after that event, not what
    // the event added.
    const struct {
        const char* space;
        const char* sender_id;
        int unread_1, unread_2;
    } steps[] = {
        {"spc_2", "usr_bo", 0, 1},
        {"spc_2", "usr_bo", 0, 2},
        {"spc_1", "usr_bo", 0, 2},  // on screen
        {"spc_2", "usr_me", 0, 2},  // the user's own, from another window
    };
    for (const auto& step : steps) {
        ChatWsMessageEvent event = MessageEvent(step.space, step.sender_id, "bo", "hi");
        // The result is left unchecked on purpose of the counts: an event can add no row and still
        // raise the unread number of its space.
        hub_chat_apply_message_event(&event, nullptr);
        EXPECT_EQ(hub_chat_unread_count("spc_1"), step.unread_1);
        EXPECT_EQ(hub_chat_unread_count("spc_2"), step.unread_2);
    }
    hub_chat_clear_unread("spc_2");
    EXPECT_EQ(hub_chat_unread_count("spc_2"), 0);
    hub_chat_set_unread("spc_3", 7);
    EXPECT_EQ(hub_chat_unread_count("spc_3"), 7);
    hub_chat_state_reset();
    EXPECT_EQ(hub_chat_unread_count("spc_3"), 0);
}

TEST_F(HubChatStateTest, ARowOfTheSameSenderWithinFiveMinutesContinuesTheOneAbove) {
    // The gap of 4:59 between the first two rows joins them, while the next gap, from 10:04:59 to
    // 10:10:00, is 5:01 and does not. Only the row directly above counts: ana's row at 10:10:20 is
    // twenty seconds after her last one, but bo's stands between them.
    const struct {
        const char* sender;
        const char* created;
        bool continues;
    } rows[] = {
        {"ana", "2024-01-01T10:00:00Z", false},
        {"ana", "2024-01-01T10:04:59Z", true},
        {"ana", "2024-01-01T10:10:00Z", false},  // more than five minutes later
        {"bo", "2024-01-01T10:10:10Z", false},
        {"ana", "2024-01-01T10:10:20Z", false},
        {"-", nullptr, false},                   // a notice
        {"ana", "2024-01-01T10:10:30Z", false},  // after a notice
    };
    for (const auto& row : rows) hub_chat_add_history_row(row.sender, "t", row.created, false, nullptr);
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) EXPECT_EQ(hub_chat_row_continues(i), rows[i].continues) << i;
}

// Needed for characters of more than one byte, since the fill constructor of std::string can
// repeat only a single char.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ChatInputCheck, TheServiceLimitIsHeldWithoutCutting) {
    // Long messages are limited to 4000 characters, whatever their size in bytes. The base limit
    // is 1022 bytes after escaping, but it is reported in characters of the given text: a quote
    // takes two bytes, so 600 quotes get a limit of 1022 / 2 = 511. In the first case three
    // characters, two line breaks and five characters make 10.
    struct Case {
        const char* name;
        std::string input;
        bool long_messages;
        std::string text;  // as it would be sent
        size_t chars, limit;
    } cases[] = {
        {"long: line breaks kept, lines trimmed", " one \r\n\n two\t2 \n\n", true, "one\n\ntwo 2", 10, 4000},
        {"long: the limit", std::string(4000, 'a'), true, std::string(4000, 'a'), 4000, 4000},
        {"long: one over", std::string(4001, 'a'), true, std::string(4001, 'a'), 4001, 4000},
        {"long: characters, not bytes", Repeat("\xC3\xB1", 4000), true, Repeat("\xC3\xB1", 4000), 4000, 4000},
        {"base: one line", "one\ntwo", false, "one two", 7, 1022},
        {"base: 1022 bytes once escaped", std::string(1022, 'a'), false, std::string(1022, 'a'), 1022, 1022},
        {"base: one byte over", std::string(1023, 'a'), false, std::string(1023, 'a'), 1023, 1022},
        {"base: quotes take two", std::string(600, '"'), false, std::string(600, '"'), 600, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubChatInputCheck check = hub_chat_check_input(c.input.c_str(), c.long_messages);
        // The text comes back whole even when it is over the limit, so the caller can refuse it
        // without losing what was typed.
        EXPECT_EQ(check.text, c.text);
        EXPECT_EQ(check.chars, c.chars);
        EXPECT_EQ(check.limit, c.limit);
        EXPECT_EQ(check.over(), c.chars > c.limit);
    }
}

/* --- Screen share --- */

TEST_F(HubChatStateTest, StreamStatusOfTheSelectedSpace) {
    // The steps run on one shared state, so their order matters. A start always names the new
    // publisher, while a stop counts only from the one now sharing: the stop of usr_cy leaves
    // usr_bo in place, though it is still reported as applied because it concerns the selected
    // space.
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
    // The flag stays false because the request never left. Setting it on the click would show a
    // share that no one receives.
    EXPECT_FALSE(g_hub_local_streaming);
}

/* --- Paging by scroll and sending --- */

TEST_F(HubChatStateTest, ScrollingNearTheTopAsksForTheOlderPage) {
    // An older page is wanted only if there is more history, a position to ask from, no request
    // under way and a scroll offset of at most 8. The lines below break one of these conditions at
    // a time and restore it before the next.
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
    // The failed request has to take back both flags. A loading flag left on would make
    // hub_chat_wants_older_page refuse every later scroll, and a prepend flag left on would put
    // the next first page on top of the rows instead of replacing them.
    EXPECT_FALSE(hub_chat_load_older_page());  // no connection
    EXPECT_FALSE(g_hub_chat_loading_history);
    EXPECT_FALSE(g_hub_chat_pending_history_prepend);

    // Blanks, line breaks and tabs trim down to nothing, which is reported as empty and not as a
    // failed send.
    EXPECT_EQ(hub_chat_send_input_text(" \n\t ", error, sizeof(error), nullptr), HUB_CHAT_SEND_EMPTY);
    EXPECT_EQ(hub_chat_send_input_text("hi", error, sizeof(error), nullptr), HUB_CHAT_SEND_FAILED);
    EXPECT_STREQ(error, "No se pudo enviar mensaje por socket de chat");
    EXPECT_FALSE(backend_send_scope_chat_message("room", "r1", "hi", error, sizeof(error)));
    EXPECT_STREQ(error, "scope inválido para chat");
    // None of the attempts above, the failed send of "hi" included, leaves a row behind.
    EXPECT_EQ(hub_chat_row_count(), 0);

    // Emptying the scope type alone is enough for no chat to be selected. From here the answers
    // speak of the missing chat and no longer of the socket or the history.
    g_hub_chat_scope_type[0] = '\0';
    EXPECT_EQ(hub_chat_send_input_text("hi", error, sizeof(error), nullptr), HUB_CHAT_SEND_NO_SCOPE);
    EXPECT_FALSE(backend_send_scope_chat_message("", "", "hi", error, sizeof(error)));
    EXPECT_STREQ(error, "Debes seleccionar un chat");
    EXPECT_FALSE(load_older_hub_chat_messages(error, sizeof(error)));
    EXPECT_STREQ(error, "No hay chat seleccionado");
}

/* --- The newest page after a reconnection --- */

// What the list shows: each row's text, with "?" for a message that may not
// have been sent and "…" for a pending one.
std::vector<std::string> ShownTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < hub_chat_row_count(); ++i) {
        const HubChatRow* row = hub_chat_row(i);
        std::string text = row->text;
        if (row->delivery == HUB_CHAT_MAYBE_NOT_SENT) text += "?";
        if (row->delivery == HUB_CHAT_PENDING) text += "…";
        texts.push_back(text);
    }
    return texts;
}

// The fields follow the order of events in a reconnection, and the test replays them in that order
// before it compares the list with expected.
struct MergeCase {
    const char* name;
    std::vector<std::string> shown;      // the page shown before the loss
    std::vector<std::string> ownSent;    // then sent by the local user, no echo seen
    std::vector<std::string> liveAfter;  // live rows of the new connection before its page
    std::vector<std::string> page;       // the newest page after the return
    std::vector<std::string> expected;
};

TEST_F(HubChatStateTest, TheNewestPageAfterAReconnectionGoesInOnceAndInOrder) {
    // The times rise from a to d, so the right order is plain from the names. The sender and time
    // of d match those given to live rows below, which lets a live "d" stand for the same message
    // as the page's d.
    const std::string a = Message("ana", "a", "2024-01-01T00:00:01Z"), b = Message("bo", "b", "2024-01-01T00:00:02Z"),
                      c = Message("ana", "c", "2024-01-01T00:00:03Z"), d = Message("bo", "d", "2024-01-01T00:00:04Z"),
                      mine = Message("me", "mine", "2024-01-01T00:00:02Z");
    // In the second case the list holds a, b and the live d when the page a, b, c, d arrives. Only
    // c is new, and it has to go between b and d, not at the end. An own message missing from the
    // page is kept and marked as perhaps not sent, because dropping it would lose the user's text.
    const MergeCase cases[] = {
        {"what was said meanwhile follows the last row", {a, b}, {}, {}, {a, b, c, d}, {"a", "b", "c", "d"}},
        {"live rows of the new connection are not repeated", {a, b}, {}, {"d"}, {a, b, c, d}, {"a", "b", "c", "d"}},
        {"an own message the page shows was delivered, in its place", {a}, {"mine"}, {}, {a, mine, c},
         {"a", "mine", "c"}},
        {"an own message the page does not show may not have been sent", {a}, {"lost"}, {}, {a, c},
         {"a", "c", "lost?"}},
        {"a last row older than the page: nothing twice", {a}, {}, {}, {b, c}, {"a", "b", "c"}},
        {"a page with nothing new changes nothing", {a, b}, {}, {}, {a, b}, {"a", "b"}},
        {"nothing was shown: the page is the chat", {}, {}, {}, {a, b}, {"a", "b"}},
        {"an own message of unknown fate in an empty chat stays, settled", {}, {"mine"}, {}, {a, mine},
         {"a", "mine"}},
    };
    for (const MergeCase& c : cases) {
        // SetUp runs once for the whole test, so each case clears the chat and sets the scope
        // again. Otherwise the rows of one case would be merged into the next.
        ResetChat();
        hub_chat_set_space_scope("spc_1");
        // With nothing in shown this puts up the "No messages yet." notice. The merge then has to
        // remove it, as the expected lists do not contain it.
        ASSERT_TRUE(apply_chat_history_payload(Page(c.shown).c_str(), false, nullptr)) << c.name;
        for (const std::string& text : c.ownSent)
            hub_chat_resume_note_sent(hub_chat_append_own_row(text.c_str(), HUB_CHAT_DELIVERED, nullptr), text.c_str(), "");
        // Stands between the sent messages and the live rows on purpose of the sequence: what
        // precedes it belongs to the old connection, and what follows arrives on the new one
        // before its page.
        hub_chat_resume_connection_changed(false, nullptr);
        for (const std::string& text : c.liveAfter) hub_chat_add_history_row("bo", text.c_str(), "2024-01-01T00:00:04Z", false, nullptr);
        HubChatRowsChange change;
        ASSERT_TRUE(hub_chat_resume_merge_page(Page(c.page).c_str(), &change)) << c.name;
        EXPECT_EQ(ShownTexts(), c.expected) << c.name;
    }
}

TEST_F(HubChatStateTest, AnOwnRowShowsItsDeliveryInItsHeader) {
    // The row is addressed by this id and not by its index, which shifts when older pages go on
    // top. The loop takes the one row through four delivery states.
    unsigned id = hub_chat_append_own_row("hello", HUB_CHAT_PENDING, nullptr);
    char header[196];
    const struct {
        HubChatRowDelivery delivery;
        const char* suffix;
    } kHeaders[] = {{HUB_CHAT_PENDING, " · sending…"},
                    {HUB_CHAT_MAYBE_NOT_SENT, " · may not have been sent"},
                    {HUB_CHAT_SEND_REFUSED, " · not sent"},
                    {HUB_CHAT_DELIVERED, "]"}};
    for (const auto& h : kHeaders) {
        HubChatRowsChange change;
        hub_chat_set_row_delivery(id, h.delivery, &change);
        format_hub_chat_row_header(hub_chat_row(hub_chat_find_own_row(id)), header, sizeof(header));
        std::string text = header;
        // Compares only the end of the header, because the time in it is not fixed. A delivered
        // row ends with the bracket that closes the time, which shows that the earlier suffix is
        // gone.
        EXPECT_EQ(text.substr(text.size() - strlen(h.suffix)), h.suffix) << text;
    }
    // Zero is never the id of an own row, so looking it up finds nothing and gives -1, not the
    // first row without an id.
    EXPECT_EQ(hub_chat_find_own_row(0), -1);
}

}  // namespace
