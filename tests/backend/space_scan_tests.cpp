// Reading the spaces, members and rooms answers into the hub's records: the
// skip and keep rules, the fallbacks, the caps, and answers the service
// never sends (duplicates, nesting, cut text, bad UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/flows/space_scan.h"

namespace {

// The id and name are pasted in unescaped, so a test can pass invalid bytes straight through; a
// quote or backslash would break the JSON. Extra members must bring their own leading comma.
std::string SpaceObject(const std::string& id, const std::string& name, const std::string& extra = "") {
    return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\"" + extra + "}";
}

std::string Array(const std::vector<std::string>& objects) {
    std::string text = "[";
    for (size_t i = 0; i < objects.size(); ++i) text += (i ? "," : "") + objects[i];
    return text + "]";
}

// The scan gets a buffer of full capacity and returns how many records it filled. Shrinking to
// that count makes size() the number of spaces kept, which the tests check before they index. An
// empty user_id stands for nobody signed in.
std::vector<HubServer> ScanSpaces(const std::string& answer, const char* user_id = "") {
    std::vector<HubServer> spaces(kHubMaxSpaces);
    spaces.resize(scan_spaces_answer(answer.c_str(), user_id, spaces.data(), kHubMaxSpaces));
    return spaces;
}

// Of seven objects four are kept, in the order of the answer: spc-1, spc-3, spc-4, spc-2. An id
// counts as taken only once its object is kept, so the nameless spc-2 does not block the later
// one. The keys "_id" and "spaceName" are fallbacks, and an empty "id" falls through to "_id" just
// as a missing one does.
TEST(SpaceScanTest, SpacesKeepTheFirstOfEachIdAndSkipObjectsWithoutIdOrName) {
    const std::vector<HubServer> spaces = ScanSpaces(Array({
        SpaceObject("spc-1", "One"),
        SpaceObject("spc-1", "One again"),
        SpaceObject("spc-2", ""),
        "{\"name\":\"No id\"}",
        "{\"_id\":\"spc-3\",\"spaceName\":\"Three\"}",
        "{\"id\":\"\",\"_id\":\"spc-4\",\"name\":\"Four\"}",
        SpaceObject("spc-2", "Two"),
    }));
    ASSERT_EQ(spaces.size(), 4u);
    EXPECT_STREQ(spaces[0].name, "One");
    EXPECT_STREQ(spaces[1].space_id, "spc-3");
    EXPECT_STREQ(spaces[1].name, "Three");
    EXPECT_STREQ(spaces[2].space_id, "spc-4");
    EXPECT_STREQ(spaces[3].name, "Two") << "an empty name did not take spc-2";
}

// The role has three sources, strongest first: an owner id equal to the signed-in user gives
// "owner", then the answer's knownBy, then "member". The third space shows the middle one: its
// admin is usr-x, not usr-me, so "invited" stands.
TEST(SpaceScanTest, SpaceFieldsDefaultsAndOwnerOverride) {
    const std::vector<HubServer> spaces = ScanSpaces(
        Array({SpaceObject("spc-1", "Mine",
                           ",\"knownBy\":\"member\",\"adminUserId\":\"usr-me\",\"inviteCode\":\"AB12CD34\","
                           "\"imageUrl\":\"/api/spaces/spc-1/image\",\"hasImage\":true,\"description\":\"Hi\""),
               SpaceObject("spc-2", "Owned elsewhere", ",\"ownerUserId\":\"usr-me\""),
               SpaceObject("spc-3", "Invited",
                           ",\"knownBy\":\"invited\",\"adminUserId\":\"usr-x\",\"invitationStatus\":\"pending\","
                           "\"invitationId\":\"inv-1\",\"hasImage\":false"),
               SpaceObject("spc-4", "Plain")}),
        "usr-me");
    ASSERT_EQ(spaces.size(), 4u);
    EXPECT_STREQ(spaces[0].known_by, "owner") << "the admin id overrides knownBy";
    EXPECT_STREQ(spaces[0].invite_code, "AB12CD34");
    EXPECT_STREQ(spaces[0].image_url, "/api/spaces/spc-1/image");
    EXPECT_TRUE(spaces[0].has_image);
    EXPECT_STREQ(spaces[0].description, "Hi");
    EXPECT_STREQ(spaces[1].admin_user_id, "usr-me") << "ownerUserId stands in for adminUserId";
    EXPECT_STREQ(spaces[1].known_by, "owner");
    EXPECT_STREQ(spaces[2].known_by, "invited");
    EXPECT_STREQ(spaces[2].invitation_status, "pending");
    EXPECT_STREQ(spaces[2].invitation_id, "inv-1");
    EXPECT_FALSE(spaces[2].has_image);
    EXPECT_STREQ(spaces[3].known_by, "member");
    EXPECT_STREQ(spaces[3].admin_user_id, "");
    // These fields are the hub's own state and not part of the answer; a freshly scanned space
    // starts collapsed and with no rooms loaded.
    for (const HubServer& space : spaces) {
        EXPECT_FALSE(space.rooms_expanded);
        EXPECT_FALSE(space.rooms_cached);
        EXPECT_EQ(space.room_count, 0);
    }
    // The vector is a temporary, but it lives until the whole comparison is done, so the pointer
    // to known_by is still valid there.
    EXPECT_STREQ(ScanSpaces(Array({SpaceObject("s", "S", ",\"adminUserId\":\"usr-me\"")}), "")[0].known_by, "member")
        << "no signed-in id, no override";
}

TEST(SpaceScanTest, SpacesStopAtThirtyTwoAndCutAnswersLoseOnlyWhatWasCut) {
    std::vector<std::string> objects;
    // One object more than the cap: spc-0 to spc-31 fill the 32 records and spc-32 is dropped
    // without an error.
    for (int i = 0; i < 33; ++i) objects.push_back(SpaceObject("spc-" + std::to_string(i), "S" + std::to_string(i)));
    const std::vector<HubServer> spaces = ScanSpaces(Array(objects));
    ASSERT_EQ(spaces.size(), 32u);
    EXPECT_STREQ(spaces[31].space_id, "spc-31");

    std::string cut = Array({SpaceObject("spc-1", "One"), SpaceObject("spc-2", "Two")});
    // The last ten bytes are e":"Two"}] and so the second object loses its name, its closing brace
    // and the end of the array. The first object is complete and must survive.
    cut.resize(cut.size() - 10);  // the second object loses its end
    ASSERT_EQ(ScanSpaces(cut).size(), 1u);
    EXPECT_TRUE(ScanSpaces("").empty());
    EXPECT_TRUE(ScanSpaces("{\"error\":\"nope\"}").empty());
    // Brackets that never close must end the scan with nothing found instead of running past the
    // end of the text.
    EXPECT_TRUE(ScanSpaces("[[[[{").empty());
}

// Text is kept up to the first invalid byte, so "Bad" remains of the second name, and nothing of
// the third, which drops that space. The second literal is split in two because the b of "byte" is
// a hex digit and would otherwise be read as part of the \xFF escape.
TEST(SpaceScanTest, SpaceTextsAreCutOnCharacterBoundariesAndStayValidUtf8) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 80 bytes of 'é'
    const std::vector<HubServer> spaces = ScanSpaces(Array({
        SpaceObject("spc-1", name),
        SpaceObject("spc-2", "Bad\xFF" "byte"),
        SpaceObject("spc-3", "\xFF"),
        // A nested object inside a space: its keys count if they come first.
        "{\"id\":\"spc-4\",\"owner\":{\"name\":\"Nested\"},\"name\":\"Outer\"}",
    }));
    ASSERT_EQ(spaces.size(), 3u) << "a name that is nothing but an invalid byte is no name";
    // 62 bytes are 31 whole letters of two bytes each; an odd length would mean that a letter was
    // split.
    EXPECT_EQ(std::string(spaces[0].name).size(), 62u);
    EXPECT_STREQ(spaces[1].name, "Bad");
    EXPECT_STREQ(spaces[2].name, "Nested");
}

std::vector<HubSpaceUser> ScanMembers(const std::string& answer) {
    std::vector<HubSpaceUser> users(kHubMaxSpaceUsers);
    users.resize(scan_members_answer(answer.c_str(), users.data(), kHubMaxSpaceUsers));
    return users;
}

// A member runs from an opening brace to the next closing one, with no count of depth. Changing
// this to real nesting would alter what both answers below give.
TEST(SpaceScanTest, MembersArePairedBracesKeptWhenTheyHaveANameOrEmail) {
    const std::vector<HubSpaceUser> users = ScanMembers(
        "{\"spaceId\":\"spc-1\",\"members\":[{\"id\":\"usr-1\",\"username\":\"ana\",\"displayName\":\"Ana\","
        "\"email\":\"ana@x.org\"},{\"id\":\"usr-2\"},{\"id\":\"usr-3\",\"display_name\":\"Bo\"},"
        "{\"id\":\"usr-4\",\"email\":\"c@x.org\"}]}");
    // The first pair starts at the answer's own brace: its leading keys and
    // the first member's are read together, first occurrence winning.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_STREQ(users[0].id, "usr-1");
    EXPECT_STREQ(users[0].display_name, "Ana");
    EXPECT_STREQ(users[0].email, "ana@x.org");
    EXPECT_STREQ(users[1].id, "usr-3") << "a member with only an id is not kept";
    EXPECT_STREQ(users[1].display_name, "Bo");
    EXPECT_STREQ(users[2].username, "");
    EXPECT_STREQ(users[2].email, "c@x.org");

    // The first member ends at the brace that closes "meta", before its username is reached. What
    // was read is an id alone, so it is dropped, and the scan goes on to u2.
    const std::vector<HubSpaceUser> nested =
        ScanMembers("[{\"id\":\"usr-1\",\"meta\":{\"x\":1},\"username\":\"late\"},{\"id\":\"u2\",\"username\":\"b\"}]");
    ASSERT_EQ(nested.size(), 1u) << "a nested object ends its member early";
    EXPECT_STREQ(nested[0].username, "b");
    EXPECT_TRUE(ScanMembers("").empty());
    EXPECT_TRUE(ScanMembers("{{{{").empty());
}

TEST(SpaceScanTest, MembersStopAt256) {
    std::string answer = "[";
    // 300 members are 44 more than fit; the records must hold u0 to u255 in order, and the rest is
    // ignored.
    for (int i = 0; i < 300; ++i) {
        answer += std::string(i ? "," : "") + "{\"id\":\"usr-" + std::to_string(i) + "\",\"username\":\"u" +
                  std::to_string(i) + "\"}";
    }
    const std::vector<HubSpaceUser> users = ScanMembers(answer + "]");
    ASSERT_EQ(users.size(), 256u);
    EXPECT_STREQ(users[255].username, "u255");
}

// Works as the helpers for spaces and members do: full capacity in, then cut to the count
// returned.
std::vector<HubRoom> ScanRooms(const std::string& answer) {
    std::vector<HubRoom> rooms(kHubMaxRooms);
    rooms.resize(scan_rooms_answer(answer.c_str(), rooms.data(), kHubMaxRooms));
    return rooms;
}

TEST(SpaceScanTest, RoomsKeepOneOfEachIdNeedANameAndGetTheFixedCaption) {
    std::vector<std::string> objects = {
        "{\"id\":\"room-1\",\"name\":\"General\",\"createdByUserId\":\"usr-1\",\"userCount\":9,"
        "\"description\":\"ignored\"}",
        "{\"id\":\"room-1\",\"name\":\"Twice\"}",
        "{\"id\":\"room-2\"}",
        "{\"id\":\"room-3\",\"name\":\"\"}",
        "{\"_id\":\"room-4\",\"roomName\":\"Music\"}",
    };
    // The five objects above yield two rooms, room-1 and room-4. The forty added here bring the
    // list past the cap, so r0 to r29 fill the remaining thirty places and the last ten are left
    // out.
    for (int i = 0; i < 40; ++i) objects.push_back("{\"id\":\"r" + std::to_string(i) + "\",\"name\":\"R\"}");
    const std::vector<HubRoom> rooms = ScanRooms("{\"rooms\":" + Array(objects) + "}");
    ASSERT_EQ(rooms.size(), 32u);
    EXPECT_STREQ(rooms[0].name, "General");
    EXPECT_STREQ(rooms[0].created_by_user_id, "usr-1");
    EXPECT_STREQ(rooms[1].room_id, "room-4");
    EXPECT_STREQ(rooms[1].name, "Music");
    for (const HubRoom& room : rooms) {
        // The first room came with a userCount of 9 and a description of its own; neither is taken
        // from the answer, and each room gets zero and the same caption.
        EXPECT_EQ(room.user_count, 0);
        EXPECT_STREQ(room.description, "Sala de voz");
    }
}

}  // namespace
