// The hub's chat panel in a real window against the local service: the rows
// of history pages, live messages, own messages and notices; Enter, keypad
// Enter and Shift+Enter; the dialogs; older pages at 8 px from the top;
// opening (a click on the space's row), switching and failing to open a
// space's chat; the room list following the room events; the texts in both
// languages. (The share button, which needs a voice room, is in
// hub_share_tests.cpp.) Bob, the other member, is a plain WebSocket of
// the test.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "ui/flows/spaces_api.h"
#include "chat/chat_ws.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "service_client.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/shell/language_ui.h"
#include "ui/shell/gui_shell.h"

namespace {

class ChatPanelTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        g_language = 1;
        ClearHubModel();
        ASSERT_TRUE(LocalService_Start(&service_));
        alice_ = SignUp(service_, "alice@example.com");
        bob_ = SignUp(service_, "bob@example.com");
        shared_ = CreateSpace(service_, alice_, "Shared");
        other_ = CreateSpace(service_, alice_, "Other");
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, shared_));
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, other_));
    }
    void TearDown() override {
        ClearHubModel();
        if (service_.pid > 0) LocalService_Stop(&service_);
        g_session_token[0] = g_user_id[0] = g_username[0] = g_display_name[0] = '\0';
        g_language = 0;
    }

    std::string WsUrl() const { return "ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"; }

    // Runs body on the hub of a real window, signed in as Alice with her spaces loaded.
    void OnHub(const std::function<void()>& body) {
        RunInsideApplication([&] {
            Text_Copy(g_backend_url, sizeof(g_backend_url), service_.BackendUrl().c_str());
            sync_voice_server_from_backend_url(g_backend_url);
            Text_Copy(g_session_token, sizeof(g_session_token), alice_.token.c_str());
            Text_Copy(g_user_id, sizeof(g_user_id), alice_.id.c_str());
            Text_Copy(g_username, sizeof(g_username), alice_.username.c_str());
            char error[256] = "";
            ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
            switch_to_hub_page();
            ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_hub_chat_list); }, 3000));
            body();
        });
    }

    static int IndexOf(const std::string& id) { return find_hub_space_index_by_id(id.c_str()); }

    static void ClickSpace(const std::string& id) { ASSERT_TRUE(OpenSpaceAsClicked(IndexOf(id))); }

    // Bob on a WebSocket of his own, in a space's chat.
    bool BobJoins(WsClient& bob, const std::string& space) {
        return bob.Connect(WsUrl()) && bob.AuthAndJoin(bob_.token, space);
    }
    static void Says(WsClient& client, const TestUser& user, const std::string& space, const std::string& text) {
        client.Send(SessionMessage("message:send", space, user.token, ",\"text\":\"" + text + "\""));
        ASSERT_FALSE(client.WaitFor("message:new").empty());
    }

    LocalService service_;
    TestUser alice_, bob_;
    std::string shared_, other_;
};

/* --- Reading the panel --- */

struct ShownRow {
    std::string header, text;
};

std::vector<ShownRow> Rows() {
    std::vector<ShownRow> rows;
    for (GtkWidget* row : ListRows(g_hub_chat_list)) {
        std::vector<std::string> labels = LabelTexts(row);
        rows.push_back({labels.size() > 0 ? labels[0] : "", labels.size() > 1 ? labels[1] : ""});
    }
    return rows;
}

int RowsWithText(const std::string& text) {
    int count = 0;
    for (const ShownRow& row : Rows()) count += row.text == text;
    return count;
}

std::string LabelText(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

std::string InputText() {
    char text[2048];
    get_hub_chat_input_text(text, sizeof(text));
    return text;
}

// "name [2024-05-06-07:08:09]"
bool HeaderOf(const std::string& header, const std::string& sender) {
    return std::regex_match(header, std::regex(sender + R"( \[\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d\])"));
}

struct RowLook {
    const char* css_class;
    int spacing;
    int margins[4];  // start, end, top, bottom
};
constexpr RowLook kLiveLook = {"settings-section", 4, {6, 6, 4, 4}};
constexpr RowLook kHistoryLook = {"peer-item", 2, {0, 0, 0, 0}};

void ExpectLook(GtkWidget* row, const RowLook& look) {
    ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(row));
    EXPECT_FALSE(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(row)));
    EXPECT_FALSE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row)));
    GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row));
    ASSERT_TRUE(GTK_IS_BOX(box));
    EXPECT_TRUE(gtk_widget_has_css_class(box, look.css_class)) << look.css_class;
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), look.spacing);
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), GTK_ORIENTATION_VERTICAL);
    const int margins[4] = {gtk_widget_get_margin_start(box), gtk_widget_get_margin_end(box),
                            gtk_widget_get_margin_top(box), gtk_widget_get_margin_bottom(box)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(margins[i], look.margins[i]) << "margin " << i;
    GtkWidget* header = gtk_widget_get_first_child(box);
    GtkWidget* text = gtk_widget_get_last_child(box);
    EXPECT_TRUE(gtk_widget_has_css_class(header, "settings-option-title"));
    EXPECT_EQ(gtk_widget_get_halign(header), GTK_ALIGN_START);
    EXPECT_TRUE(gtk_widget_has_css_class(text, "settings-option-desc"));
    EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(text)));
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(text)), 0.0f);
}

/* --- Rows --- */

TEST_F(ChatPanelTest, HistoryLiveOwnAndNoticeRowsInTheirStyles) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, R"(quote \"here\", back\\slash, caf\u00e9 ñandú)"));
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "second"));
    OnHub([&] {
        // No chat open: the notice, with no time beside its "-".
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");
        ExpectLook(ListRows(g_hub_chat_list)[0], kLiveLook);

        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Shared");
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        std::vector<ShownRow> rows = Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, "quote \"here\", back\\slash, café ñandú");
        EXPECT_EQ(rows[1].text, "second");
        for (GtkWidget* row : ListRows(g_hub_chat_list)) ExpectLook(row, kHistoryLook);
        EXPECT_TRUE(HeaderOf(rows[0].header, bob_.username)) << rows[0].header;

        Says(bob, bob_, shared_, "live one");
        ASSERT_TRUE(PumpUntil([] { return Rows().size() == 3; }, 3000));
        EXPECT_EQ(Rows()[2].text, "live one");
        EXPECT_TRUE(HeaderOf(Rows()[2].header, bob_.username)) << Rows()[2].header;
        ExpectLook(ListRows(g_hub_chat_list)[2], kLiveLook);

        // Alice's own message shows at once under her name, and once: the
        // service's echo reaches her as it reaches Bob.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "mine"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ASSERT_EQ(Rows().size(), 4u);
        EXPECT_TRUE(HeaderOf(Rows()[3].header, alice_.username)) << Rows()[3].header;
        EXPECT_EQ(Rows()[3].text, "mine");
        ExpectLook(ListRows(g_hub_chat_list)[3], kLiveLook);
        EXPECT_EQ(InputText(), "");
        ASSERT_FALSE(bob.WaitFor("message:new").empty());
        PumpFor(300);
        EXPECT_EQ(RowsWithText("mine"), 1);
        EXPECT_EQ(Rows().size(), 4u);
        EXPECT_TRUE(chat_ws_connection_is_usable());
    });
    // The window's main loop has returned: the connection was stopped before anything was cleaned up.
    EXPECT_FALSE(chat_ws_connection_is_usable());
}

TEST_F(ChatPanelTest, EnterAndKeypadEnterSendShiftEnterBreaksTheLine) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const struct {
            guint key;
            GdkModifierType state;
            bool sends;
        } cases[] = {
            {GDK_KEY_Return, GdkModifierType(0), true},
            {GDK_KEY_KP_Enter, GdkModifierType(0), true},
            {GDK_KEY_Return, GDK_CONTROL_MASK, true},
            {GDK_KEY_KP_Enter, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK), true},
            {GDK_KEY_Return, GDK_SHIFT_MASK, false},
            {GDK_KEY_KP_Enter, GDK_SHIFT_MASK, false},
            {GDK_KEY_a, GdkModifierType(0), false},
        };
        int n = 0;
        for (const auto& c : cases) {
            const std::string text = "key case " + std::to_string(n++);
            SCOPED_TRACE(text);
            ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, text.c_str()));
            bool handled = false;
            ASSERT_TRUE(PressKey(g_hub_chat_input_view, c.key, c.state, &handled));
            EXPECT_EQ(handled, c.sends);
            EXPECT_EQ(RowsWithText(text), c.sends ? 1 : 0);
            EXPECT_EQ(InputText(), c.sends ? "" : text);
        }
        // What Shift+Enter put in is sent as one blank.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "line one\nline two"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        EXPECT_EQ(RowsWithText("line one line two"), 1);
    });
}

// The dialog a send gave: titled "Room", with its text and kind.
void ExpectRoomDialog(const DialogRecorder& dialogs, size_t count, const char* text, int kind) {
    ASSERT_EQ(dialogs.Count(), count);
    EXPECT_EQ(dialogs.Last().title, "Room");
    EXPECT_EQ(dialogs.Last().text, text);
    EXPECT_EQ(dialogs.Last().kind, kind);
}

TEST_F(ChatPanelTest, DialogsForNoChatNothingToSendAndAFailedSend) {
    OnHub([&] {
        DialogRecorder dialogs;
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "hello"));
        ASSERT_TRUE(ClickButton(g_hub_chat_send_btn));
        ExpectRoomDialog(dialogs, 1, "Select a room first.", 1);
        EXPECT_EQ(InputText(), "hello");

        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const size_t shown = Rows().size();
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "  \n\t  "));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ExpectRoomDialog(dialogs, 2, "Write a message to send.", 1);
        EXPECT_EQ(InputText(), "  \n\t  ");
        EXPECT_EQ(Rows().size(), shown);

        LocalService_Stop(&service_);
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "lost"));
        ASSERT_TRUE(ClickButton(g_hub_chat_send_btn));
        ExpectRoomDialog(dialogs, 3, "No se pudo enviar mensaje por socket de chat", 3);
        EXPECT_EQ(InputText(), "lost");
        EXPECT_EQ(RowsWithText("lost"), 0);
    });
}

/* --- History --- */

TEST_F(ChatPanelTest, ScrollingToEightPixelsFromTheTopLoadsTheOlderPageNineDoesNot) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    // Long texts make the service cut its pages by size, so a few messages fill two pages.
    const int kMessages = 24;
    auto label_of = [](int i) { return "m" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 0; i < kMessages; ++i)
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, label_of(i) + " " + std::string(2900, 'w')));
    // A row keeps the first 511 bytes of a text: the label is enough.
    auto labels = [] {
        std::vector<std::string> shown;
        for (const ShownRow& row : Rows()) shown.push_back(row.text.substr(0, 3));
        return shown;
    };
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const size_t first = Rows().size();
        ASSERT_GT(first, 3u);
        ASSERT_LT(first, static_cast<size_t>(kMessages));
        EXPECT_EQ(labels().back(), label_of(kMessages - 1));
        GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll));
        ASSERT_TRUE(PumpUntil([&] { return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) + 500; }, 3000));
        // The first page does not move the list.
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 0.0);

        gtk_adjustment_set_value(scroll, 300.0);
        gtk_adjustment_set_value(scroll, 9.0);
        EXPECT_FALSE(g_hub_chat_loading_history);
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));

        gtk_adjustment_set_value(scroll, 8.0);
        EXPECT_TRUE(g_hub_chat_loading_history);
        EXPECT_TRUE(gtk_widget_get_visible(g_hub_chat_loading_label));
        EXPECT_EQ(LabelText(g_hub_chat_loading_label), "Recovering previous messages...");
        gtk_adjustment_set_value(scroll, 2.0);  // while the page is on its way: no second request
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        std::vector<std::string> all = labels();
        ASSERT_EQ(all.size(), static_cast<size_t>(kMessages));
        for (int i = 0; i < kMessages; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], label_of(i));
        ExpectLook(ListRows(g_hub_chat_list)[0], kHistoryLook);
        PumpFor(100);
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 2.0);  // the older rows do not move the list

        // The oldest page said there is nothing older: the top asks for no more.
        EXPECT_EQ(ReadLines("chat_history_recovery.log").size(), 6u);  // two pages of three lines
        gtk_adjustment_set_value(scroll, 400.0);
        gtk_adjustment_set_value(scroll, 0.0);
        EXPECT_FALSE(g_hub_chat_loading_history);
        PumpFor(300);
        EXPECT_EQ(ReadLines("chat_history_recovery.log").size(), 6u);
    });
}

// The end of the chat list's last row is laid out inside the visible part of the list.
bool LastRowIsInView() {
    std::vector<GtkWidget*> rows = ListRows(g_hub_chat_list);
    graphene_rect_t bounds;
    if (rows.empty() || !gtk_widget_compute_bounds(rows.back(), g_hub_chat_scroll, &bounds)) return false;
    const float bottom = bounds.origin.y + bounds.size.height;
    return bottom > 0 && bottom <= gtk_widget_get_height(g_hub_chat_scroll) + 1;
}

TEST_F(ChatPanelTest, LiveRowsFollowTheEndOnlyWhileItIsShownOwnMessagesAlways) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "early " + std::string(400, 'e')));
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll));
        auto end = [&] { return gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll); };
        ASSERT_TRUE(PumpUntil([&] { return end() > 200; }, 3000));
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 0.0);
        // The user scrolls to the end once the rows have their final heights.
        for (double last = -1; last != end(); PumpFor(100)) last = end();
        gtk_adjustment_set_value(scroll, end());
        const double old_end = end();
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "followed"));
        ASSERT_TRUE(PumpUntil([&] { return end() > old_end && gtk_adjustment_get_value(scroll) == end(); }, 3000));
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));

        gtk_adjustment_set_value(scroll, 100.0);
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "not followed"));
        ASSERT_TRUE(PumpUntil([] { return RowsWithText("not followed") == 1; }, 3000));
        PumpFor(200);
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 100.0);
        EXPECT_FALSE(LastRowIsInView());

        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "my own"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ASSERT_TRUE(PumpUntil([&] { return gtk_adjustment_get_value(scroll) == end(); }, 3000));
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
        // ...and from there on the list follows what others write.
        const double own_end = end();
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "answer " + std::string(300, 'a')));
        ASSERT_TRUE(PumpUntil([&] { return end() > own_end && gtk_adjustment_get_value(scroll) == end(); }, 3000))
            << gtk_adjustment_get_value(scroll) << " of " << end();
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
    });
}

TEST_F(ChatPanelTest, SwitchingSpacesLoadsEachNewestPageAndTheSameSpaceIsNotReloaded) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "in shared"));
    WsClient bob_other;
    ASSERT_TRUE(BobJoins(bob_other, other_));
    ASSERT_NO_FATAL_FAILURE(Says(bob_other, bob_, other_, "in other"));
    OnHub([&] {
        auto pages = [] { return ReadLines("chat_history_recovery.log").size() / 3; };
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].text, "in shared");
        EXPECT_EQ(pages(), 1u);

        // The same space again (GTK selects a row once: a room of it first): nothing is reloaded.
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        PumpFor(300);
        EXPECT_EQ(pages(), 1u);
        EXPECT_EQ(Rows().size(), 1u);

        for (const auto& [space, title, text] : {std::tuple{other_, "Other", "in other"},
                                                 std::tuple{shared_, "Shared", "in shared"}}) {
            ASSERT_NO_FATAL_FAILURE(ClickSpace(space));
            EXPECT_EQ(LabelText(g_hub_chat_title_label), title);
            ASSERT_EQ(Rows().size(), 1u) << title;
            EXPECT_EQ(Rows()[0].text, text);
            EXPECT_STREQ(g_hub_chat_scope_id, space.c_str());
        }
        EXPECT_EQ(pages(), 3u);

        // A message of the space left behind does not land in the chat shown.
        ASSERT_NO_FATAL_FAILURE(Says(bob_other, bob_, other_, "elsewhere"));
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "here"));
        ASSERT_TRUE(PumpUntil([] { return RowsWithText("here") == 1; }, 3000));
        EXPECT_EQ(RowsWithText("elsewhere"), 0);
    });
}

TEST_F(ChatPanelTest, AfterTheServiceComesBackTheSameSpaceAgainShowsWhatWasSaidMeanwhile) {
    OnHub([&] {
        auto pages = [] { return ReadLines("chat_history_recovery.log").size() / 3; };
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_EQ(pages(), 1u);
        LocalService_Stop(&service_);
        ASSERT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 3000));
        ASSERT_TRUE(LocalService_Restart(&service_));
        WsClient bob;
        ASSERT_TRUE(BobJoins(bob, shared_));
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "while you were away"));

        // The same space clicked again (GTK selects a row once: a room of it first).
        // A late answer (a picture) redraws the list and selects the space's row
        // again: the room is clicked once the window has no answer still to come.
        ASSERT_TRUE(WaitForAnswers());
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_TRUE(PumpUntil([] { return RowsWithText("while you were away") == 1; }, 3000));
        EXPECT_EQ(pages(), 2u);

        // On the same connection a click again reloads nothing.
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        PumpFor(300);
        EXPECT_EQ(pages(), 2u);
        EXPECT_EQ(RowsWithText("while you were away"), 1);
    });
}

TEST_F(ChatPanelTest, NoSpaceOrAChatThatCannotBeOpened) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        show_hub_space_info_view_for_index(g_hub_server_count);
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Select a space or room");
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");
        EXPECT_STREQ(g_hub_chat_scope_id, "");

        LocalService_Stop(&service_);
        chat_ws_stop();
        show_hub_space_info_view_for_index(IndexOf(other_));
        WaitForAnswers();  // the connection's waits run on the main loop
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Other");
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No se pudo cargar el chat del espacio");
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        EXPECT_FALSE(g_hub_chat_loading_history);
        EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_hub_center_stack)), "hub-room-chat");
    });
}

/* --- The room list and the texts --- */

TEST_F(ChatPanelTest, RoomEventsOfTheSelectedSpaceReloadItsRooms) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        HubServer& space = g_hub_servers[IndexOf(shared_)];
        // The subscription's snapshot loads the rooms.
        ASSERT_TRUE(PumpUntil([&] { return space.rooms_cached; }, 3000));
        HttpAnswer created = Http(service_, "POST", "/api/spaces/" + shared_ + "/rooms",
                                  "{\"sessionToken\":\"" + alice_.token + "\",\"name\":\"Gaming\"}");
        ASSERT_EQ(created.status, 201) << created.body;
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (GtkWidget* row : ListRows(g_servers_list)) {
                    for (const std::string& label : LabelTexts(row)) {
                        if (label == "Gaming") return true;
                    }
                }
                return false;
            },
            3000));
    });
}

TEST_F(ChatPanelTest, TextsFollowTheLanguageAndANewSpaceListClosesTheChat) {
    OnHub([&] {
        g_language = 0;
        apply_language_to_ui();
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Selecciona un espacio o una sala");
        EXPECT_EQ(Rows()[0].text, "Aún no hay mensajes.");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_hub_chat_send_btn)), "Enviar");

        ASSERT_NO_FATAL_FAILURE(ClickSpace(other_));  // an empty chat
        EXPECT_EQ(Rows()[0].text, "Aún no hay mensajes.");
        g_language = 1;
        apply_language_to_ui();
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Other");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");

        char error[256] = "";
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
        EXPECT_STREQ(g_hub_chat_scope_type, "");
        EXPECT_STREQ(g_hub_chat_scope_id, "");
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Select a space or room");
    });
}

}  // namespace
