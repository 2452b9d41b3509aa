// Voice peer roster and the text scanners used on the voice server's notices.
#include <gtest/gtest.h>

#include <string>

#include "core/app_state.h"
#include "core/peer_roster.h"
#include "platform/text.h"
#include "tests/core/fake_gui.h"

namespace {

// Pins down how the peer list held in g_peerList and g_peerCount is filled, matched, trimmed and
// rebuilt from JSON text, and when the UI is told. The fixture resets that shared state before
// each test; the calls under test change it, and the checks read it back as strings or slot by
// slot. AddOrUpdatePeer sends no notice itself, while a sync that finds its array and a name-only
// call that changes the list each leave one list in g_fakeGui. The JSON scanner's tests need none
// of this state and run without the fixture.
class RosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppState_Initialize();
        // The tests that expect the local user to be skipped rely on this exact name.
        Text_Copy(g_appState.username, sizeof(g_appState.username), "me");
        g_peerCount = 0;
        // Comes last, so that nothing recorded during the setup can count towards a test's
        // notices.
        FakeGui_Reset();
    }

    // The roster as "id/username" entries, in order.
    static std::vector<std::string> Roster() {
        std::vector<std::string> entries;
        for (int i = 0; i < g_peerCount; ++i) {
            // A missing part stays visible: a peer known only by name reads "/ann", one without a
            // name "3/".
            entries.push_back(std::string(g_peerList[i].id) + "/" + g_peerList[i].username);
        }
        return entries;
    }
    using Entries = std::vector<std::string>;
};

/* --- JsonExtractString --- */

struct ExtractCase {
    const char* json;
    const char* key;
    bool found;
    // Null marks the long-value case, whose expected text is computed instead of written out.
    const char* value;
};

TEST(JsonExtractString, ScansForTheFirstQuotedMember) {
    const std::string longValue(100, 'v');
    // Kept in a named string because the table stores only its c_str() pointer, which must stay
    // valid through the loop.
    const std::string longJson = "{\"username\":\"" + longValue + "\"}";
    const ExtractCase cases[] = {
        {"{\"username\":\"ana\"}", "username", true, "ana"},
        {"{\"username\": \"ana\"}", "username", false, ""},  // blank after the colon hides it
        {"{\"username\":\"\"}", "username", false, ""},
        {"{\"peer\":{\"username\":\"inner\"},\"username\":\"outer\"}", "username", true, "inner"},
        {"{\"username\":\"a\\\"b\"}", "username", true, "a\\"},  // escapes are not interpreted
        {"{\"username\":\"open", "username", false, ""},
        {"{\"name\":\"ana\"}", "username", false, ""},
        {longJson.c_str(), "username", true, nullptr},  // checked below: cut to 63
    };
    for (const ExtractCase& c : cases) {
        // Starts non-empty, so the cases that expect "" also prove that a failed search empties
        // the output.
        char out[64] = "stale";
        EXPECT_EQ(JsonExtractString(c.json, c.key, out, sizeof(out)), c.found) << c.json;
        // Of the 100 characters, 63 fit in the 64-byte buffer beside the terminator, and the cut
        // value still counts as found.
        if (c.value) EXPECT_STREQ(out, c.value) << c.json;
        else EXPECT_EQ(std::string(out), longValue.substr(0, 63));
    }
}

// Unlike a failed search, a call with a null input or a zero size must not write at all: with size
// 0 there is no room even for the terminator.
TEST(JsonExtractString, MissingArgumentsLeaveTheOutputAlone) {
    char out[8] = "keep";
    EXPECT_FALSE(JsonExtractString(nullptr, "k", out, sizeof(out)));
    EXPECT_FALSE(JsonExtractString("{\"k\":\"v\"}", nullptr, out, sizeof(out)));
    EXPECT_FALSE(JsonExtractString("{\"k\":\"v\"}", "k", out, 0));
    EXPECT_STREQ(out, "keep");
    EXPECT_FALSE(JsonExtractString("{\"k\":\"v\"}", "k", nullptr, 8));
}

/* --- IsLocalUsername --- */

TEST_F(RosterTest, LocalUsernameNeedsTwoEqualNonEmptyNames) {
    EXPECT_TRUE(IsLocalUsername("me"));
    EXPECT_FALSE(IsLocalUsername("Me"));  // case-sensitive
    EXPECT_FALSE(IsLocalUsername("me2"));
    EXPECT_FALSE(IsLocalUsername(""));
    EXPECT_FALSE(IsLocalUsername(nullptr));
    // With both names empty they are equal, yet must not match; otherwise a peer without a name
    // would pass for the local user while no name is set.
    g_appState.username[0] = '\0';
    EXPECT_FALSE(IsLocalUsername(""));
}

/* --- AddOrUpdatePeer / RemovePeerByIdOrUsername --- */

TEST_F(RosterTest, AddFillsInTheIdOfAKnownName) {
    AddOrUpdatePeer("", "bob");
    g_peerList[0].speaking = true;
    // The id is new, so the entry can only be found by its name; the id is then filled in instead
    // of a second bob being added.
    AddOrUpdatePeer("p7", "bob");
    EXPECT_EQ(Roster(), (Entries{"p7/bob"}));
    EXPECT_TRUE(g_peerList[0].speaking);  // kept across the update
    AddOrUpdatePeer("p7", "");            // an empty name keeps the old one
    EXPECT_EQ(Roster(), (Entries{"p7/bob"}));
    EXPECT_TRUE(g_fakeGui.peerLists.empty());  // callers notify, not this
}

TEST_F(RosterTest, AddSkipsTheLocalUserAndEmptyCalls) {
    // The name alone decides here: having an id does not get the local user into the list.
    AddOrUpdatePeer("p1", "me");
    AddOrUpdatePeer("", "");
    AddOrUpdatePeer(nullptr, nullptr);
    EXPECT_EQ(g_peerCount, 0);
}

TEST_F(RosterTest, AddCutsLongFieldsTo63Characters) {
    const std::string longName(80, 'n');
    AddOrUpdatePeer(std::string(80, 'i').c_str(), longName.c_str());
    EXPECT_EQ(std::string(g_peerList[0].id), std::string(63, 'i'));
    EXPECT_EQ(std::string(g_peerList[0].username), std::string(63, 'n'));
}

TEST_F(RosterTest, The33rdParticipantIsDropped) {
    // Ids run from p0 to p32, so p31 takes the last of the 32 places and p32 is the one too many.
    for (int i = 0; i < 33; ++i) AddOrUpdatePeer(("p" + std::to_string(i)).c_str(), ("user" + std::to_string(i)).c_str());
    EXPECT_EQ(g_peerCount, kMaxPeers);
    EXPECT_EQ(FindPeerById("p32"), nullptr);
    EXPECT_NE(FindPeerById("p31"), nullptr);
    // The search for a known id has to come before the check for a free place, or a full roster
    // could no longer be updated.
    AddOrUpdatePeer("p0", "renamed");  // a known one can still be updated when full
    EXPECT_STREQ(FindPeerById("p0")->username, "renamed");
}

TEST_F(RosterTest, RemovalShiftsLaterEntriesDownInOrder) {
    AddOrUpdatePeer("p1", "ann");
    AddOrUpdatePeer("p2", "bob");
    AddOrUpdatePeer("p3", "cid");
    RemovePeerByIdOrUsername("", "bob");
    EXPECT_EQ(Roster(), (Entries{"p1/ann", "p3/cid"}));
    // The id matches cid's entry although the name matches nobody, so one matching field is enough
    // to remove it.
    RemovePeerByIdOrUsername("p3", "nobody");  // either field matches
    EXPECT_EQ(Roster(), (Entries{"p1/ann"}));
    // Entries may have an empty id or name, so an empty argument that matched would remove peers
    // nobody asked for.
    RemovePeerByIdOrUsername("", "");  // empty fields match nothing
    RemovePeerByIdOrUsername("p9", nullptr);
    EXPECT_EQ(Roster(), (Entries{"p1/ann"}));
}

/* --- SyncPeersFromExistingPeers --- */

TEST_F(RosterTest, SyncRebuildsFromTheArrayAndNotifies) {
    AddOrUpdatePeer("old", "gone");
    SyncPeersFromExistingPeers(
        "{\"roomId\":\"r1\",\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\"},"
        "{\"id\":\"2\",\"username\":\"me\"},{\"id\":\"3\",\"username\":\"bob\"}]}");
    EXPECT_EQ(Roster(), (Entries{"1/ann", "3/bob"}));  // the local user is skipped
    // One notice for the whole rebuild, not one for each entry added.
    ASSERT_EQ(g_fakeGui.peerLists.size(), 1u);
    EXPECT_EQ(FakeGui_LastPeerNames(), (std::vector<std::string>{"ann", "bob"}));
}

TEST_F(RosterTest, SyncKeepsTheSpeakingStateOfWhoIsStillInTheRoom) {
    AddOrUpdatePeer("1", "ann");
    AddOrUpdatePeer("2", "bob");
    g_peerList[0].speaking = true;
    // Both slots are set so that a flag left behind by position would show: cy lands in slot 0,
    // where ann was speaking, and must start silent, while ann takes her flag along to slot 1.
    g_peerList[1].speaking = true;
    // The server's repeat of the roster after a change: ann stays, bob left, cy is new.
    SyncPeersFromExistingPeers(
        "{\"existingPeers\":[{\"id\":\"3\",\"username\":\"cy\"},{\"id\":\"1\",\"username\":\"ann\"}]}");
    ASSERT_EQ(Roster(), (Entries{"3/cy", "1/ann"}));
    EXPECT_FALSE(g_peerList[0].speaking);
    EXPECT_TRUE(g_peerList[1].speaking);
}

TEST_F(RosterTest, SyncReadsEachParticipantsCallMarksFromItsOwnEntry) {
    const struct {
        const char* roster;
        // The letter b stands for muted and deafened together.
        const char* marks;  // per entry: m muted, d deafened, - neither
    } cases[] = {
        {"{\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\",\"muted\":true},"
         "{\"id\":\"2\",\"username\":\"bob\"}]}", "m-"},
        {"{\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\"},"
         "{\"id\":\"2\",\"username\":\"bob\",\"muted\":true,\"deafened\":true}]}", "-b"},
        {"{\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\",\"muted\":false},"
         "{\"id\":\"2\",\"username\":\"a\\\"muted\\\":true\"}]}", "--"},  // a name that reads like a mark
        {"{\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\"},{\"id\":\"2\",\"username\":\"bob\"}]}", "--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roster);
        // The roster is not cleared between cases, so each sync must also replace the marks of the
        // one before: ann, muted in the first case, is expected unmuted in the second under the
        // same id. Speaking is carried over; these marks are not.
        SyncPeersFromExistingPeers(c.roster);
        // Stops the test here if the count is off, since the loop below reads both slots.
        ASSERT_EQ(g_peerCount, 2);
        for (int i = 0; i < 2; ++i) {
            const char mark = c.marks[i];
            EXPECT_EQ(g_peerList[i].muted, mark == 'm' || mark == 'b') << i;
            EXPECT_EQ(g_peerList[i].deafened, mark == 'b') << i;
        }
    }
}

TEST_F(RosterTest, SyncWithAnEmptyArrayClearsAndNotifies) {
    AddOrUpdatePeer("1", "ann");
    // An empty array is a valid roster of nobody, unlike a missing member, which leaves the list
    // as it was.
    SyncPeersFromExistingPeers("{\"existingPeers\":[]}");
    EXPECT_EQ(g_peerCount, 0);
    ASSERT_EQ(g_fakeGui.peerLists.size(), 1u);
    EXPECT_TRUE(g_fakeGui.peerLists.back().empty());
}

TEST_F(RosterTest, SyncWithoutTheMemberChangesNothing) {
    AddOrUpdatePeer("1", "ann");
    // A blank before the bracket or an object in place of the array counts as a missing member, so
    // such text can neither wipe the roster nor cause a notice.
    for (const char* json : {"{\"username\":\"x\"}", "{\"existingPeers\": []}", "{\"existingPeers\":{}}", ""}) {
        SyncPeersFromExistingPeers(json);
    }
    SyncPeersFromExistingPeers(nullptr);
    EXPECT_EQ(Roster(), (Entries{"1/ann"}));
    EXPECT_TRUE(g_fakeGui.peerLists.empty());
}

// The id "before" stands ahead of the array and is ignored. Id 3 has no name after it to borrow,
// so its entry keeps an empty one.
TEST_F(RosterTest, SyncTakesEveryIdAfterTheBracketAndBorrowsTheNextName) {
    // A member without a name takes the next one's; ids past the array count too.
    SyncPeersFromExistingPeers(
        "{\"id\":\"before\",\"existingPeers\":[{\"id\":\"1\"},{\"id\":\"2\",\"username\":\"bob\"}],"
        "\"x\":{\"id\":\"3\"}}");
    // id 1 borrowed bob; id 2 then found that entry by the name and took it over.
    EXPECT_EQ(Roster(), (Entries{"2/bob", "3/"}));
}

// The broken tail ends the scan but does not undo it: ann, read before it, stays and the single
// notice still goes out.
TEST_F(RosterTest, SyncStopsAtAnUnterminatedId) {
    SyncPeersFromExistingPeers("{\"existingPeers\":[{\"id\":\"1\",\"username\":\"ann\"},{\"id\":\"2");
    EXPECT_EQ(Roster(), (Entries{"1/ann"}));
    EXPECT_EQ(g_fakeGui.peerLists.size(), 1u);
}

/* --- Name-only list operations --- */

TEST_F(RosterTest, NameOnlyOperationsNotify) {
    AddPeerToList("ann");
    AddPeerToList("bob");
    AddPeerToList("ann");  // already present: nothing, no notice
    EXPECT_EQ(Roster(), (Entries{"/ann", "/bob"}));
    // Three calls, two notices: the repeated ann changed nothing.
    EXPECT_EQ(g_fakeGui.peerLists.size(), 2u);

    RemovePeerFromList("ann");
    EXPECT_EQ(Roster(), (Entries{"/bob"}));
    EXPECT_EQ(FakeGui_LastPeerNames(), (std::vector<std::string>{"bob"}));

    ClearPeerList();
    EXPECT_EQ(g_peerCount, 0);
    // The last list before this held bob, so an empty one proves that clearing sent a notice of
    // its own.
    EXPECT_TRUE(g_fakeGui.peerLists.back().empty());
}

TEST_F(RosterTest, AddPeerToListStopsAt32) {
    for (int i = 0; i < 40; ++i) AddPeerToList(("u" + std::to_string(i)).c_str());
    EXPECT_EQ(g_peerCount, kMaxPeers);
    // The eight refused names cause no notice, so there are exactly as many lists as entries.
    EXPECT_EQ(g_fakeGui.peerLists.size(), static_cast<size_t>(kMaxPeers));
}

}  // namespace
