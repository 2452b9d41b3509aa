// The users pane's records without a display: the 20-second members cache
// (with a clock the test moves), what each row of the pane says, its notice,
// and the room presence built from the roster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/peer.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"

namespace {

// Drives the records behind the users pane. A members list in g_hub_space_users is stored in a
// cache by space, loaded back while fresh, and turned into rows and a notice; voice-room presence
// is built separately from the local name and a roster of peers. All of this is global, so the
// fixture clears it before and after each test. Time comes from TestClock, which returns g_now, so
// a test ages an entry by assigning a number; the unit is the microsecond, with 20000000 for
// twenty seconds.
int64_t g_now = 0;
int64_t TestClock() { return g_now; }

int g_members_redraws = 0;
// The comparison yields 1 or 0, so changes other than HUB_MEMBERS_REPLACED leave the count alone.
void CountRedraws(HubChange change) { g_members_redraws += change == HUB_MEMBERS_REPLACED; }

HubSpaceUser User(const char* id, const char* username, const char* display_name = "", const char* email = "") {
    HubSpaceUser user{};
    Text_Copy(user.id, sizeof(user.id), id);
    Text_Copy(user.username, sizeof(user.username), username);
    Text_Copy(user.display_name, sizeof(user.display_name), display_name);
    Text_Copy(user.email, sizeof(user.email), email);
    return user;
}

// Fills the current list and records which space it belongs to. The space id matters as much as
// the users: the rows find the administrator through it, and an id with no users means a space
// without members.
void ListUsers(const char* space_id, std::initializer_list<HubSpaceUser> users) {
    g_hub_space_user_count = 0;
    for (const HubSpaceUser& user : users) g_hub_space_users[g_hub_space_user_count++] = user;
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), space_id);
}

class SpaceUsersStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts away from zero, because a list stored at time zero never counts as fresh.
        g_now = 1000000;
        space_users_set_clock_for_test(TestClock);
        hub_set_view_callback(CountRedraws);
        g_members_redraws = 0;
        // Setting the count to zero empties the cache; the array itself is not wiped here.
        g_hub_space_users_cache_count = 0;
        clear_hub_space_users_state();
        clear_hub_room_presence_state();
        reset_hub_space_list();
        // Language 1 gives the suffix "(You)"; 0, put back in TearDown, gives "(Tú)".
        g_language = 1;
    }
    void TearDown() override {
        space_users_set_clock_for_test(nullptr);
        hub_set_view_callback(nullptr);
        g_hub_space_users_cache_count = 0;
        clear_hub_space_users_state();
        clear_hub_room_presence_state();
        reset_hub_space_list();
        g_language = 0;
    }
};

/* --- The members cache --- */

TEST_F(SpaceUsersStateTest, AStoredListIsFreshForTwentySecondsAndThenStale) {
    ListUsers("spc-1", {User("u1", "ana"), User("u2", "ben")});
    store_current_space_users_in_cache("spc-1");
    clear_hub_space_users_state();

    // The limit is inclusive: an age of 20000000 still loads and 20000001 does not.
    const struct {
        int64_t after_store;
        bool fresh;
    } cases[] = {{0, true}, {19999999, true}, {20000000, true}, {20000001, false}, {21000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_store);
        g_now = 1000000 + c.after_store;
        // Emptied before each load, so a stale entry visibly leaves nothing behind and a fresh one
        // counts as a change that needs a redraw.
        clear_hub_space_users_state();
        EXPECT_EQ(load_space_users_from_cache_if_fresh("spc-1"), c.fresh);
        EXPECT_EQ(g_hub_space_user_count, c.fresh ? 2 : 0);
        EXPECT_STREQ(g_hub_space_users_space_id, c.fresh ? "spc-1" : "");
    }
    EXPECT_EQ(g_members_redraws, 3) << "each load from the cache redraws the pane";
    EXPECT_STREQ(g_hub_space_users[1].username, "ben");
    // The last case left the list empty, so the first load here redraws and takes the count from 3
    // to 4. The second finds the list of this space already in place; it still returns true.
    g_now = 1000000;
    EXPECT_TRUE(load_space_users_from_cache_if_fresh("spc-1"));
    EXPECT_TRUE(load_space_users_from_cache_if_fresh("spc-1"));
    EXPECT_EQ(g_members_redraws, 4) << "the list on screen again: no redraw";

    // Stored again (a new members load): fresh again from then on.
    ListUsers("spc-1", {User("u1", "ana")});
    store_current_space_users_in_cache("spc-1");
    g_now += 5000000;
    EXPECT_TRUE(load_space_users_from_cache_if_fresh("spc-1"));
    EXPECT_EQ(g_hub_space_user_count, 1);
    EXPECT_EQ(g_hub_space_users_cache_count, 1) << "the space's entry was overwritten in place";
}

TEST_F(SpaceUsersStateTest, AListStoredAtTimeZeroIsNeverFreshAndUnknownIdsHaveNoEntry) {
    // The clock also reads zero at the load, so the age is 0 and within the limit. The entry is
    // refused because a stored time of zero does not count as a time.
    g_now = 0;
    ListUsers("spc-1", {User("u1", "ana")});
    store_current_space_users_in_cache("spc-1");
    EXPECT_FALSE(load_space_users_from_cache_if_fresh("spc-1"));

    // The cast gives the braces one element type; a bare nullptr next to string literals would not
    // compile.
    for (const char* id : {static_cast<const char*>(nullptr), "", "spc-unknown"}) {
        EXPECT_EQ(find_space_users_cache_index(id), -1);
        EXPECT_FALSE(load_space_users_from_cache_if_fresh(id));
    }
    store_current_space_users_in_cache("");
    store_current_space_users_in_cache(nullptr);
    // The one entry is that of spc-1, which exists although it is never fresh.
    EXPECT_EQ(g_hub_space_users_cache_count, 1) << "no entry for a missing id";
}

TEST_F(SpaceUsersStateTest, AThirtyThirdSpaceReplacesTheFirstEntryAndTheOthersStay) {
    for (int i = 0; i < 33; ++i) {
        const std::string id = "spc-" + std::to_string(i);
        // The temporary strings live until the end of the statement, so the c_str() pointers
        // remain valid while User copies from them.
        ListUsers(id.c_str(), {User(("u" + std::to_string(i)).c_str(), "someone")});
        store_current_space_users_in_cache(id.c_str());
    }
    EXPECT_EQ(g_hub_space_users_cache_count, 32);
    // spc-0 to spc-31 filled entries 0 to 31 in order, so spc-32 took over entry 0 and spc-0 can
    // no longer be found.
    EXPECT_EQ(find_space_users_cache_index("spc-0"), -1);
    EXPECT_EQ(find_space_users_cache_index("spc-32"), 0);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(find_space_users_cache_index(("spc-" + std::to_string(i)).c_str()), i);
    // The list of spc-32 is current at this point, so u31 must come from the cached entry.
    EXPECT_TRUE(load_space_users_from_cache_if_fresh("spc-31"));
    EXPECT_STREQ(g_hub_space_users[0].id, "u31");
}

TEST_F(SpaceUsersStateTest, AFullListOf256MembersIsCachedWhole) {
    // Fills the list directly and leaves its own space id empty; the store goes by the id it is
    // passed.
    g_hub_space_user_count = kHubMaxSpaceUsers;
    for (int i = 0; i < kHubMaxSpaceUsers; ++i) {
        g_hub_space_users[i] = User(("u" + std::to_string(i)).c_str(), "x");
    }
    store_current_space_users_in_cache("spc-big");
    clear_hub_space_users_state();
    ASSERT_TRUE(load_space_users_from_cache_if_fresh("spc-big"));
    EXPECT_EQ(g_hub_space_user_count, kHubMaxSpaceUsers);
    // The last slot is the one a limit off by one would lose.
    EXPECT_STREQ(g_hub_space_users[255].id, "u255");
}

/* --- Rows of the users pane --- */

TEST_F(SpaceUsersStateTest, RowsSayWhoIsTheLocalUserAndWhoAdministersTheSpace) {
    g_hub_server_count = 1;
    // Clears the slot before naming the space and its administrator. A row gets its <Admin> mark
    // by looking up the listed space id here and comparing the user's id with admin_user_id.
    g_hub_servers[0] = HubServer{};
    Text_Copy(g_hub_servers[0].space_id, sizeof(g_hub_servers[0].space_id), "spc-1");
    Text_Copy(g_hub_servers[0].admin_user_id, sizeof(g_hub_servers[0].admin_user_id), "usr-admin");
    ListUsers("spc-1", {User("usr-me", "demo", "", "me@velto.local"), User("usr-y", "DEMO"),
                        User("usr-admin", "boss", "The Boss", "boss@velto.local"), User("", "", "", ""),
                        User("usr-z", "zoe", "Zoe")});
    // The caller says which row is local. "DEMO" differs from the local user name only in case and
    // stays an ordinary row.
    const bool local[] = {true, false, false, false, false};
    // The local row uses the given local name and, if that is empty, falls back to "demo". The
    // others show the display name, then the user name, and "-" when both are empty.
    const struct {
        const char* local_name;
        std::vector<std::string> titles;
    } cases[] = {
        {"Ana", {"Ana (You)", "DEMO", "The Boss <Admin>", "-", "Zoe"}},
        {"", {"demo (You)", "DEMO", "The Boss <Admin>", "-", "Zoe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_name);
        for (int i = 0; i < g_hub_space_user_count; ++i) {
            HubSpaceUserRow row;
            describe_hub_space_user(i, local[i], c.local_name, false, &row);
            // EXPECT_EQ compares text here because one side is a std::string; two character arrays
            // need EXPECT_STREQ.
            EXPECT_EQ(row.title, c.titles[i]) << i;
            EXPECT_EQ(row.is_local, local[i]);
            EXPECT_FALSE(row.has_share_button);
        }
    }
    HubSpaceUserRow row;
    describe_hub_space_user(2, false, "Ana", false, &row);
    EXPECT_STREQ(row.detail, "boss@velto.local");
    describe_hub_space_user(1, false, "Ana", false, &row);
    EXPECT_STREQ(row.detail, "DEMO") << "no e-mail: the user name";

    // The local user who administers the space: both, "(You)" first; Spanish suffix.
    Text_Copy(g_hub_servers[0].admin_user_id, sizeof(g_hub_servers[0].admin_user_id), "usr-me");
    g_language = 0;
    describe_hub_space_user(0, true, "Ana", false, &row);
    EXPECT_STREQ(row.title, "Ana (Tú) <Admin>");
    // The same row is reused, so the empty title also shows that the text of the previous call was
    // cleared.
    describe_hub_space_user(99, true, "Ana", false, &row);
    EXPECT_STREQ(row.title, "") << "outside the list";
    // No space listed (or one the list does not know): nobody is the administrator.
    Text_Copy(g_hub_space_users_space_id, sizeof(g_hub_space_users_space_id), "spc-other");
    // usr-me is still the admin of spc-1; only the unknown space id of the list takes the mark
    // away.
    describe_hub_space_user(0, true, "Ana", false, &row);
    EXPECT_STREQ(row.title, "Ana (Tú)");
}

TEST_F(SpaceUsersStateTest, OnlyTheLocalRowGetsTheShareButtonAndOnlyInAVoiceRoom) {
    ListUsers("spc-1", {User("usr-other", "other"), User("usr-me", "demo")});
    for (bool in_room : {false, true}) {
        HubSpaceUserRow other, mine;
        describe_hub_space_user(0, false, "", in_room, &other);
        describe_hub_space_user(1, true, "", in_room, &mine);
        EXPECT_FALSE(other.has_share_button);
        // The button needs both flags, so the local row follows in_room from one pass to the next.
        EXPECT_EQ(mine.has_share_button, in_room);
    }
}

TEST_F(SpaceUsersStateTest, TheNoticeTellsANoSpacePaneFromASpaceWithoutMembers) {
    // The fixture leaves no space listed. Of the three states, only a listed space with zero users
    // gives hub_space_users_none.
    EXPECT_STREQ(hub_space_users_notice_key(), "hub_space_users_empty");
    ListUsers("spc-1", {});
    EXPECT_STREQ(hub_space_users_notice_key(), "hub_space_users_none");
    ListUsers("spc-1", {User("u1", "ana")});
    EXPECT_STREQ(hub_space_users_notice_key(), "hub_space_users_empty") << "hidden then: the list is not empty";
}

/* --- Presence in the voice room --- */

std::vector<Peer> Roster(int count, const char* skip_every_name = nullptr) {
    std::vector<Peer> peers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Peer& peer = peers[static_cast<size_t>(i)];
        peer = Peer{};
        Text_Format(peer.id, sizeof(peer.id), "%d", i);
        Text_Format(peer.username, sizeof(peer.username), "peer%d", i);
        // Odd peers speak, so the names read peer0, *peer1, peer2, *peer3 and so on.
        peer.speaking = i % 2 == 1;
    }
    // The text passed is not used: any non-null value blanks the name of peer 0 alone, so count
    // must then be at least 1.
    if (skip_every_name) peers[0].username[0] = '\0';
    return peers;
}

// Flattens the presence list to strings, with a leading * for a speaker, so one comparison covers
// names, order and speaking.
std::vector<std::string> PresenceNames() {
    std::vector<std::string> names;
    for (int i = 0; i < g_hub_room_presence_count; ++i) {
        names.push_back(std::string(g_hub_room_presence[i].speaking ? "*" : "") + g_hub_room_presence[i].name);
    }
    return names;
}

TEST_F(SpaceUsersStateTest, PresenceIsTheLocalUserFirstThenTheNamedPeersUpTo33) {
    // A room has to be begun first; with no room a rebuild leaves the list empty.
    begin_hub_room_presence("room-1");
    std::vector<Peer> forty = Roster(40);
    rebuild_hub_room_presence("demo", true, forty.data(), 40);
    // The local user and 32 peers make 33. peer0 is at index 1, so index 32 holds peer31, an odd
    // one and therefore marked.
    ASSERT_EQ(g_hub_room_presence_count, 33);
    EXPECT_EQ(PresenceNames()[0], "*demo");
    EXPECT_EQ(PresenceNames()[1], "peer0");
    EXPECT_EQ(PresenceNames()[32], "*peer31");

    // An empty local name takes no slot, so one more peer fits: the limit is on the whole list,
    // not on the peers.
    rebuild_hub_room_presence("", false, forty.data(), 40);
    EXPECT_EQ(g_hub_room_presence_count, 33) << "no local name: 33 peers";
    EXPECT_EQ(PresenceNames()[0], "peer0");

    std::vector<Peer> unnamed_first = Roster(3, "skip");
    rebuild_hub_room_presence("demo", false, unnamed_first.data(), 3);
    // The nameless peer0 is left out without a gap. The extra parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(PresenceNames(), (std::vector<std::string>{"demo", "*peer1", "peer2"}));
}

TEST_F(SpaceUsersStateTest, ALocalSpeakingChangeKeepsThePeopleOfTheLastRoster) {
    begin_hub_room_presence("room-1");
    std::vector<Peer> roster = Roster(2);
    rebuild_hub_room_presence("demo", false, roster.data(), 2);
    // A null roster means the peers have not changed: the last ones are kept and only the local
    // flag is new.
    rebuild_hub_room_presence("demo", true, nullptr, 0);
    EXPECT_EQ(PresenceNames(), (std::vector<std::string>{"*demo", "peer0", "*peer1"}));
    // The pointer is not null here, so a count of 0 is a real, empty roster and the kept peers go.
    rebuild_hub_room_presence("demo", false, roster.data(), 0);
    EXPECT_EQ(PresenceNames(), std::vector<std::string>{"demo"}) << "an empty roster: nobody else";

    // Joining another room starts with nobody but the local user.
    rebuild_hub_room_presence("demo", false, roster.data(), 2);
    begin_hub_room_presence("room-2");
    EXPECT_EQ(g_hub_room_presence_count, 0);
    // A null roster reuses the remembered peers, so finding demo alone shows that beginning room-2
    // forgot those of room-1.
    rebuild_hub_room_presence("demo", false, nullptr, 0);
    EXPECT_EQ(PresenceNames(), std::vector<std::string>{"demo"});

    // This forgets the room id as well, so the rebuild below adds nobody, not even the local user,
    // although it gets a name and two peers.
    clear_hub_room_presence_state();
    rebuild_hub_room_presence("demo", true, roster.data(), 2);
    EXPECT_EQ(g_hub_room_presence_count, 0) << "no room: nobody";
    EXPECT_STREQ(g_hub_presence_room_id, "");
}

}  // namespace
