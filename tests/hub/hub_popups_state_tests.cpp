// The hub popups' rules without a display: the name, code and e-mail
// checks, the space a creation selects, the pending invitation a popup was
// opened for, what a right click offers, and the typed-name confirmation.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "backend/auth_api.h"
#include "platform/text.h"
#include "ui/model/room_popups_state.h"
#include "ui/model/space_create_popup_state.h"
#include "ui/model/space_invite_popups_state.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_thumbnails_state.h"
#include "platform/input_sanitizers.h"

#include "hub_model_fixture.h"

namespace {

// Runs the popup rules in two ways: the rule tests pass sanitized text straight to checks that
// answer with a message key or null, and the fixture tests fill the global space list and then
// call lookups, selections and the menu choice on it. Results come back partly as return values
// and partly as changes to g_hub_servers, g_selected_server_index and the local picture table.
// Because that state outlives a test, the fixture resets it on both sides. Within a test
// HoldSpaces comes before CacheRooms, since it replaces the list and leaves no rooms.
class HubPopupsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hub_space_list();
        // The signed-in id matters to the menu test, which later writes the same "usr-me" as a
        // space's admin id.
        Text_Copy(g_user_id, sizeof(g_user_id), "usr-me");
    }
    void TearDown() override {
        reset_hub_space_list();
        g_user_id[0] = '\0';
        // Drops the picture recorded for spc-3, so a later test that reuses this id does not find
        // it.
        g_local_space_image_count = 0;
    }
};

// Building a std::string from null is undefined, so null, meaning no problem, becomes a readable
// word. Comparing strings also checks the key's text, not its pointer.
std::string Key(const char* key) { return key ? key : "(none)"; }

TEST(HubPopupRulesTest, NamesCodesAndAddressesAreCheckedAfterSanitizing) {
    const struct {
        const char* typed;
        const char* name_problem;  // space names; room names use the same rule
        const char* code_problem;
    } cases[] = {
        {"", "msg_create_space_name_required", "msg_join_code_required"},
        {"  \t ", "msg_create_space_name_required", "msg_join_code_required"},
        {"!!!", "msg_create_space_name_required", "msg_join_code_required"},
        {"a", "msg_space_name_invalid", "msg_invite_code_invalid"},
        {"a!!! ", "msg_space_name_invalid", "msg_invite_code_invalid"},
        {"ab", nullptr, "msg_invite_code_invalid"},
        {"A B C", nullptr, "msg_invite_code_invalid"},  // the code sanitizer drops the blanks: 3 characters
        {"AB-C", nullptr, nullptr},                      // 4 characters go to the backend
        {"Velto Lounge", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        char name[128];
        Text_Copy(name, sizeof(name), sanitize_space_name(c.typed));
        // The check judges what sanitizing left: "!!!" counts as empty and gets the required
        // message, while "a!!! " is too short and gets the invalid one.
        EXPECT_EQ(Key(hub_name_problem(name, "msg_create_space_name_required")), Key(c.name_problem));
        EXPECT_EQ(Key(hub_invite_code_problem(sanitize_invite_code(c.typed))), Key(c.code_problem));
    }
    // The caller supplies the key for an empty name, so each popup can show its own prompt; null
    // is treated like empty.
    EXPECT_EQ(Key(hub_name_problem("", "msg_enter_room_name")), "msg_enter_room_name");
    EXPECT_EQ(Key(hub_name_problem(nullptr, "msg_enter_room_name")), "msg_enter_room_name");

    EXPECT_EQ(Key(hub_invite_email_problem(sanitize_email("  Ana@Example.COM "))), "(none)");
    // These lack, in turn, any text, an at sign, a dot in the domain, a local part, a label before
    // the dot and one after it. All share one message key, the empty address included.
    for (const char* bad : {"", "ana", "ana@example", "@example.com", "ana@.com", "ana@example."}) {
        EXPECT_EQ(Key(hub_invite_email_problem(sanitize_email(bad))), "msg_invalid_username") << bad;
    }
}

TEST_F(HubPopupsStateTest, ACreatedSpaceIsTheLastOneWithItsNameAndOwnsItsLocalPicture) {
    HoldSpaces({{"spc-1", "Twin"}, {"spc-2", "Other"}, {"spc-3", "Twin"}, {"spc-4", "twin"}});
    // "Twin" stands at 0 and 2, and the later one wins; "twin" at 3 does not count because case
    // matters.
    EXPECT_EQ(find_last_hub_space_index_by_name("Twin"), 2);
    EXPECT_EQ(find_last_hub_space_index_by_name("Nobody"), -1);
    EXPECT_EQ(find_last_hub_space_index_by_name(""), -1);

    // Points the selected id at a different space first, so the check below can tell an untouched
    // id from a rewritten one.
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), "spc-2");
    EXPECT_EQ(select_created_hub_space("Twin", "/pictures/twin.png"), 2);
    EXPECT_EQ(g_selected_server_index, 2);
    EXPECT_STREQ(g_selected_space_id, "spc-2") << "the id is not the creation's to change";
    EXPECT_STREQ(g_hub_servers[2].known_by, "owner");
    EXPECT_TRUE(g_hub_servers[2].has_image);
    EXPECT_STREQ(get_local_space_image_path("spc-3"), "/pictures/twin.png");
    // The older space of the same name keeps its role; only the selected entry becomes owned.
    EXPECT_STREQ(g_hub_servers[0].known_by, "member");

    // Without an image; and a name the backend stored otherwise selects nothing.
    EXPECT_EQ(select_created_hub_space("Other", nullptr), 1);
    EXPECT_FALSE(g_hub_servers[1].has_image);
    EXPECT_EQ(get_local_space_image_path("spc-2"), nullptr);
    // Clears the selection left at 1 by the previous call, so the failed lookup is seen to leave
    // it alone.
    g_selected_server_index = -1;
    EXPECT_EQ(select_created_hub_space("Renamed by the service", "/pictures/x.png"), -1);
    EXPECT_EQ(g_selected_server_index, -1);
}

TEST_F(HubPopupsStateTest, PendingInvitationsAreFoundByTheirIdsNotTheirPlace) {
    HoldSpaces({{"spc-1", "Mine", "owner"},
          {"spc-2", "Caption only", "invited"},  // no invitation id: not counted
          {"spc-3", "First", "invited", "pending", "inv-3"},
          {"spc-4", "Second", "invited", "pending", "inv-4"}});
    EXPECT_EQ(select_first_pending_hub_invitation(), 2);
    EXPECT_EQ(g_selected_server_index, 2);
    // Both ids must match the same entry: spc-4 with inv-4 is found at 3, but spc-4 with inv-3 is
    // refused.
    EXPECT_EQ(find_held_hub_invitation("spc-4", "inv-4"), 3);
    EXPECT_EQ(find_held_hub_invitation("spc-4", "inv-3"), -1) << "another invitation";
    // The owned space's invitation id is itself empty, so equal ids alone must not make it an
    // invitation.
    EXPECT_EQ(find_held_hub_invitation("spc-1", ""), -1) << "not an invitation";
    EXPECT_EQ(find_held_hub_invitation("spc-9", "inv-9"), -1);
    EXPECT_EQ(find_held_hub_invitation(nullptr, nullptr), -1);

    // After a reload that dropped the first invitation, the second moved up.
    HoldSpaces({{"spc-1", "Mine", "owner"}, {"spc-4", "Second", "invited", "pending", "inv-4"}});
    // The same pair of ids now gives 1 instead of 3, which is why a popup should keep the ids and
    // not the index.
    EXPECT_EQ(find_held_hub_invitation("spc-4", "inv-4"), 1);
    EXPECT_EQ(find_held_hub_invitation("spc-3", "inv-3"), -1);

    HoldSpaces({{"spc-1", "Mine", "owner"}});
    g_selected_server_index = 0;
    EXPECT_EQ(select_first_pending_hub_invitation(), -1);
    EXPECT_EQ(g_selected_server_index, 0) << "nothing to select leaves the selection";
}

TEST_F(HubPopupsStateTest, OnlyTheAdministratorGetsAMenuAndNeverOnTheGeneralRoom) {
    HoldSpaces({{"spc-1", "Mine", "owner"}, {"spc-2", "Theirs", "member"}, {"spc-3", "Mine too", "owner"}});
    // Four rooms occupy indexes 0 to 3, so index 4 in the cases is the first one past the end.
    CacheRooms(0, {"Lobby", "Gaming", "GENERAL", "general"}, true);
    CacheRooms(1, {"General", "Music"}, true);
    CacheRooms(2, {"General"}, true);
    // The working list holds another space's rooms: the menu reads each space's own cache.
    g_hub_room_count = 0;
    const struct {
        int space, room;
        HubRowMenu menu;
    } cases[] = {
        {0, -1, HUB_ROW_MENU_CREATE_ROOM},  // space row or person row
        {0, 0, HUB_ROW_MENU_NONE},          // the first room is the general room, whatever its name
        {0, 1, HUB_ROW_MENU_DELETE_ROOM},
        {0, 2, HUB_ROW_MENU_NONE},  // "general" in any case
        {0, 3, HUB_ROW_MENU_NONE},
        {0, 4, HUB_ROW_MENU_CREATE_ROOM},  // not a room of the cache: read as a space's row
        {1, -1, HUB_ROW_MENU_NONE},        // a member: nothing, on any row
        {1, 1, HUB_ROW_MENU_NONE},
        {2, 0, HUB_ROW_MENU_NONE},
        {3, -1, HUB_ROW_MENU_NONE},  // no such space
        {-1, -1, HUB_ROW_MENU_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hub_row_menu_for(c.space, c.room), c.menu) << "space " << c.space << " room " << c.room;
    }
    // Clearing the flag leaves the room entries in place; the delete menu expected below means row
    // 1 is still read as "Music".
    g_hub_servers[1].rooms_cached = false;
    // This space is held as "member", so only the match with the signed-in id can grant the menu.
    Text_Copy(g_hub_servers[1].admin_user_id, sizeof(g_hub_servers[1].admin_user_id), "usr-me");
    EXPECT_EQ(hub_row_menu_for(1, 1), HUB_ROW_MENU_DELETE_ROOM) << "the admin id makes the administrator too";

    ASSERT_NE(hub_space_room(0, 1), nullptr);
    EXPECT_STREQ(hub_space_room(0, 1)->name, "Gaming");
    EXPECT_EQ(hub_space_room(0, 4), nullptr);
    // The room at index 1 has the id "room-0-2". Position, space id and room id must all agree, so
    // a popup opened earlier cannot act on a row that has since changed.
    EXPECT_TRUE(hub_space_room_is(0, 1, "spc-1", "room-0-2"));
    EXPECT_FALSE(hub_space_room_is(0, 1, "spc-1", "room-0-3")) << "another room now at that place";
    EXPECT_FALSE(hub_space_room_is(1, 1, "spc-1", "room-0-2")) << "another space now at that place";
    EXPECT_FALSE(hub_space_room_is(0, 1, nullptr, nullptr));
}

TEST(HubPopupRulesTest, DeletionNeedsTheRoomsNameWithItsCaseAnyBlanksAside) {
    const struct {
        const char* room;
        const char* typed;
        const char* problem;
    } cases[] = {
        {"Gaming", "Gaming", nullptr},
        {"Gaming", "  Gaming  ", nullptr},
        {"Game Night", " Game   Night ", nullptr},
        {"Game Night", "Game\tNight", nullptr},
        {"Gaming", "gaming", "msg_confirm_room_name_mismatch"},
        {"Gaming", "GAMING", "msg_confirm_room_name_mismatch"},
        {"Gaming", "Gamin", "msg_confirm_room_name_mismatch"},
        {"Game Night", "GameNight", "msg_confirm_room_name_mismatch"},
        {"Gaming", "", "msg_confirm_room_name"},
        {"Gaming", "   ", "msg_confirm_room_name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.room) + " / " + c.typed);
        char typed[128];
        // Only the typed text is sanitized. Runs of blanks and tabs shrink to one space but do not
        // vanish, so " Game   Night " matches "Game Night" while "GameNight" does not.
        Text_Copy(typed, sizeof(typed), sanitize_space_name(c.typed));
        // Text that sanitizes to nothing asks for the name instead of reporting a mismatch.
        EXPECT_EQ(Key(hub_room_delete_problem(typed, c.room)), Key(c.problem));
    }
}

}  // namespace
