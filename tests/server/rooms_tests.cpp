// Rooms: listing, creation and deletion by the space's admin, and the room
// events pushed to the space's room subscribers.
#include "service_client.h"

namespace {

// Drives the room routes of a running service over HTTP and checks the status, the JSON answer and
// the list left behind. Each test starts with a space that has an admin, a member and the one room
// General, so expected list lengths count from one. The refusal tests for rooms run a table of
// cases and then read the list again, to show that a refused request changed nothing. The
// subscriber test listens on WebSockets while the same HTTP calls are made, and the fixture is
// instantiated for both stores.
class RoomsTest : public OnBothStores<SpaceTest> {
protected:
    // The name goes into the JSON as it stands, so a caller can pass JSON escapes of its own, and
    // must escape a quote itself.
    HttpAnswer CreateRoom(const TestUser& user, const std::string& name) {
        return Http(service_, "POST", "/api/spaces/" + spaceId_ + "/rooms",
                    "{\"sessionToken\":\"" + user.token + "\",\"name\":\"" + name + "\"}");
    }
    HttpAnswer DeleteRoom(const TestUser& user, const std::string& roomId, const std::string& confirm) {
        return Http(service_, "DELETE", "/api/spaces/" + spaceId_ + "/rooms/" + roomId,
                    "{\"sessionToken\":\"" + user.token + "\",\"confirmName\":\"" + confirm + "\"}");
    }
    std::string Rooms() { return HttpGet(service_, "/api/spaces/" + spaceId_ + "/rooms", member_.token).body; }
};

TEST_P(RoomsTest, AdminCreatesRoomsInOrder) {
    // Outer spaces are expected to be dropped and the inner run of three cut to one, so the answer
    // and the list both show "Voice Lounge".
    HttpAnswer created = CreateRoom(admin_, " Voice   Lounge ");
    ASSERT_EQ(created.status, 201) << created.body;
    // rfind with position 0 can match at the very start only, so this is a prefix test: id comes
    // first and begins with room_.
    EXPECT_EQ(created.body.rfind("{\"id\":\"room_", 0), 0u);
    EXPECT_EQ(JsonAt(created.body, "name"), "Voice Lounge");
    EXPECT_EQ(JsonAt(created.body, "createdByUserId"), admin_.id);

    std::string rooms = Rooms();
    ASSERT_EQ(JsonLength(rooms, ""), 2);
    EXPECT_EQ(JsonAt(rooms, "0.name"), "General");
    EXPECT_EQ(JsonAt(rooms, "1.name"), "Voice Lounge");
    EXPECT_EQ(JsonAt(rooms, "1.id"), JsonAt(created.body, "id"));
}

TEST_P(RoomsTest, CreateRefusesNonAdminsBadNamesAndDuplicates) {
    // The fourth name is a, backslash, quote, b in memory. The backslash escapes the quote in the
    // body, so the JSON stays valid and the service reads the name a"b.
    struct Case {
        bool asAdmin;
        std::string name;
        int status;
    } cases[] = {
        {false, "Mine", 403},   {true, "x", 400},         {true, "no!", 400},
        {true, "a\\\"b", 400},  {true, std::string(64, 'r'), 400},
        {true, "general", 409},  // the general room exists already, whatever the case
    };
    for (const Case& c : cases) {
        HttpAnswer answer = CreateRoom(c.asAdmin ? admin_ : member_, c.name);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_FALSE(JsonAt(answer.body, "error").empty());
    }
    // Only General is left: none of the six refused requests added a room.
    EXPECT_EQ(JsonLength(Rooms(), ""), 1);
    EXPECT_EQ(HttpGet(service_, "/api/spaces/spc_unknown/rooms", admin_.token).status, 404);
}

TEST_P(RoomsTest, DeleteNeedsTheAdminAndTheExactName) {
    std::string roomId = JsonAt(CreateRoom(admin_, "Music Room").body, "id");
    std::string generalId = JsonAt(Rooms(), "0.id");
    // Each case gets one thing wrong: the user, the letter case, a trailing space or the id. The
    // last has everything right and still gets 409, because General cannot be deleted.
    struct Case {
        bool asAdmin;
        std::string roomId, confirm;
        int status;
    } cases[] = {
        {false, roomId, "Music Room", 403},
        {true, roomId, "music room", 400},
        {true, roomId, "Music Room ", 400},
        {true, "room_unknown", "Music Room", 404},
        {true, generalId, "General", 409},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = DeleteRoom(c.asAdmin ? admin_ : member_, c.roomId, c.confirm);
        EXPECT_EQ(answer.status, c.status) << c.confirm;
        EXPECT_FALSE(JsonAt(answer.body, "error").empty());
    }
    EXPECT_EQ(JsonLength(Rooms(), ""), 2);

    HttpAnswer deleted = DeleteRoom(admin_, roomId, "Music Room");
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(JsonLength(Rooms(), ""), 1);
    // The same request again finds no room, so a repeated delete is a 404 and not a second
    // success.
    EXPECT_EQ(DeleteRoom(admin_, roomId, "Music Room").status, 404);
}

TEST_P(RoomsTest, RoomChangesReachTheSpaceRoomSubscribers) {
    WsClient subscriber, outsider;
    ASSERT_TRUE(subscriber.Connect(WsUrl()));
    ASSERT_TRUE(outsider.Connect(WsUrl()));
    subscriber.Send("{\"type\":\"auth\",\"sessionToken\":\"" + member_.token + "\"}");
    subscriber.Send(SessionMessage("subscribe", spaceId_, member_.token, ",\"channel\":\"spaceRooms\""));
    // Waiting for the snapshot shows that the subscription is in place before a room is created.
    // The answer to auth stays queued in the client meanwhile.
    std::string snapshot = subscriber.WaitFor("rooms:snapshot");
    EXPECT_EQ(JsonAt(snapshot, "spaceId"), spaceId_);
    EXPECT_EQ(JsonAt(snapshot, "rooms.0.name"), "General");

    // The stranger has a valid session but never joined the space, so the subscription itself is
    // refused.
    TestUser stranger = SignUp(service_, "stranger@example.com");
    outsider.Send(SessionMessage("subscribe", spaceId_, stranger.token, ",\"channel\":\"spaceRooms\""));
    EXPECT_EQ(JsonAt(outsider.WaitFor("error"), "requestType"), "subscribe");

    std::string roomId = JsonAt(CreateRoom(admin_, "Events").body, "id");
    std::string created = subscriber.WaitFor("room:created");
    EXPECT_EQ(created.rfind("{\"type\":\"room:created\"", 0), 0u);
    EXPECT_NE(created.find(spaceId_), std::string::npos);
    EXPECT_EQ(JsonAt(created, "room.id"), roomId);

    DeleteRoom(admin_, roomId, "Events");
    std::string deleted = subscriber.WaitFor("room:deleted");
    EXPECT_EQ(JsonAt(deleted, "spaceId"), spaceId_);
    EXPECT_EQ(JsonAt(deleted, "roomId"), roomId);
    // Drain also returns frames queued since the refusal, so this covers the time of both room
    // events.
    for (const std::string& frame : outsider.Drain(100)) EXPECT_EQ(frame.find("room:"), std::string::npos) << frame;
}

TEST_P(RoomsTest, VoiceTicketsGoToMembersForRoomsOfTheirSpace) {
    std::string general = JsonAt(Rooms(), "0.id");
    std::string path = "/api/spaces/" + spaceId_ + "/rooms/" + general + "/voice-ticket";
    HttpAnswer issued = Http(service_, "POST", path, "{\"sessionToken\":\"" + member_.token + "\"}");
    ASSERT_EQ(issued.status, 201) << issued.body;
    EXPECT_EQ(issued.body.rfind("{\"ticket\":\"", 0), 0u) << issued.body;
    EXPECT_EQ(JsonAt(issued.body, "ticket").size(), 64u);
    // JsonAt returns a number as its text, hence the comparison with a string.
    EXPECT_EQ(JsonAt(issued.body, "expiresIn"), "60");
    // A second request for the same member and room must give a different ticket.
    EXPECT_NE(JsonAt(Http(service_, "POST", path, "{\"sessionToken\":\"" + member_.token + "\"}").body, "ticket"),
              JsonAt(issued.body, "ticket"));

    TestUser stranger = SignUp(service_, "stranger@example.com");
    // The fourth case names a room that exists, but under an unknown space. The last has an empty
    // token, so it sends no body and carries the session in the query: the method is what gets
    // refused.
    struct Case {
        const char* method;
        std::string path;
        std::string token;
        int status;
    } cases[] = {
        {"POST", path, stranger.token, 403},
        {"POST", path, std::string(64, '0'), 401},
        {"POST", "/api/spaces/" + spaceId_ + "/rooms/room_none/voice-ticket", member_.token, 404},
        {"POST", "/api/spaces/spc_none/rooms/" + general + "/voice-ticket", member_.token, 404},
        {"GET", path + "?sessionToken=" + member_.token, "", 405},
    };
    for (const Case& c : cases) {
        HttpAnswer refused = Http(service_, c.method, c.path, c.token.empty() ? "" : "{\"sessionToken\":\"" + c.token + "\"}");
        EXPECT_EQ(refused.status, c.status) << c.method << " " << c.path;
        EXPECT_FALSE(JsonAt(refused.body, "error").empty()) << c.path;
    }
}

VELTO_ON_BOTH_STORES(RoomsTest);

}  // namespace
