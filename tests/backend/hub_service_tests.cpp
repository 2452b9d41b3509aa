// The spaces, members and rooms calls against the real local service: the
// demo seed as a signed-in user sees it, tailored accounts (33 spaces, 300
// members), creating, joining, room changes, and the start-up restore that
// ends by loading the spaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "ui/flows/rooms_api.h"
#include "ui/flows/session_restore.h"
#include "ui/flows/spaces_api.h"
#include "local_service.h"
#include "platform/text.h"
#include "service_client.h"
#include "temp_dir.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"

namespace {

// Each test gets its own demo-seeded service and data folder, then drives the client's backend
// calls and checks the globals they fill: g_hub_servers, g_hub_rooms and g_hub_space_users.
// Helpers such as SignUp, CreateSpace and JoinByCode work on the service for a given TestUser,
// while the backend calls take no account. SignIn or UseAccount must therefore run first to set
// the session globals. As those globals outlive the fixture, both SetUp and TearDown reset the
// space list.
class HubServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before anything is stored, so that the session saved by the restore test lands in
        // the temporary folder; the final 1 overwrites a value already in the environment.
        setenv("APPDATA", m_data.Path().c_str(), 1);
        LocalServiceOptions options;
        options.demo = true;
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(LocalService_Start(&m_service, options));
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_service.BackendUrl().c_str());
        reset_hub_space_list();
    }
    void TearDown() override {
        LocalService_Stop(&m_service);
        reset_hub_space_list();
        // Empty strings mean nobody is signed in, so no identity carries over into a later test in
        // the same process.
        g_session_token[0] = g_user_id[0] = g_username[0] = '\0';
    }
    // Signs in as the client does; g_user_id comes from the answer.
    void SignIn(const char* email, const char* password) {
        char name[64], mail[128], token[256], error[256];
        // A failed ASSERT leaves only this helper; the calling test carries on and fails at its
        // own next check.
        ASSERT_TRUE(backend_auth_login(email, password, name, sizeof(name), mail, sizeof(mail), token, sizeof(token),
                                       error, sizeof(error)))
            << error;
        Text_Copy(g_session_token, sizeof(g_session_token), token);
    }
    // Switches user without a login request. Token and id change together so that both globals
    // describe the same account; g_username stays as it was.
    void UseAccount(const TestUser& user) {
        Text_Copy(g_session_token, sizeof(g_session_token), user.token.c_str());
        Text_Copy(g_user_id, sizeof(g_user_id), user.id.c_str());
    }
    // Finds the first space with this name, so tests need not assume the order of the seed. It
    // gives -1 when there is none, which callers must rule out before indexing.
    int IndexOf(const char* name) const {
        for (int i = 0; i < g_hub_server_count; ++i) {
            if (std::string(g_hub_servers[i].name) == name) return i;
        }
        return -1;
    }

    TempDir m_data;
    LocalService m_service;
    char m_error[256] = "";
};

TEST_F(HubServiceTest, DemoAccountSeesItsOwnedJoinedAndInvitedSpaces) {
    SignIn(kLocalServiceDemoEmail, kLocalServiceDemoPassword);
    ASSERT_TRUE(backend_load_spaces(m_error, sizeof(m_error))) << m_error;
    // One owned, one joined and one merely invited space: pending invitations share the list with
    // real memberships.
    ASSERT_EQ(g_hub_server_count, 3);
    const int lounge = IndexOf("Velto Lounge");
    const int study = IndexOf("Study Group");
    const int club = IndexOf("Book Club");
    // These must be fatal: a -1 from IndexOf would index before the start of g_hub_servers below.
    ASSERT_GE(lounge, 0);
    ASSERT_GE(study, 0);
    ASSERT_GE(club, 0);
    EXPECT_STREQ(g_hub_servers[lounge].known_by, "owner");
    EXPECT_STREQ(g_hub_servers[lounge].admin_user_id, g_user_id);
    EXPECT_TRUE(user_is_admin_of_space_index(lounge));
    EXPECT_NE(g_hub_servers[lounge].invite_code[0], '\0');
    EXPECT_STREQ(g_hub_servers[study].known_by, "member");
    EXPECT_FALSE(user_is_admin_of_space_index(study));
    EXPECT_TRUE(hub_space_is_pending_invitation(g_hub_servers[club]));
    // An invited user sees the space but gets an empty invite code, unlike the owner above.
    EXPECT_STREQ(g_hub_servers[club].invite_code, "");
    EXPECT_EQ(count_pending_hub_invitations(), 1);

    ASSERT_TRUE(backend_load_rooms(g_hub_servers[lounge].space_id, m_error, sizeof(m_error))) << m_error;
    // The checks go by position, so the order of the seeded rooms matters here as well as their
    // number.
    ASSERT_EQ(g_hub_room_count, 3);
    EXPECT_STREQ(g_hub_rooms[0].name, "General");
    EXPECT_STREQ(g_hub_rooms[2].name, "Music");
    EXPECT_STREQ(g_hub_rooms[1].description, "Sala de voz");

    ASSERT_TRUE(backend_load_space_members(g_hub_servers[lounge].space_id, m_error, sizeof(m_error))) << m_error;
    EXPECT_EQ(g_hub_space_user_count, 3);
    for (int i = 0; i < g_hub_space_user_count; ++i) {
        EXPECT_NE(g_hub_space_users[i].id[0], '\0');
        EXPECT_NE(g_hub_space_users[i].username[0], '\0');
    }
}

TEST_F(HubServiceTest, ThirtyThreeSpacesLoadAsThirtyTwoInTheServicesOrder) {
    const TestUser user = SignUp(m_service, "many@example.com");
    for (int i = 0; i < 33; ++i) CreateSpace(m_service, user, "Space " + std::to_string(i));
    UseAccount(user);
    ASSERT_TRUE(backend_load_spaces(m_error, sizeof(m_error))) << m_error;
    // The load still succeeds with 33 spaces on the service; the client's list stops at 32 and the
    // extra one is left out.
    ASSERT_EQ(g_hub_server_count, 32);
    for (int i = 0; i < g_hub_server_count; ++i) {
        EXPECT_STREQ(g_hub_servers[i].known_by, "owner");
        // Compares each entry with all earlier ones, so a space stored twice cannot make up the
        // count of 32.
        for (int j = 0; j < i; ++j) EXPECT_STRNE(g_hub_servers[i].space_id, g_hub_servers[j].space_id);
    }
}

TEST_F(HubServiceTest, ThreeHundredMembersKeepTheFirst256) {
    const TestUser admin = SignUp(m_service, "host@example.com");
    const std::string space = CreateSpace(m_service, admin, "Crowd");
    const std::string code = InviteCodeOf(m_service, admin, space);
    // Starts at 1 because the admin is already a member: 299 joiners (m1 to m299) plus the admin
    // make 300.
    for (int i = 1; i < 300; ++i) JoinByCode(m_service, SignUp(m_service, "m" + std::to_string(i) + "@example.com"), code);
    UseAccount(admin);
    ASSERT_TRUE(backend_load_space_members(space.c_str(), m_error, sizeof(m_error))) << m_error;
    // 300 members are on the service and 256 are kept, again without the call failing.
    EXPECT_EQ(g_hub_space_user_count, 256);
    EXPECT_STREQ(g_hub_space_users_space_id, space.c_str());
}

TEST_F(HubServiceTest, CreatedAndJoinedSpacesComeBackFromTheService) {
    const TestUser owner = SignUp(m_service, "owner@example.com");
    const TestUser guest = SignUp(m_service, "guest@example.com");
    UseAccount(owner);
    ASSERT_TRUE(backend_create_space("Night Owls", nullptr, nullptr, m_error, sizeof(m_error))) << m_error;
    // No separate load is made: creating a space also refreshes g_hub_servers.
    ASSERT_EQ(g_hub_server_count, 1);
    EXPECT_STREQ(g_hub_servers[0].name, "Night Owls");
    EXPECT_FALSE(g_hub_servers[0].has_image);
    // Copied out because the guest's join rewrites the list this code is read from.
    const std::string code = g_hub_servers[0].invite_code;
    const std::string space = g_hub_servers[0].space_id;

    UseAccount(guest);
    ASSERT_TRUE(backend_join_space_by_code(code.c_str(), m_error, sizeof(m_error))) << m_error;
    // Still 1, not 2: the guest's list replaces the owner's instead of being added to it.
    ASSERT_EQ(g_hub_server_count, 1);
    // Joining also selects the new space and caches its rooms, which the next checks read from the
    // list entry.
    EXPECT_EQ(g_selected_server_index, 0);
    EXPECT_STREQ(g_hub_servers[0].known_by, "member");
    EXPECT_TRUE(g_hub_servers[0].rooms_cached);
    ASSERT_EQ(g_hub_servers[0].room_count, 1) << "a new space has its General room";
    EXPECT_STREQ(g_hub_servers[0].rooms[0].name, "General");

    EXPECT_FALSE(backend_join_space_by_code("NOSUCHCODE", m_error, sizeof(m_error)));
    EXPECT_STRNE(m_error, "");
    // A refused join leaves the list loaded before it in place.
    EXPECT_EQ(g_hub_server_count, 1);
}

TEST_F(HubServiceTest, AdminCreatesAndDeletesRoomsAndOthersAreRefusedWithTheServicesText) {
    const TestUser admin = SignUp(m_service, "admin@example.com");
    const TestUser member = SignUp(m_service, "member@example.com");
    const std::string space = CreateSpace(m_service, admin, "Rooms");
    JoinByCode(m_service, member, InviteCodeOf(m_service, admin, space));

    UseAccount(admin);
    ASSERT_TRUE(backend_create_room(space.c_str(), "Lobby 2", m_error, sizeof(m_error))) << m_error;
    // The automatic General room plus the new one; creating a room reloads g_hub_rooms, with the
    // new room last.
    ASSERT_EQ(g_hub_room_count, 2);
    EXPECT_STREQ(g_hub_rooms[1].name, "Lobby 2");
    EXPECT_STREQ(g_hub_rooms[1].created_by_user_id, admin.id.c_str());
    // Kept as a copy, since later calls may rewrite g_hub_rooms.
    const std::string lobby = g_hub_rooms[1].room_id;

    // The admin may delete this room, so only the confirmation name, \"Lobby\" against \"Lobby
    // 2\", can cause the refusal.
    EXPECT_FALSE(backend_delete_room(space.c_str(), lobby.c_str(), "Lobby", m_error, sizeof(m_error)));
    EXPECT_STRNE(m_error, "") << "a wrong confirmation name is refused";
    EXPECT_EQ(g_hub_room_count, 2);

    UseAccount(member);
    // Now the name is right, which leaves the member's role as the reason for the refusal.
    EXPECT_FALSE(backend_delete_room(space.c_str(), lobby.c_str(), "Lobby 2", m_error, sizeof(m_error)));
    EXPECT_STRNE(m_error, "");
    // The client's fallback messages carry \"HTTP\" and the status, so its absence shows that the
    // service's wording came through.
    EXPECT_EQ(std::string(m_error).find("HTTP"), std::string::npos) << "the service's own text: " << m_error;
    EXPECT_EQ(g_hub_room_count, 2);

    UseAccount(admin);
    ASSERT_TRUE(backend_delete_room(space.c_str(), lobby.c_str(), "Lobby 2", m_error, sizeof(m_error))) << m_error;
    EXPECT_EQ(g_hub_room_count, 1);
}

TEST_F(HubServiceTest, StartUpRestoreLoadsTheSpaces) {
    SignIn(kLocalServiceDemoEmail, kLocalServiceDemoPassword);
    ASSERT_TRUE(save_local_session(g_backend_url, "demo", g_session_token));
    // With the token gone from memory, the restore has to take it from the saved session.
    g_session_token[0] = '\0';
    ASSERT_TRUE(try_auto_restore_session());
    // Nothing here calls backend_load_spaces, so the three demo spaces can only come from the
    // restore.
    EXPECT_EQ(g_hub_server_count, 3);
}

}  // namespace
