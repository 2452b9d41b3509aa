// The room menu and popups in a real window against the local service: who
// gets a menu on which row, creating a room (refused names, success), the
// typed-name confirmation of a deletion, and a room of an earlier opened
// space addressed as its row shows it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "ui/flows/spaces_api.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "popup_test_support.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/views/room_popups.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/shell/gui_shell.h"

namespace {

using RoomPopupsTest = PopupTest;

// The names of a space's rooms as the service lists them.
std::vector<std::string> ServiceRooms(const LocalService& service, const std::string& space_id) {
    // Asks the service over HTTP instead of reading g_hub_servers, so a test can tell what was
    // really stored from what the client shows.
    const HttpAnswer answer = HttpGet(service, "/api/spaces/" + space_id + "/rooms", g_session_token);
    std::vector<std::string> names;
    // The answer is an array, read by path: i = 0 gives "0.name", i = 1 gives "1.name", so the
    // names keep the service's order.
    for (int i = 0; i < JsonLength(answer.body, ""); ++i) names.push_back(JsonAt(answer.body, std::to_string(i) + ".name"));
    return names;
}

// Looks a room up in the client's own copy of the space, with exact case. A missing room gives -1,
// which SpaceListRow takes as the row of the space itself, so a caller that expects a room has to
// check the index separately.
int RoomIndex(int space_index, const char* name) {
    const HubServer& space = g_hub_servers[space_index];
    for (int r = 0; r < space.room_count; ++r) {
        if (std::string(space.rooms[r].name) == name) return r;
    }
    return -1;
}

// Right-clicks a row and picks the menu's one entry; the popup it opens.
GtkWidget* ChooseFromMenu(GtkWidget* row, const char* entry) {
    RightClick(row);
    // Without a menu ContextMenuEntry gives "", so a missing menu and a different entry both end
    // in null, which the callers assert against.
    if (ContextMenuEntry() != entry) return nullptr;
    GtkWidget* button = FindWidget(g_hub_context_popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ClickButton(button);
    EXPECT_EQ(g_hub_context_popover, nullptr) << "the menu closes first";
    return ShownPopup();
}

// Collects one row of each sort and checks the menu that a right click opens on it, then renames a
// room in the client's copy to show that the general room is recognised by its name in any case.
TEST_F(RoomPopupsTest, OnlyTheAdministratorGetsAMenuAndNoneOnTheGeneralRoom) {
    OnHub([] {
        DialogRecorder dialogs;
        const int lounge = SpaceIndex("Velto Lounge");
        const int study = SpaceIndex("Study Group");
        // Both spaces are opened so that both have rooms loaded and drawn; the cases below need
        // the room rows of each. Velto Lounge comes last and stays the open one.
        OpenSpace(study);
        OpenSpace(lounge);
        // People present in the second room give it person rows once the list is rebuilt on the
        // next line.
        SetPresence(g_hub_servers[lounge].rooms[1].room_id, {"*maria", "alex"});
        refresh_hub_server_list();

        // The rows are looked up after the refresh, so the pointers belong to the list as it is
        // now drawn.
        const struct {
            GtkWidget* row;
            const char* menu;
        } cases[] = {
            {SpaceListRow(study), ""},      // a member: no menu, no message
            {SpaceListRow(study, 1), ""},
            {SpaceListRow(lounge), "Create room"},
            {SpaceListRow(lounge, 0), ""},  // General
            {SpaceListRow(lounge, 1), "Delete room"},
        };
        for (const auto& c : cases) {
            ASSERT_NE(c.row, nullptr);
            // Closes the menu of the case before. Otherwise the "Create room" menu of the space
            // row could still be open when the General row is expected to give none.
            dismiss_hub_context_popover();
            RightClick(c.row);
            EXPECT_EQ(ContextMenuEntry(), c.menu) << LabelTexts(c.row)[0];
        }
        // A person row under a room offers a room for that room's space.
        GtkWidget* person = nullptr;
        // A person row is told apart by its labels: exactly two, the second being the name.
        for (GtkWidget* row : ListRows(g_servers_list)) {
            if (LabelTexts(row).size() == 2 && LabelTexts(row)[1] == "alex") person = row;
        }
        ASSERT_NE(person, nullptr);
        RightClick(person);
        EXPECT_EQ(ContextMenuEntry(), "Create room");
        ASSERT_NE(g_hub_context_popover, nullptr);
        // The popover hangs on the list, not on the clicked row.
        EXPECT_EQ(gtk_widget_get_parent(g_hub_context_popover), g_servers_list);
        EXPECT_TRUE(gtk_popover_get_autohide(GTK_POPOVER(g_hub_context_popover)));
        // Rows without a menu are silent: none of the right clicks above brought up a message.
        EXPECT_EQ(dialogs.Count(), 0u);

        // A room named general in any case is the general room too.
        g_hub_servers[lounge].rooms[2].name[0] = 'g';
        // Only the client's copy is renamed; the service still has the room under its old name.
        // The menu must therefore go by the cached name.
        Text_Copy(g_hub_servers[lounge].rooms[2].name, sizeof(g_hub_servers[lounge].rooms[2].name), "gENERAL");
        refresh_hub_server_list();
        EXPECT_EQ(g_hub_context_popover, nullptr) << "a rebuild closes the menu";
        PumpFor(200);  // the list takes the focus back from the closed menu and selects the open space again
        // The row is looked up again, because the refresh has rebuilt the list since the cases
        // were collected.
        RightClick(SpaceListRow(lounge, 2));
        EXPECT_EQ(ContextMenuEntry(), "");
        SetPresence("", {});
    });
}

// Goes from names the client refuses, to one the service refuses, to one that is accepted, all in
// the same popup.
TEST_F(RoomPopupsTest, CreatingARoomChecksItsNameAndShowsTheReloadedRooms) {
    OnHub([this] {
        DialogRecorder dialogs;
        const int lounge = SpaceIndex("Velto Lounge");
        const int study = SpaceIndex("Study Group");
        OpenSpace(lounge);
        // With Study Group open, the popup for Velto Lounge has to use the space of the clicked
        // row and not the open one.
        OpenSpace(study);  // the working list is another space's now
        GtkWidget* popup = ChooseFromMenu(SpaceListRow(lounge), "Create room");
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(WindowTitle(popup), "Create new room");
        GtkWidget* entry = Entries(popup)[0];
        GtkWidget* create = ButtonLabelled(popup, "Create room");
        // The client refuses these itself, as warnings. " ? " holds no valid character and gets
        // the same message as an empty name, while "x" has one valid character and falls short of
        // the two required.
        ExpectRefusals(dialogs, popup, entry, create, "Room",
                       {{"", "Enter a room name.", 1},
                        {" ? ", "Enter a room name.", 1},
                        {"x", "The name must contain at least 2 valid characters.", 1}});
        // The service refuses a second room of that name: its text, the popup stays.
        dialogs.Clear();
        // Differs from the existing "Gaming" by case alone. It passes the client's checks, so the
        // refusal comes from the service and is shown as an error (3) and not as a warning (1).
        TypeText(entry, "gaming");
        ClickButton(ButtonLabelled(popup, "Create room"));
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().kind, 3);
        EXPECT_EQ(hub_popup_open(), popup);
        EXPECT_EQ(EntryText(entry), "gaming");

        dialogs.Clear();
        // Outer blanks are dropped and the inner run of three becomes one, so the room is looked
        // for as "Game Night" below.
        TypeText(entry, " Game   Night ");
        ClickButton(ButtonLabelled(popup, "Create room"));
        EXPECT_TRUE(PopupGone());
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Room created successfully.");
        EXPECT_EQ(dialogs.Last().kind, 0);
        // Study Group was the open space before; creating the room moves the selection to the
        // space that got it, with its rooms unfolded.
        EXPECT_EQ(g_selected_server_index, lounge);
        EXPECT_STREQ(g_selected_space_id, g_hub_servers[lounge].space_id);
        EXPECT_TRUE(g_hub_servers[lounge].rooms_expanded);
        // Checked before the row below, since an index of -1 would find the space's own row there.
        EXPECT_GE(RoomIndex(lounge, "Game Night"), 0);
        EXPECT_NE(SpaceListRow(lounge, RoomIndex(lounge, "Game Night")), nullptr) << "drawn under its space";
        // The service appends the new room, and the refused "gaming" has left nothing behind.
        EXPECT_EQ(ServiceRooms(m_service, g_hub_servers[lounge].space_id),
                  (std::vector<std::string>{"General", "Gaming", "Music", "Game Night"}));
    });
}

// The confirmation compares case but not surrounding blanks: "gaming" is refused for the room
// "Gaming", "   Gaming  " is accepted.
TEST_F(RoomPopupsTest, DeletionNeedsTheNameWithItsCaseAndIgnoresBlanks) {
    OnHub([this] {
        DialogRecorder dialogs;
        const int lounge = SpaceIndex("Velto Lounge");
        OpenSpace(lounge);
        GtkWidget* popup = ChooseFromMenu(SpaceListRow(lounge, RoomIndex(lounge, "Gaming")), "Delete room");
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(WindowTitle(popup), "Delete room");
        const std::vector<std::string> texts = LabelTexts(popup);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Gaming"), texts.end()) << "the room's name is shown";
        GtkWidget* entry = Entries(popup)[0];
        // "Music" is a real room of the same space, so a name that merely exists does not confirm
        // either.
        ExpectRefusals(dialogs, popup, entry, ButtonLabelled(popup, "Delete room"), "Room",
                       {{"", "Type the room name to confirm.", 1},
                        {"gaming", "The typed room name does not match.", 1},
                        {"GAMING", "The typed room name does not match.", 1},
                        {"Music", "The typed room name does not match.", 1}});
        // Copied into a string, so the queries before and after the deletion ask for the same
        // space whatever happens to the list entry.
        const std::string space_id = g_hub_servers[lounge].space_id;
        // All three rooms are still there after the four refusals.
        EXPECT_EQ(ServiceRooms(m_service, space_id).size(), 3u);

        dialogs.Clear();
        TypeText(entry, "   Gaming  ");
        ClickButton(ButtonLabelled(popup, "Delete room"));
        EXPECT_TRUE(PopupGone());
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "Room deleted successfully.");
        EXPECT_EQ(dialogs.Last().kind, 0);
        // The service and the client's copy are checked separately: both must go from three rooms
        // to two.
        EXPECT_EQ(ServiceRooms(m_service, space_id), (std::vector<std::string>{"General", "Music"}));
        EXPECT_EQ(RoomIndex(lounge, "Gaming"), -1);
        EXPECT_EQ(g_hub_servers[lounge].room_count, 2);
        EXPECT_EQ(g_selected_server_index, lounge);
    });
}

// Opens one space and then another, and deletes a room of the first. The popup must address the
// room through the clicked row's space, not through the working list, which holds the rooms of the
// space opened last.
TEST_F(RoomPopupsTest, TheRoomOfAnEarlierOpenedSpaceIsTheOneDeleted) {
    // The second space and its room are made before OnHub signs in, so they are part of the list
    // the client loads.
    const TestUser demo = Demo();
    const std::string second = CreateSpace(m_service, demo, "Second");
    ASSERT_EQ(Http(m_service, "POST", "/api/spaces/" + second + "/rooms",
                   "{\"sessionToken\":\"" + demo.token + "\",\"name\":\"Alpha\"}")
                  .status,
              201);
    OnHub([this, second] {
        DialogRecorder dialogs;
        const int lounge = SpaceIndex("Velto Lounge");
        const int other = SpaceIndex("Second");
        OpenSpace(lounge);
        OpenSpace(other);  // the working list holds Second's rooms: General, Alpha
        ASSERT_EQ(g_hub_room_count, 2);

        const int music = RoomIndex(lounge, "Music");
        // Index 2 is valid in Velto Lounge (0 to 2) but not in the working list (0 to 1), so a
        // lookup in the wrong list cannot find Music by luck.
        ASSERT_EQ(music, 2);  // beyond the working list's two rooms
        GtkWidget* popup = ChooseFromMenu(SpaceListRow(lounge, music), "Delete room");
        ASSERT_NE(popup, nullptr);
        const std::vector<std::string> texts = LabelTexts(popup);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Music"), texts.end());
        TypeText(Entries(popup)[0], "Music");
        ClickButton(ButtonLabelled(popup, "Delete room"));
        EXPECT_TRUE(PopupGone());
        EXPECT_EQ(dialogs.Last().text, "Room deleted successfully.");
        // Both spaces are checked: one lost Music and nothing else, the other kept its rooms.
        EXPECT_EQ(ServiceRooms(m_service, g_hub_servers[lounge].space_id),
                  (std::vector<std::string>{"General", "Gaming"}));
        EXPECT_EQ(ServiceRooms(m_service, second), (std::vector<std::string>{"General", "Alpha"}));
        EXPECT_EQ(g_selected_server_index, lounge) << "the right-clicked room's space is the selected one";
    });
}

// The popup remembers which room it was opened for, and the list is changed before the button is
// pressed. The handler must notice that the place no longer holds that room and stop without a
// dialog or a request that deletes.
TEST_F(RoomPopupsTest, AListChangedUnderAnOpenPopupEndsTheHandlerSilently) {
    OnHub([this] {
        DialogRecorder dialogs;
        const int lounge = SpaceIndex("Velto Lounge");
        OpenSpace(lounge);
        GtkWidget* popup = ChooseFromMenu(SpaceListRow(lounge, RoomIndex(lounge, "Music")), "Delete room");
        ASSERT_NE(popup, nullptr);
        TypeText(Entries(popup)[0], "Music");
        // Another window renamed the list under the popup: Music is no longer at its place.
        std::swap(g_hub_servers[lounge].rooms[1], g_hub_servers[lounge].rooms[2]);
        // Music was at index 2, where Gaming is after the swap. The typed name still matches the
        // popup's room, so a handler that trusted the index alone would delete Gaming.
        ClickButton(ButtonLabelled(popup, "Delete room"));
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_EQ(hub_popup_open(), popup);
        EXPECT_EQ(ServiceRooms(m_service, g_hub_servers[lounge].space_id).size(), 3u) << "nothing deleted";

        char error[256];
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error)));  // a new list: the space's index may be another's
        ClickButton(ButtonLabelled(popup, "Delete room"));
        EXPECT_EQ(dialogs.Count(), 0u);
        // The handler's silent end leaves the popup usable: Cancel still closes it.
        ClickButton(ButtonLabelled(popup, "Cancel"));
        EXPECT_TRUE(PopupGone());
    });
}

}  // namespace
