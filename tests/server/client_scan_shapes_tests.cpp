// The service's answers read the way the client reads them: with its own
// shallow scanners (first occurrence of a key, the array walk, flat brace
// pairs, the forward scan of history pages). Each value the client would
// store is compared with what a full JSON parser finds in the same answer,
// so a field order or nesting that only the shallow reading gets wrong shows.
#include "backend/json_scan.h"
#include "service_client.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

/* --- The client's readings --- */

// extract_json_string_field into a buffer of the client's capacity.
std::string First(const std::string& text, const char* key, size_t capacity) {
    // The buffer starts zeroed and a failed lookup yields an empty string, so a missing key and an
    // empty value look alike to the comparisons below.
    std::vector<char> out(capacity, '\0');
    return extract_json_string_field(text.c_str(), key, out.data(), capacity) ? out.data() : "";
}

// Points into the scanned string without owning it. The string must outlive the slice and stay
// unchanged, which is why the tests keep each answer in a named variable before walking it.
struct Slice {
    const char* start;
    const char* end;  // exclusive
};

// The fallback key is tried when the lookup of the first one returns false, inside the same slice,
// so a value of a neighbouring object cannot slip in.
std::string InRange(const Slice& slice, const char* key, size_t capacity, const char* fallbackKey = nullptr) {
    std::vector<char> out(capacity, '\0');
    if (extract_json_string_field_in_range(slice.start, slice.end, key, out.data(), capacity)) return out.data();
    if (fallbackKey && extract_json_string_field_in_range(slice.start, slice.end, fallbackKey, out.data(), capacity))
        return out.data();
    return "";
}

// The objects standing directly in the first array that holds an object.
std::vector<Slice> WalkObjects(const std::string& text) {
    std::vector<Slice> objects;
    // The cursor carries the scanner's place from one call to the next. It starts null for a new
    // text and must be handed back untouched until the function returns false.
    const char* cursor = nullptr;
    const char* start = nullptr;
    // Set to the closing brace itself, so the loop stores end + 1 to get the exclusive end a Slice
    // wants.
    const char* end = nullptr;
    while (find_next_top_level_json_object(text.c_str(), &cursor, &start, &end)) objects.push_back({start, end + 1});
    return objects;
}

// An empty string stands for a field the scan did not find.
struct Member {
    std::string id, username, displayName, email;
};

// Each '{' paired with the next '}', from the answer's first brace on; an
// entry counts only with a name or an e-mail.
std::vector<Member> PairMembers(const std::string& text) {
    // This pairing knows nothing of nesting or strings. In {"id":"a","x":{"y":1},"email":"e"} the
    // first '{' would pair with the brace after 1 and the e-mail would be lost, so it suits flat
    // member objects with no braces in their values.
    std::vector<Member> members;
    size_t position = 0;
    // Stops at 256 entries. A longer list would come back short and fail the count comparison with
    // the full parser.
    while (members.size() < 256) {
        size_t open = text.find('{', position);
        if (open == std::string::npos) break;
        size_t close = text.find('}', open);
        if (close == std::string::npos) break;
        // The added 1 takes the closing brace into the slice, since the end is exclusive.
        Slice slice{text.c_str() + open, text.c_str() + close + 1};
        Member member{InRange(slice, "id", 64), InRange(slice, "username", 64),
                      InRange(slice, "displayName", 64, "display_name"), InRange(slice, "email", 128)};
        // An object that has just an id is left out, which also makes the result shorter than the
        // array.
        if (!member.username.empty() || !member.displayName.empty() || !member.email.empty())
            members.push_back(member);
        // Moves past the pair whether or not it was kept; otherwise a skipped object would be
        // found again without end.
        position = close + 1;
    }
    return members;
}

// Raw bytes as they stand between the quotes of the frame. Escapes are not decoded, so a backslash
// in the JSON stays in the value.
struct HistoryMessage {
    std::string sender, createdAt, text;
};

// With no messages array the page still carries hasMore and nextBefore, and the list is empty.
// nextBefore goes into the next request as its "before".
struct HistoryPage {
    bool hasMore = false;
    std::string nextBefore;
    std::vector<HistoryMessage> messages;
};

// Up to the next double quote (escaped or not), at most limit bytes.
std::string UpToQuote(const char* value, size_t limit) {
    size_t length = 0;
    while (value[length] && value[length] != '"' && length < limit) length++;
    return std::string(value, length);
}

// The page compacted, then sender, text and createdAt each found forward
// from one position, the scan going on right after the text.
HistoryPage ScanHistory(const std::string& frame) {
    // The search patterns below contain no blanks, so they match only where none stand around the
    // colons and the opening bracket. That is why the frame is compacted before anything is looked
    // up.
    std::vector<char> compact(65536, '\0');
    compact_json_for_scan(frame.c_str(), compact.data(), compact.size());
    HistoryPage page;
    bool flag = false;
    // True only when the field was found and holds true; a missing field counts as no further
    // page.
    page.hasMore = extract_json_bool_field(compact.data(), "hasMore", &flag) && flag;
    page.nextBefore = First(compact.data(), "nextBefore", 64);
    const char* messages = strstr(compact.data(), "\"messages\":[");
    if (!messages) return page;
    // Each pattern includes the value's opening quote, so the match plus its length is the first
    // byte of the value. Quoted JSON inside a message does not match: there a backslash stands
    // before the quote that closes the key.
    static const char kSender[] = "\"senderDisplayName\":\"", kText[] = "\"text\":\"", kCreatedAt[] = "\"createdAt\":\"";
    const char* position = messages + strlen("\"messages\":[");
    while (page.messages.size() < 256) {
        // All three searches start at the same place, so sender and createdAt must come before the
        // text in each message. Were createdAt behind the text, the next round would start in
        // front of it and give the second message the first one's time.
        const char* sender = strstr(position, kSender);
        const char* text = strstr(position, kText);
        const char* createdAt = strstr(position, kCreatedAt);
        // A missing time is tolerated and stored empty, while a missing sender or text ends the
        // page.
        if (!sender || !text) break;
        HistoryMessage message{UpToQuote(sender + strlen(kSender), 95),
                               createdAt ? UpToQuote(createdAt + strlen(kCreatedAt), 63) : "",
                               UpToQuote(text + strlen(kText), 511)};
        // Lands on the quote that ended the text, or inside the text when it was cut at 511 bytes.
        // Because the value is undecoded, its size equals the bytes passed in the frame.
        position = text + strlen(kText) + message.text.size();
        page.messages.push_back(message);
    }
    return page;
}

// The full parser's value to compare with: index 2 and key "name" become the path "2.name".
std::string Item(const std::string& json, size_t index, const char* key) {
    return JsonAt(json, std::to_string(index) + "." + key);
}

class ClientScanTest : public SpaceTest {};

/* --- Answers --- */

TEST_F(ClientScanTest, SessionAnswersGiveTheUsersOwnIdByFirstOccurrence) {
    // The order matters: the start yields the request id, the approval settles that request, and
    // the poll then delivers the finished sign-in.
    GoogleStart google = StartGoogle(service_);
    ASSERT_EQ(Decide(service_, "approve", google.requestId, "gina@example.com").status, 200);
    HttpAnswer googleDone = Poll(service_, google.requestId);
    ASSERT_EQ(First(googleDone.body, "status", 32), "completed") << googleDone.body;
    std::string ginaId = JsonAt(googleDone.body, "id");

    // The requests run in order while the table is being built, so all answers are there before
    // the first one is checked.
    struct Case {
        const char* what;
        HttpAnswer answer;
        std::string id, username, email;
    } cases[] = {
        {"sign-up", Http(service_, "POST", "/api/auth/signup",
                         std::string("{\"email\":\"Neu@Example.com\",\"password\":\"") + kTestPassword + "\"}"),
         "", "neu", "neu@example.com"},
        {"login", Http(service_, "POST", "/api/auth/login",
                       "{\"email\":\"member@example.com\",\"password\":\"" + std::string(kTestPassword) + "\"}"),
         member_.id, "member", "member@example.com"},
        {"restore", Http(service_, "POST", "/api/auth/session/restore", "{\"sessionToken\":\"" + admin_.token + "\"}"),
         admin_.id, "admin", "admin@example.com"},
        {"Google completed", googleDone, ginaId, "GinaG", "gina@example.com"},
    };
    // Had an answer a nested object with its own "id" ahead of the user's, First would return that
    // one and the comparison would fail. The sign-up row also shows the address and the name
    // derived from it coming back in lower case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.answer.body);
        ASSERT_LT(c.answer.status, 300);
        // A new account's id is the one its own answer carries at the top level.
        std::string id = c.id.empty() ? JsonAt(c.answer.body, "id") : c.id;
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(First(c.answer.body, "id", 64), id);
        EXPECT_EQ(First(c.answer.body, "username", 64), c.username);
        EXPECT_EQ(First(c.answer.body, "email", 128), c.email);
        std::string token = First(c.answer.body, "sessionToken", 256);
        EXPECT_EQ(token, JsonAt(c.answer.body, "sessionToken"));
        // Using the scanned token proves that it arrived whole and opens a session, beyond
        // matching the parser's text.
        EXPECT_EQ(HttpGet(service_, "/api/spaces", token).status, 200);
    }
}

TEST_F(ClientScanTest, SpaceListWalkReadsEachSpaceInsideItsOwnObject) {
    // Braces, brackets and quotes in a description must not move the walk.
    std::string pictured = JsonAt(
        Http(service_, "POST", "/api/spaces",
             "{\"sessionToken\":\"" + member_.token +
                 "\",\"name\":\"Pictured\",\"description\":\"say \\\"hi\\\" {\\\"id\\\":\\\"x\\\"} [{}]\","
                 "\"imageBase64\":\"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
                 "RU5ErkJggg==\",\"imageMimeType\":\"image/png\"}")
            .body,
        "id");
    ASSERT_FALSE(pictured.empty());
    std::string invitingSpace = CreateSpace(service_, admin_, "Inviting");
    HttpAnswer invited = Http(service_, "POST", "/api/spaces/" + invitingSpace + "/invitations",
                              "{\"sessionToken\":\"" + admin_.token + "\",\"email\":\"member@example.com\"}");
    ASSERT_EQ(invited.status, 201) << invited.body;

    // Three spaces are expected here: the one the fixture provides, the one the member just
    // created, and the one the member is invited to.
    std::string list = HttpGet(service_, "/api/spaces", member_.token).body;
    std::vector<Slice> objects = WalkObjects(list);
    // The counts must agree before the loop, because index i has to mean the same object in the
    // walk and in the parsed array.
    ASSERT_EQ(static_cast<int>(objects.size()), JsonLength(list, "")) << list;
    ASSERT_EQ(objects.size(), 3u) << list;
    // The fallback is the other spelling the client accepts. Item asks for the main key alone, so
    // the check is really that the service uses the main spelling.
    struct Key {
        const char* key;
        size_t capacity;
        const char* fallback;
    } keys[] = {
        {"id", 128, "_id"},
        {"name", 128, "spaceName"},
        {"knownBy", 16, nullptr},
        {"adminUserId", 64, "ownerUserId"},
        {"invitationStatus", 16, nullptr},
        {"invitationId", 64, nullptr},
        {"inviteCode", 64, nullptr},
        {"imageUrl", 256, nullptr},
        {"description", 256, nullptr},
    };
    int invitedSeen = 0, picturedSeen = 0;
    for (size_t i = 0; i < objects.size(); i++) {
        for (const Key& k : keys)
            EXPECT_EQ(InRange(objects[i], k.key, k.capacity, k.fallback), Item(list, i, k.key)) << k.key << " " << list;
        bool hasImage = false;
        // Whether the flag was found is kept apart from its value, so a missing hasImage is not
        // mistaken for false.
        bool found = extract_json_bool_field_in_range(objects[i].start, objects[i].end, "hasImage", &hasImage);
        EXPECT_TRUE(found);
        EXPECT_EQ(hasImage ? "true" : "false", Item(list, i, "hasImage"));

        std::string id = InRange(objects[i], "id", 128);
        // The invited space must not show its invite code before the invitation is accepted, while
        // the other two must show theirs.
        if (id == invitingSpace) {
            invitedSeen++;
            EXPECT_EQ(InRange(objects[i], "knownBy", 16), "invited");
            EXPECT_EQ(InRange(objects[i], "invitationStatus", 16), "pending");
            EXPECT_EQ(InRange(objects[i], "invitationId", 64), JsonAt(invited.body, "id"));
            EXPECT_EQ(InRange(objects[i], "inviteCode", 64), "");
        } else {
            EXPECT_NE(InRange(objects[i], "inviteCode", 64), "") << id;
        }
        if (id == pictured) {
            picturedSeen++;
            // Relative and without a query: the client appends "?sessionToken=".
            EXPECT_EQ(InRange(objects[i], "imageUrl", 256), "/api/spaces/" + pictured + "/image");
            EXPECT_TRUE(hasImage);
            EXPECT_EQ(InRange(objects[i], "adminUserId", 64), member_.id);
        }
    }
    // Without these counts, ids that matched nothing would skip the checks inside the branches
    // unnoticed.
    EXPECT_EQ(invitedSeen, 1);
    EXPECT_EQ(picturedSeen, 1);

    // Joining by code: the first "id" of the answer is the joined space.
    TestUser third = SignUp(service_, "third@example.com");
    HttpAnswer joined = Http(service_, "POST", "/api/spaces/join-by-code",
                             "{\"sessionToken\":\"" + third.token + "\",\"inviteCode\":\"" +
                                 InviteCodeOf(service_, admin_, spaceId_) + "\"}");
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(First(joined.body, "id", 128), spaceId_);
}

TEST_F(ClientScanTest, MembersPairedBraceByBraceAreWholeMembers) {
    GoogleStart google = StartGoogle(service_);
    // The apostrophe and the plus sign test that an unusual address comes through the flat scan
    // unchanged.
    ASSERT_EQ(Decide(service_, "approve", google.requestId, "o'neil+chat@example.com").status, 200);
    std::string googleToken = JsonAt(Poll(service_, google.requestId).body, "sessionToken");
    // Only the session token is filled in; the other three fields stay empty.
    JoinByCode(service_, TestUser{"", "", "", googleToken}, InviteCodeOf(service_, admin_, spaceId_));

    std::string answer = HttpGet(service_, "/api/spaces/" + spaceId_ + "/members", member_.token).body;
    std::vector<Member> members = PairMembers(answer);
    // A nested object or a brace in a value would upset the pairing, and this count is the first
    // place it would usually show. The three members are the admin, the member and the Google
    // user.
    ASSERT_EQ(static_cast<int>(members.size()), JsonLength(answer, "")) << answer;
    ASSERT_EQ(members.size(), 3u) << answer;
    bool googleUserSeen = false;
    for (size_t i = 0; i < members.size(); i++) {
        EXPECT_EQ(members[i].id, Item(answer, i, "id")) << answer;
        EXPECT_EQ(members[i].username, Item(answer, i, "username")) << answer;
        EXPECT_EQ(members[i].displayName, Item(answer, i, "displayName")) << answer;
        EXPECT_EQ(members[i].email, Item(answer, i, "email")) << answer;
        // Turns true only if the entry with this address also carries the expected name, so a name
        // taken from a neighbour fails the test.
        if (members[i].email == "o'neil+chat@example.com") googleUserSeen = members[i].username == "GinaG";
    }
    EXPECT_TRUE(googleUserSeen) << answer;
}

TEST_F(ClientScanTest, RoomsWalkGivesEveryRoom) {
    // The names cover a blank, a dot, digits, an underscore and a hyphen.
    for (const char* name : {"Gaming", "Music 2.0", "late_night-talk"}) {
        HttpAnswer created = Http(service_, "POST", "/api/spaces/" + spaceId_ + "/rooms",
                                  "{\"sessionToken\":\"" + admin_.token + "\",\"name\":\"" + name + "\"}");
        ASSERT_EQ(created.status, 201) << created.body;
    }
    std::string answer = HttpGet(service_, "/api/spaces/" + spaceId_ + "/rooms", member_.token).body;
    std::vector<Slice> rooms = WalkObjects(answer);
    ASSERT_EQ(static_cast<int>(rooms.size()), JsonLength(answer, "")) << answer;
    // A lower bound, so rooms that exist besides the three created here do no harm.
    ASSERT_GE(rooms.size(), 3u);
    for (size_t i = 0; i < rooms.size(); i++) {
        // Asked without the fallback and required to be non-empty, since the comparison on the
        // next line would also pass if both readings were empty.
        EXPECT_FALSE(InRange(rooms[i], "id", 64).empty()) << answer;
        EXPECT_EQ(InRange(rooms[i], "id", 64, "_id"), Item(answer, i, "id")) << answer;
        EXPECT_EQ(InRange(rooms[i], "name", 64, "roomName"), Item(answer, i, "name")) << answer;
        EXPECT_EQ(InRange(rooms[i], "createdByUserId", 64), Item(answer, i, "createdByUserId")) << answer;
    }
    // The room created last must also come last in the walk.
    EXPECT_EQ(InRange(rooms.back(), "name", 64), "late_night-talk");
}

TEST_F(ClientScanTest, HistoryPagesScanSenderTimeAndTextPerMessage) {
    WsClient admin, member;
    // Both sockets join before anything is sent, so each can wait for the echo of its own
    // messages.
    ASSERT_TRUE(admin.Connect(WsUrl()) && member.Connect(WsUrl()));
    ASSERT_TRUE(admin.AuthAndJoin(admin_.token, spaceId_));
    ASSERT_TRUE(member.AuthAndJoin(member_.token, spaceId_));
    const std::string kGreeting = "Gr\u00fc\u00dfe \xf0\x9f\x91\x8b, {braces} and [brackets]";
    struct Sent {
        bool byAdmin;
        std::string json;      // the text as it stands in the frame
        std::string expected;  // what the client shows: values end at the first quote, escaped or not
    } sent[] = {
        {true, "first", "first"},
        {false, kGreeting, kGreeting},
        {true, "he said \\\"senderDisplayName\\\":\\\"x\\\"", "he said \\"},
        {false, "back\\\\slash", "back\\\\slash"},
        {true, "last one", "last one"},
    };
    for (const Sent& s : sent) {
        WsClient& client = s.byAdmin ? admin : member;
        const TestUser& user = s.byAdmin ? admin_ : member_;
        client.Send(SessionMessage("message:send", spaceId_, user.token, ",\"text\":\"" + s.json + "\""));
        // The other's messages reach this socket too: wait for this one's echo,
        // so the history holds every message in the order sent.
        std::string text = JsonAt("{\"text\":\"" + s.json + "\"}", "text"), echo;
        do echo = client.WaitFor("message:new");
        while (!echo.empty() && JsonAt(echo, "text") != text);
        // An empty echo means that waiting gave up; it ends the loop above and is reported here
        // with the text that went missing.
        ASSERT_FALSE(echo.empty()) << s.json;
    }

    // Two pages of three and two, oldest first inside each page.
    std::vector<HistoryMessage> all;
    std::string before;
    for (int pageIndex = 0; pageIndex < 2; pageIndex++) {
        // The first request has no "before" and gets the newest messages; the second passes on the
        // nextBefore of the first page.
        admin.Send(SessionMessage("messages:history", spaceId_, admin_.token,
                                  ",\"limit\":3" + (before.empty() ? "" : ",\"before\":\"" + before + "\"")));
        std::string frame = admin.WaitFor("messages:history");
        HistoryPage page = ScanHistory(frame);
        int count = JsonLength(frame, "messages");
        // Must hold before the loop, which indexes page.messages up to the parser's count.
        ASSERT_EQ(static_cast<int>(page.messages.size()), count) << frame;
        for (int i = 0; i < count; i++) {
            std::string path = "messages." + std::to_string(i) + ".";
            EXPECT_EQ(page.messages[i].sender, JsonAt(frame, path + "senderDisplayName")) << frame;
            EXPECT_EQ(page.messages[i].createdAt, JsonAt(frame, path + "createdAt")) << frame;
        }
        EXPECT_EQ(page.hasMore, JsonAt(frame, "hasMore") == "true") << frame;
        EXPECT_EQ(page.nextBefore, JsonAt(frame, "nextBefore")) << frame;
        // Later pages are older, so they go in front. With five messages and a limit of 3, the
        // first page holds entries 2 to 4 and the second puts 0 and 1 before them, giving the
        // order sent.
        all.insert(all.begin(), page.messages.begin(), page.messages.end());
        before = page.nextBefore;
        // An empty "before" here would make the second request ask for the newest page again.
        if (pageIndex == 0) {
            ASSERT_TRUE(page.hasMore && !before.empty()) << frame;
        }
    }
    EXPECT_TRUE(before.empty());
    ASSERT_EQ(all.size(), std::size(sent));
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].text, sent[i].expected) << i;
        // The senders alternate, so a scan that slipped by one message would show the wrong name.
        EXPECT_EQ(all[i].sender, sent[i].byAdmin ? "admin" : "member") << i;
        EXPECT_FALSE(all[i].createdAt.empty()) << i;
    }
}

}  // namespace
