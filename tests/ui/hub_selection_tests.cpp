// Clicks on the hub's list in a real window against the local service: the
// first space click, a switch, a cached space clicked again, a failed room
// load, room clicks, a double click on a room of another space, double
// clicks on space and person rows, and rows older than the model.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_recorder.h"
#include "gtk_test_support.h"
#include "live_hub_support.h"
#include "ui/kit/loading_popup.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/views/hub_selection.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/voice_join_state.h"
#include "voice/network.h"

namespace {

// Drives the hub's list by selecting and activating its rows, then checks the hub's globals, the
// drawn rows, the hub log and the service's log. Each test body is a lambda run by OnLiveHub, so a
// failed ASSERT leaves only that lambda. Space indexes follow the drawn order: Velto Lounge 0,
// Study Group 1, Book Club 2. Several tests put a marker row in the chat and look for it
// afterwards, which tells a switch of spaces from a click that keeps the chat. A space click
// rebuilds the list with new widgets, so rows are looked up again by text after it.
class HubSelectionTest : public LiveHubTest {};

std::string ChatTitle() { return gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)); }

// Gives the rows' names from top to bottom. Where a row starts with a bullet label, the name is
// its second label: {"•", "General"} gives "General", while {"Study Group"} gives "Study Group".
// The size check keeps a row whose single label is a bullet from being read past its end.
std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (GtkWidget* row : ListRows(g_servers_list)) {
        const std::vector<std::string> texts = LabelTexts(row);
        names.push_back(texts.size() > 1 && (texts[0] == "•" || texts[0] == "●") ? texts[1] : texts[0]);
    }
    return names;
}

// A chat row that only the switch can have removed.
void MarkChat() { append_hub_chat_message_row("marker", "left over from the previous space"); }
// Compares whole label texts, so the literal must stay identical to the one MarkChat appends;
// otherwise the checks that the marker is gone would pass without proving anything.
bool ChatShowsMarker() {
    for (GtkWidget* row : ListRows(g_hub_chat_list)) {
        for (const std::string& text : LabelTexts(row)) {
            if (text == "left over from the previous space") return true;
        }
    }
    return false;
}

TEST_F(HubSelectionTest, TheFirstSpaceClickLoadsItsRoomsAndMembersUnderThePopupWithoutClearingTheChat) {
    OnLiveHub([&] {
        PopupRecorder popups;
        MarkChat();
        // Right after the click, before any answer: the chat shows what it
        // showed (until the space's page replaces it), under the popup.
        gtk_list_box_select_row(GTK_LIST_BOX(g_servers_list), GTK_LIST_BOX_ROW(RowWithText("Velto Lounge")));
        EXPECT_TRUE(ChatShowsMarker()) << "the first click is no switch";
        EXPECT_NE(g_loading_popup, nullptr) << "the popup covers the wait";
        ASSERT_TRUE(WaitForAnswers());
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Loading space data..."});
        EXPECT_EQ(g_loading_popup, nullptr) << "the popup is gone again";

        EXPECT_EQ(g_selected_server_index, 0);
        EXPECT_EQ(std::string(g_selected_space_id), SpaceId("Velto Lounge"));
        EXPECT_EQ(RowNames(),
                  (std::vector<std::string>{"Velto Lounge", "General", "Gaming", "Music", "Study Group", "Book Club"}));
        EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list))), RowWithText("Velto Lounge"));
        EXPECT_EQ(g_hub_room_count, 3);
        EXPECT_TRUE(g_hub_servers[0].rooms_cached && g_hub_servers[0].rooms_expanded);

        // The members came with the click, through the cache from now on.
        EXPECT_EQ(std::string(g_hub_space_users_space_id), SpaceId("Velto Lounge"));
        EXPECT_EQ(g_hub_space_user_count, 3);
        EXPECT_EQ(ListRows(g_hub_space_users_list).size(), 3u);
        EXPECT_EQ(ServiceLogCount("http GET /api/spaces/" + SpaceId("Velto Lounge") + "/members 200"), 1);

        const std::string log = HubLog();
        EXPECT_EQ(Count(log, "[HUB][CLICK] row-selected space=0 room=-1"), 1);
        EXPECT_EQ(Count(log, "[HUB][SPACE][CLICK] spaceId=" + SpaceId("Velto Lounge") + " spaceName=Velto Lounge index=0"), 1);
        EXPECT_EQ(Count(log, "[HUB][SPACE][CLICK] chat-join=ok spaceId=" + SpaceId("Velto Lounge")), 1);
        EXPECT_EQ(Count(log, "chat-cleared"), 0);
    });
}

TEST_F(HubSelectionTest, ASwitchClearsTheChatRetitlesItAndLogsBothIds) {
    OnLiveHub([&] {
        // The first click comes before the marker and the recorder are set up, so what they show
        // below is due to the switch alone.
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        const std::string lounge = SpaceId("Velto Lounge"), study = SpaceId("Study Group");
        MarkChat();
        PopupRecorder popups;
        ASSERT_TRUE(SelectRow(RowWithText("Study Group")));
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Switching space..."});
        EXPECT_FALSE(ChatShowsMarker());
        EXPECT_EQ(ChatTitle(), "Study Group");
        EXPECT_STREQ(g_hub_chat_scope_type, "space");
        EXPECT_EQ(std::string(g_hub_chat_scope_id), study);
        EXPECT_EQ(Count(HubLog(), "[HUB][SPACE][CLICK] chat-cleared switch from=" + lounge + " to=" + study), 1);
        EXPECT_EQ(Count(HubLog(), "chat-join=ok spaceId=" + study), 1);

        // Both opened spaces keep their rooms drawn; only the selected one is highlighted.
        EXPECT_EQ(RowNames(), (std::vector<std::string>{"Velto Lounge", "General", "Gaming", "Music", "Study Group",
                                                        "General", "Quiet Room", "Book Club"}));
        EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list))), RowWithText("Study Group"));
        EXPECT_EQ(std::string(g_hub_space_users_space_id), study);
        // The lounge had three members, so two here shows that the member list was replaced and
        // not added to.
        EXPECT_EQ(g_hub_space_user_count, 2);
    });
}

TEST_F(HubSelectionTest, TheOpenSpaceClickedAgainShowsNoPopupButJoinsItsChatAgainAndRedraws) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        // Taken as a baseline after the first load, so that the later check asks for no further
        // request whatever the first click needed.
        const int room_loads = ServiceLogCount("http GET /api/spaces/" + SpaceId("Velto Lounge") + "/rooms 200");
        MarkChat();
        // Kept only to compare addresses later; the widget is not used through this pointer once
        // the list has been rebuilt.
        GtkWidget* old_row = RowWithText("Velto Lounge");
        PopupRecorder popups;
        // A click on a room row first, so that the space row can be clicked (selected) again.
        ASSERT_TRUE(SelectRow(RoomRow("Velto Lounge", "Gaming")));
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        EXPECT_TRUE(popups.Texts().empty());
        EXPECT_TRUE(ChatShowsMarker()) << "the same space: no switch";
        EXPECT_NE(RowWithText("Velto Lounge"), old_row) << "the list was rebuilt";
        // One join comes from the first click and one from the repeated click; the room click
        // between them adds none.
        EXPECT_EQ(Count(HubLog(), "chat-join=ok spaceId=" + SpaceId("Velto Lounge")), 2);
        EXPECT_EQ(ServiceLogCount("http GET /api/spaces/" + SpaceId("Velto Lounge") + "/rooms 200"), room_loads)
            << "the cached rooms were restored, not loaded";
        EXPECT_EQ(ServiceLogCount("/members 200"), 1) << "the members came from the cache";
    });
}

TEST_F(HubSelectionTest, ARoomClickSelectsTheRoomWithoutSwitchingOrRedrawing) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        MarkChat();
        GtkWidget* gaming = RoomRow("Velto Lounge", "Gaming");
        ASSERT_TRUE(SelectRow(gaming));
        // Room indexes count from 0 within their space in drawn order: General 0, Gaming 1, Music
        // 2.
        EXPECT_EQ(g_selected_room_index, 1);
        EXPECT_EQ(RoomRow("Velto Lounge", "Gaming"), gaming) << "no rebuild";
        EXPECT_TRUE(ChatShowsMarker());
        EXPECT_EQ(Count(HubLog(), "[HUB][CLICK] room-selected space=0 room=1"), 1);
        EXPECT_FALSE(Network_IsConnected()) << "a single click joins no voice";
    });
}

TEST_F(HubSelectionTest, AFailedRoomLoadShowsTheRoomMessageAndLeavesTheListConsistent) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        DialogRecorder dialogs;
        PopupRecorder popups;
        // The invitation is not accepted: the service refuses its rooms.
        ASSERT_TRUE(SelectRow(RowWithText("Book Club")));
        EXPECT_EQ(popups.Texts(), std::vector<std::string>{"Switching space..."});
        EXPECT_EQ(g_loading_popup, nullptr);
        // This has to be an ASSERT, since the lines below read Last(), which needs a recorded
        // dialog.
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().title, "Room");
        EXPECT_FALSE(dialogs.Last().text.empty());
        EXPECT_EQ(dialogs.Last().kind, 1);
        // The lounge's three rooms must not stay counted for a space whose own rooms failed to
        // load.
        EXPECT_EQ(g_hub_room_count, 0);
        EXPECT_FALSE(g_hub_servers[2].rooms_cached);
        // The lounge keeps its rooms because it was opened before; Study Group was not clicked in
        // this test, and Book Club got none.
        EXPECT_EQ(RowNames(),
                  (std::vector<std::string>{"Velto Lounge", "General", "Gaming", "Music", "Study Group", "Book Club"}));
        EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list))), RowWithText("Book Club"));
        EXPECT_EQ(ChatTitle(), "Book Club") << "the switch came before the load";
    });
}

TEST_F(HubSelectionTest, ADoubleClickOnARoomOfAnotherSpaceSelectsItAndJoinsTheVoiceButKeepsTheChat) {
    OnLiveHub([&] {
        // Study Group is opened first so that its rooms are drawn, then the lounge becomes the
        // open space. That leaves Quiet Room clickable while another space's chat is showing.
        ASSERT_TRUE(SelectRow(RowWithText("Study Group")));
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        // The switch loads the lounge's newest page; the marker goes after it.
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
        MarkChat();
        const std::string lounge = SpaceId("Velto Lounge");
        // GTK's double click: the first click selects, the second activates.
        GtkWidget* quiet = RoomRow("Study Group", "Quiet Room");
        // The same widget is selected and then activated, so the selection must leave the row in
        // place; a rebuild between the two steps would make the pointer stale.
        ASSERT_TRUE(SelectRow(quiet));
        ASSERT_TRUE(ActivateRow(quiet));
        // The selection moves to Study Group (1) although the chat checked below still belongs to
        // the lounge (0): the two are tracked apart.
        EXPECT_EQ(g_selected_server_index, 1);
        EXPECT_EQ(std::string(g_selected_space_id), SpaceId("Study Group"));
        EXPECT_TRUE(g_is_connected);
        EXPECT_EQ(std::string(g_hub_presence_room_id), RoomId("Study Group", "Quiet Room"));
        // The service logs the join in its own time, so the test keeps the main loop running until
        // the line appears.
        EXPECT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room " + RoomId("Study Group", "Quiet Room")) == 1; },
                              3000));
        EXPECT_EQ(std::string(g_hub_chat_scope_id), lounge) << "the hub chat stays the open space's";
        EXPECT_EQ(ChatTitle(), "Velto Lounge");
        EXPECT_TRUE(ChatShowsMarker());
        EXPECT_EQ(PresenceRows(), std::vector<std::string>{"demo"});
        const std::string log = HubLog();
        EXPECT_EQ(Count(log, "[HUB][DBLCLICK] logical space=1 room=1 -> voice start"), 1);
        EXPECT_EQ(Count(log, "[HUB][DBLCLICK] voice result=ok space=1 room=1"), 1);
    });
}

TEST_F(HubSelectionTest, DoubleClicksOnSpaceAndPersonRowsDoNothing) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(ActivateRow(RowWithText("Velto Lounge")));
        EXPECT_FALSE(Network_IsConnected());
        EXPECT_FALSE(g_is_connected);

        // Activated without selecting it first: the activation alone is enough to join the voice
        // room. The join also brings the person row needed below.
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "General")));
        ASSERT_TRUE(g_is_connected);
        GtkWidget* person = RowWithText("demo");
        ASSERT_NE(person, nullptr);
        // Counted after the room's join, so that any further connection must come from the
        // activations that follow.
        const int sessions = ServiceLogCount(" connected from ");
        ASSERT_TRUE(ActivateRow(person));
        // As if GTK delivered it all the same: the handler itself ignores person rows.
        g_signal_emit_by_name(g_servers_list, "row-activated", person);
        g_signal_emit_by_name(g_servers_list, "row-activated", RowWithText("Study Group"));
        // There is no event to wait for when nothing should happen, so a wrongly started
        // connection gets 200 ms to reach the service's log.
        PumpFor(200);
        EXPECT_EQ(ServiceLogCount(" connected from "), sessions);
        EXPECT_EQ(Count(HubLog(), "[HUB][DBLCLICK] logical"), 1) << "only the room's double click";
        EXPECT_EQ(std::string(g_hub_presence_room_id), RoomId("Velto Lounge", "General"));
    });
}

TEST_F(HubSelectionTest, RowsOlderThanTheModelAreIgnoredOrSelectNoSpace) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        GtkWidget* gaming = RoomRow("Velto Lounge", "Gaming");
        GtkWidget* book_club = RowWithText("Book Club");
        // The row-selected handler redraws the list and drops these rows; the extra references
        // keep both pointers valid until the unref calls at the end.
        g_object_ref(gaming);
        g_object_ref(book_club);
        // The model shrinks under rows that are still on screen.
        g_hub_server_count = 1;
        // Emitting the signal runs the handler without changing GTK's own selection. Book Club's
        // row still carries index 2, while the only valid index is now 0.
        g_signal_emit_by_name(g_servers_list, "row-activated", book_club);
        EXPECT_FALSE(Network_IsConnected());
        EXPECT_EQ(g_selected_server_index, 0) << "an activation of a row out of range is ignored";

        g_hub_room_count = 1;
        // One bad index per call: room 1 with a single room left, space 3 with a single space
        // left, and a negative space.
        run_room_text_and_voice_join(0, 1);
        run_room_text_and_voice_join(3, 0);
        run_room_text_and_voice_join(-1, 0);
        EXPECT_FALSE(Network_IsConnected());

        // Unlike the activation, selecting the outdated row does change state: the selection
        // becomes -1, and the rooms and members are emptied.
        g_signal_emit_by_name(g_servers_list, "row-selected", book_club);
        EXPECT_EQ(g_selected_server_index, -1);
        EXPECT_EQ(g_hub_room_count, 0);
        EXPECT_EQ(g_hub_space_user_count, 0);
        // The two spaces beyond the shrunken count disappear in the redraw. The lounge still shows
        // three rooms although g_hub_room_count is 0, so the drawn rooms do not follow that count.
        EXPECT_EQ(RowNames(), (std::vector<std::string>{"Velto Lounge", "General", "Gaming", "Music"}));
        EXPECT_EQ(gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list)), nullptr);

        // A cleared selection keeps the open space.
        g_selected_server_index = 0;
        g_signal_emit_by_name(g_servers_list, "row-selected", nullptr);
        EXPECT_EQ(g_selected_server_index, 0);
        EXPECT_EQ(Count(HubLog(), "[HUB][CLICK] row-selected NULL transient, preserving active space chat"), 1);
        g_object_unref(gaming);
        g_object_unref(book_club);
    });
}

}  // namespace
