// The hub's model without a display: the administrator, general-room and
// pending-invitation rules, the space actions, and the room caches.
#include <gtest/gtest.h>

#include <cstring>

#include "backend/auth_api.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/localization.h"

namespace {

// Builds spaces and rooms directly in the hub's global arrays and checks what the model derives
// from them: who administers a space, which room is general, which invitations are pending, when
// inviting is possible, and how rooms move between the working list and a space's cache. As the
// state is global, the fixture resets it before and after each test. A test fills g_hub_servers
// through Hold and g_hub_rooms through SetRooms, sets the selection if it needs one, and then asks
// the model. The last test instead registers a callback and records the changes it hears.
HubServer MakeSpace(const char* id, const char* known_by, const char* admin = "", const char* status = "",
                    const char* invitation = "", const char* code = "") {
    HubServer space{};
    Text_Copy(space.space_id, sizeof(space.space_id), id);
    Text_Copy(space.name, sizeof(space.name), id);
    Text_Copy(space.known_by, sizeof(space.known_by), known_by);
    Text_Copy(space.admin_user_id, sizeof(space.admin_user_id), admin);
    Text_Copy(space.invitation_status, sizeof(space.invitation_status), status);
    Text_Copy(space.invitation_id, sizeof(space.invitation_id), invitation);
    Text_Copy(space.invite_code, sizeof(space.invite_code), code);
    return space;
}

// Replaces the working room list. The count is raised before the id is formatted, so ids start at
// 1 while indexes start at 0: the room at index 1 gets "room-2".
void SetRooms(std::initializer_list<const char*> names) {
    g_hub_room_count = 0;
    for (const char* name : names) {
        HubRoom& room = g_hub_rooms[g_hub_room_count++];
        // Clears what an earlier list left in this slot, since only the id and the name are
        // written below.
        room = HubRoom{};
        Text_Format(room.room_id, sizeof(room.room_id), "room-%d", g_hub_room_count);
        Text_Copy(room.name, sizeof(room.name), name);
    }
}

class SpaceListStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hub_space_list();
        Text_Copy(g_user_id, sizeof(g_user_id), "usr-me");
    }
    void TearDown() override {
        reset_hub_space_list();
        // Tests set the signed-in id and the language directly, so both are put back for whichever
        // test runs next.
        g_user_id[0] = '\0';
        g_language = 0;
    }
    // Copies the spaces in from index 0, so a space's position in the braces is the index a test
    // passes to the model. The list must fit g_hub_servers.
    void Hold(std::initializer_list<HubServer> spaces) {
        g_hub_server_count = 0;
        for (const HubServer& space : spaces) g_hub_servers[g_hub_server_count++] = space;
    }
};

TEST_F(SpaceListStateTest, AdministratorIsTheOwnerOrTheSpaceAdminIdOfTheSignedInUser) {
    Hold({MakeSpace("a", "owner", "usr-other"), MakeSpace("b", "member", "usr-me"),
          MakeSpace("c", "invited", "usr-other"), MakeSpace("d", "member", "")});
    EXPECT_TRUE(user_is_admin_of_space_index(0)) << "owner, whoever the admin id names";
    EXPECT_TRUE(user_is_admin_of_space_index(1));
    // An invited user has no rights under someone else's admin id, and an empty admin id (index 3)
    // matches nobody.
    EXPECT_FALSE(user_is_admin_of_space_index(2));
    EXPECT_FALSE(user_is_admin_of_space_index(3));
    // -1 and 4 lie just outside the four spaces held; both answer false.
    EXPECT_FALSE(user_is_admin_of_space_index(-1));
    EXPECT_FALSE(user_is_admin_of_space_index(4));
    g_user_id[0] = '\0';
    EXPECT_FALSE(user_is_admin_of_space_index(1)) << "no signed-in id, no match";
}

TEST_F(SpaceListStateTest, GeneralRoomIsTheFirstOrOneNamedGeneralInAnyCase) {
    SetRooms({"Lobby", "Gaming", "", "GENERAL", "general", "Generals"});
    // Index 0 is general by position, 3 and 4 by name in either case. "Generals" shows that the
    // whole name must match, and 6 and -1 lie outside the six rooms.
    const struct {
        int index;
        bool general;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, true}, {5, false}, {6, false}, {-1, false}};
    for (const auto& c : cases) EXPECT_EQ(is_general_room_index(c.index), c.general) << "room " << c.index;
    SetRooms({""});
    EXPECT_TRUE(is_general_room_index(0)) << "an empty name counts at index 0";
    // The name still counts under language 1; the room sits at index 1 so that its position cannot
    // be what makes it pass.
    g_language = 1;
    SetRooms({"x", "General"});
    EXPECT_TRUE(is_general_room_index(1));
}

TEST_F(SpaceListStateTest, PendingInvitationsCountOnlyWithAnInvitationId) {
    // Only a and d have all three: known by "invited", status "pending" and an invitation id. b
    // lacks the id, c is a member already and e was accepted, hence a count of 2 with the first at
    // index 0.
    Hold({MakeSpace("a", "invited", "", "pending", "inv-1"), MakeSpace("b", "invited", "", "pending", ""),
          MakeSpace("c", "member", "", "pending", "inv-3"), MakeSpace("d", "invited", "", "pending", "inv-4"),
          MakeSpace("e", "invited", "", "accepted", "inv-5")});
    EXPECT_TRUE(hub_space_shows_pending_caption(g_hub_servers[1])) << "the caption needs two fields";
    EXPECT_FALSE(hub_space_is_pending_invitation(g_hub_servers[1]));
    EXPECT_FALSE(hub_space_shows_pending_caption(g_hub_servers[2]));
    EXPECT_FALSE(hub_space_shows_pending_caption(g_hub_servers[4]));
    EXPECT_EQ(count_pending_hub_invitations(), 2);
    EXPECT_EQ(find_first_pending_hub_invitation(), 0);
    EXPECT_EQ(compute_hub_space_actions().pending_count, 2);
}

TEST_F(SpaceListStateTest, InviteActionNeedsASelectedSpaceThatIsNotPendingAndHasACode) {
    Hold({MakeSpace("a", "member", "", "", "", "CODE1"), MakeSpace("b", "member"),
          MakeSpace("c", "invited", "", "pending", "inv", "CODE3"), MakeSpace("d", "invited", "", "pending", "", "C4")});
    // a has a code and is no invitation; b has no code; c is a pending invitation, which rules it
    // out despite its code. d has no invitation id, so it does not count as pending and its code
    // is enough. -1 and 4 select nothing.
    const struct {
        int selected;
        bool sensitive;
    } cases[] = {{-1, false}, {0, true}, {1, false}, {2, false}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        g_selected_server_index = c.selected;
        EXPECT_EQ(compute_hub_space_actions().invite_sensitive, c.sensitive) << "selected " << c.selected;
    }
}

TEST_F(SpaceListStateTest, SelectedSpaceCachesTheWorkingRoomsAndGetsThemBack) {
    Hold({MakeSpace("a", "member"), MakeSpace("b", "member")});
    SetRooms({"General", "Gaming"});
    cache_selected_space_rooms();  // nothing selected: nothing cached
    EXPECT_FALSE(g_hub_servers[0].rooms_cached);

    // Caching goes by g_selected_server_index and takes the working list as it stands, so the
    // selection and the rooms must both be in place before the call.
    g_selected_server_index = 1;
    cache_selected_space_rooms();
    EXPECT_TRUE(g_hub_servers[1].rooms_cached);
    EXPECT_TRUE(g_hub_servers[1].rooms_expanded);
    ASSERT_EQ(g_hub_servers[1].room_count, 2);
    EXPECT_STREQ(g_hub_servers[1].rooms[1].name, "Gaming");

    // Overwrites the working list, so the two rooms found afterwards can only have come from the
    // cache.
    SetRooms({"Other"});
    restore_space_rooms_to_working_list(1);
    ASSERT_EQ(g_hub_room_count, 2);
    EXPECT_STREQ(g_hub_rooms[0].name, "General");
    EXPECT_STREQ(g_hub_rooms[1].room_id, "room-2");
    restore_space_rooms_to_working_list(7);  // out of range: ignored
    EXPECT_EQ(g_hub_room_count, 2);

    g_selected_server_index = 5;
    cache_selected_space_rooms();
    EXPECT_FALSE(g_hub_servers[0].rooms_cached);
}

TEST_F(SpaceListStateTest, SpacesAreFoundByIdAndTheResetForgetsEverything) {
    Hold({MakeSpace("spc-1", "member"), MakeSpace("spc-2", "owner")});
    EXPECT_EQ(find_hub_space_index_by_id("spc-2"), 1);
    EXPECT_EQ(find_hub_space_index_by_id("spc-3"), -1);
    EXPECT_EQ(find_hub_space_index_by_id(""), -1);
    EXPECT_EQ(find_hub_space_index_by_id(nullptr), -1);
    g_selected_server_index = 1;
    // Compares addresses: the result is the array's own entry, not a copy.
    EXPECT_EQ(hub_selected_space(), &g_hub_servers[1]);
    // Gives the state values that differ from the reset ones, so the checks after the reset cannot
    // pass by accident.
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), "spc-2");
    SetRooms({"General"});
    g_selected_room_index = 0;
    reset_hub_space_list();
    EXPECT_EQ(g_hub_server_count, 0);
    EXPECT_EQ(g_hub_room_count, 0);
    EXPECT_EQ(g_selected_server_index, -1);
    EXPECT_EQ(g_selected_room_index, -1);
    EXPECT_STREQ(g_selected_space_id, "");
    EXPECT_EQ(hub_selected_space(), nullptr);
}

// Keeps the changes heard, in order. There is room for four, so a test must not have more
// delivered after zeroing g_seen_count.
HubChange g_seen[4];
int g_seen_count = 0;
void RecordChange(HubChange change) { g_seen[g_seen_count++] = change; }

TEST_F(SpaceListStateTest, ViewHearsOfChangesOnlyWhileRegistered) {
    g_seen_count = 0;
    hub_notify_view(HUB_LIST_CHANGED);
    hub_set_view_callback(RecordChange);
    hub_notify_view(HUB_SPACES_REPLACED);
    hub_notify_view(HUB_MEMBERS_REPLACED);
    // Null unregisters. TearDown makes no such call itself, so the test has to do it before it
    // ends.
    hub_set_view_callback(nullptr);
    hub_notify_view(HUB_LIST_CHANGED);
    ASSERT_EQ(g_seen_count, 2);
    EXPECT_EQ(g_seen[0], HUB_SPACES_REPLACED);
    EXPECT_EQ(g_seen[1], HUB_MEMBERS_REPLACED);
}

}  // namespace
