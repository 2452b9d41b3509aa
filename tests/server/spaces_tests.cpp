// Spaces: creation with and without an image, the list as each user sees
// it, members, joining by code, and our own invitation endpoints.
#include "raw_client.h"
#include "service_client.h"

#include <glib.h>
#include <unistd.h>

namespace {

// The length 16 is given because the literal holds NUL bytes; without it the string would end
// after the 8-byte signature. With the 40 filler bytes this makes 56 bytes: the start of a PNG but
// no decodable picture, so the tests rest on the leading bytes alone.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, 'x');

std::string Base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    // The text is copied before g_free, because g_base64_encode hands ownership of its buffer to
    // the caller.
    std::string result = text;
    g_free(text);
    return result;
}

// Name, image and mime go into the JSON without escaping, so callers must pass text free of quotes
// and backslashes. The image is expected as Base64 already; when it is empty both image fields are
// left out and mime is ignored.
std::string SpaceBody(const TestUser& user, const std::string& name, const std::string& image = "",
                      const std::string& mime = "") {
    std::string body = "{\"sessionToken\":\"" + user.token + "\",\"name\":\"" + name + "\",\"description\":\"\"";
    if (!image.empty()) body += ",\"imageBase64\":\"" + image + "\",\"imageMimeType\":\"" + mime + "\"";
    return body + "}";
}

// The list entry of a space, or "" when the user does not see it.
std::string ListEntry(const LocalService& service, const TestUser& user, const std::string& spaceId, int* index) {
    std::string list = HttpGet(service, "/api/spaces", user.token).body;
    for (int i = 0; i < JsonLength(list, ""); i++) {
        // The index is written only on a match and keeps its former value on a miss. That is why
        // callers start it at -1 and check it before they read fields.
        if (JsonAt(list, std::to_string(i) + ".id") == spaceId) {
            *index = i;
            // The whole list is returned, not the single entry, so the caller needs both the text
            // and the index to read a field through Field.
            return list;
        }
    }
    return "";
}

// Builds a path into the array that ListEntry returned: index 0 and key "name" give "0.name".
std::string Field(const std::string& list, int index, const char* key) {
    return JsonAt(list, std::to_string(index) + "." + key);
}

class SpacesTest : public OnBothStores<ServiceTest> {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the sign-ups would go on with no service to talk to.
        if (!Started()) return;
        admin_ = SignUp(service_, "admin@example.com");
        other_ = SignUp(service_, "other@example.com");
    }
    TestUser admin_, other_;
};

TEST_P(SpacesTest, CreatedSpaceIsListedForItsAdminWithAGeneralRoom) {
    // The name has outer blanks and a run of three inside. The list must show "My Space 2.0", so
    // the ends are trimmed and inner runs shrink to one space, while digits and the dot are kept.
    HttpAnswer created = Http(service_, "POST", "/api/spaces", SpaceBody(admin_, "  My   Space 2.0 "));
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = JsonAt(created.body, "id");
    // rfind with position 0 can match only at the very start, so this is a prefix test. It also
    // fixes id as the first field of the answer.
    EXPECT_EQ(created.body.rfind("{\"id\":\"spc_", 0), 0u);

    int index = -1;
    std::string list = ListEntry(service_, admin_, id, &index);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Field(list, index, "name"), "My Space 2.0");
    EXPECT_EQ(Field(list, index, "adminUserId"), admin_.id);
    EXPECT_EQ(Field(list, index, "knownBy"), "owner");
    EXPECT_EQ(Field(list, index, "inviteCode").size(), 8u);
    EXPECT_EQ(Field(list, index, "imageUrl"), "");
    EXPECT_EQ(Field(list, index, "hasImage"), "false");
    EXPECT_EQ(ListEntry(service_, other_, id, &index), "");

    std::string rooms = HttpGet(service_, "/api/spaces/" + id + "/rooms", admin_.token).body;
    ASSERT_EQ(JsonLength(rooms, ""), 1);
    EXPECT_EQ(JsonAt(rooms, "0.name"), "General");
}

// Each body breaks one rule, and the last one has no name at all. The svg case carries real PNG
// bytes, so it is the declared type that gets it refused. The oversized image is 56 + 5242880 =
// 5242936 bytes and gets 413 instead of 400.
TEST_P(SpacesTest, CreateRefusesBadNamesAndImages) {
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {SpaceBody(admin_, "x"), 400},
        {SpaceBody(admin_, "   "), 400},
        {SpaceBody(admin_, "Bad/Name"), 400},
        {SpaceBody(admin_, std::string(64, 'a')), 400},
        {SpaceBody(admin_, "Pics", "not base64!", "image/png"), 400},
        {SpaceBody(admin_, "Pics", Base64("plain text, no image"), "image/png"), 400},
        {SpaceBody(admin_, "Pics", Base64(kPngBytes), "image/svg+xml"), 400},
        {SpaceBody(admin_, "Pics", Base64(kPngBytes + std::string(5242880, 'x')), "image/png"), 413},
        {"{\"sessionToken\":\"" + admin_.token + "\"}", 400},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = Http(service_, "POST", "/api/spaces", c.body);
        // The body is cut for the message because the oversized case holds about 7 million Base64
        // characters.
        EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 160);
        EXPECT_FALSE(JsonAt(answer.body, "error").empty());
    }
    // After all the refusals the admin's list must still be empty: a refused request may not leave
    // a space behind, even when only its image was at fault.
    EXPECT_EQ(JsonLength(HttpGet(service_, "/api/spaces", admin_.token).body, ""), 0);
}

TEST_P(SpacesTest, ImageIsServedToMembersOnly) {
    // 56 bytes plus 5242824 of filler give 5242880, which must be accepted.
    // CreateRefusesBadNamesAndImages goes 56 bytes above this and gets 413.
    std::string image = kPngBytes + std::string(5242880 - kPngBytes.size(), 'y');  // exactly 5 MB
    HttpAnswer created = Http(service_, "POST", "/api/spaces", SpaceBody(admin_, "Pictures", Base64(image), "image/jpeg"));
    ASSERT_EQ(created.status, 201) << created.body.substr(0, 200);
    std::string id = JsonAt(created.body, "id");
    EXPECT_EQ(JsonAt(created.body, "imageUrl"), "/api/spaces/" + id + "/image");
    EXPECT_EQ(JsonAt(created.body, "hasImage"), "true");

    HttpAnswer served = HttpGet(service_, "/api/spaces/" + id + "/image", admin_.token);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.contentType, "image/png");  // the type of the bytes, not the declared one
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 5 MB strings on a mismatch.
    EXPECT_TRUE(served.body == image);

    // Three refusals are kept apart: 403 for a valid user who is not a member, 401 for an unknown
    // token, and 404 for a member whose space has no image.
    EXPECT_EQ(HttpGet(service_, "/api/spaces/" + id + "/image", other_.token).status, 403);
    EXPECT_EQ(HttpGet(service_, "/api/spaces/" + id + "/image", "bad").status, 401);
    std::string plain = CreateSpace(service_, admin_, "Plain");
    EXPECT_EQ(HttpGet(service_, "/api/spaces/" + plain + "/image", admin_.token).status, 404);
}

TEST_P(SpacesTest, JoinByCodeMakesAMember) {
    std::string id = CreateSpace(service_, admin_, "Club");
    std::string code = InviteCodeOf(service_, admin_, id);
    EXPECT_EQ(HttpGet(service_, "/api/spaces/" + id + "/members", other_.token).status, 403);

    // The code is sent in lower case with a blank on either side, so the service has to ignore
    // both case and outer spaces when it looks the code up.
    std::string lowered = code;
    for (char& c : lowered) c = g_ascii_tolower(c);
    HttpAnswer joined = Http(service_, "POST", "/api/spaces/join-by-code",
                             "{\"sessionToken\":\"" + other_.token + "\",\"inviteCode\":\" " + lowered + " \"}");
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(JsonAt(joined.body, "id"), id);
    EXPECT_EQ(JsonAt(joined.body, "knownBy"), "member");
    // Joining twice changes nothing.
    JoinByCode(service_, other_, code);

    HttpAnswer members = HttpGet(service_, "/api/spaces/" + id + "/members", other_.token);
    ASSERT_EQ(members.status, 200);
    // Two entries, although other_ has joined twice by now: the second join must not add a second
    // membership. The request itself is the one that got 403 before the join.
    ASSERT_EQ(JsonLength(members.body, ""), 2);
    EXPECT_EQ(members.body.rfind("[{\"id\":", 0), 0u);
    EXPECT_EQ(JsonAt(members.body, "0.id"), admin_.id);
    EXPECT_EQ(JsonAt(members.body, "0.role"), "admin");
    EXPECT_EQ(JsonAt(members.body, "1.username"), "other");
    EXPECT_EQ(JsonAt(members.body, "1.displayName"), "other");
    EXPECT_EQ(JsonAt(members.body, "1.email"), "other@example.com");

    for (const char* bad : {"", "NOPE1234"}) {
        HttpAnswer refused = Http(service_, "POST", "/api/spaces/join-by-code",
                                  "{\"sessionToken\":\"" + other_.token + "\",\"inviteCode\":\"" + bad + "\"}");
        // *bad is the terminating zero for the empty code, which is a malformed request (400).
        // NOPE1234 is well formed but matches no space (404).
        EXPECT_EQ(refused.status, *bad ? 404 : 400);
    }
}

TEST_P(SpacesTest, InvitedUserSeesThePendingInvitationAndAnswersIt) {
    std::string id = CreateSpace(service_, admin_, "Invites");
    // The capital O differs from the address other_ signed up with, so the invitation reaches that
    // account only if addresses are compared without regard to case.
    std::string inviteBody = "{\"sessionToken\":\"" + admin_.token + "\",\"email\":\"Other@example.com\"}";
    HttpAnswer invited = Http(service_, "POST", "/api/spaces/" + id + "/invitations", inviteBody);
    ASSERT_EQ(invited.status, 201) << invited.body;
    std::string invitationId = JsonAt(invited.body, "id");
    // A second invitation while the first is pending is a conflict. The same body is sent again at
    // the end of the test, where the conflict is that the user is already a member.
    EXPECT_EQ(Http(service_, "POST", "/api/spaces/" + id + "/invitations", inviteBody).status, 409);

    int index = -1;
    std::string list = ListEntry(service_, other_, id, &index);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Field(list, index, "knownBy"), "invited");
    EXPECT_EQ(Field(list, index, "invitationStatus"), "pending");
    EXPECT_EQ(Field(list, index, "invitationId"), invitationId);
    // An invited user sees the space in the list but gets neither its invite code nor, below, its
    // rooms. Both wait for the invitation to be accepted.
    EXPECT_EQ(Field(list, index, "inviteCode"), "");
    EXPECT_EQ(HttpGet(service_, "/api/spaces/" + id + "/rooms", other_.token).status, 403);

    std::string acceptPath = "/api/invitations/" + invitationId + "/accept";
    // The two refused attempts come before the real one on purpose of order: they must leave the
    // invitation pending, or the accept by other_ would no longer return 200.
    EXPECT_EQ(Http(service_, "POST", acceptPath, "{\"sessionToken\":\"" + admin_.token + "\"}").status, 403);
    EXPECT_EQ(Http(service_, "POST", acceptPath, "{}").status, 401);
    HttpAnswer accepted = Http(service_, "POST", acceptPath, "{\"sessionToken\":\"" + other_.token + "\"}");
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(JsonAt(accepted.body, "knownBy"), "member");
    // An invitation can be answered once; accepting it again is a conflict even for the invited
    // user.
    EXPECT_EQ(Http(service_, "POST", acceptPath, "{\"sessionToken\":\"" + other_.token + "\"}").status, 409);
    list = ListEntry(service_, other_, id, &index);
    EXPECT_EQ(Field(list, index, "knownBy"), "member");
    EXPECT_EQ(Http(service_, "POST", "/api/spaces/" + id + "/invitations", inviteBody).status, 409);
}

TEST_P(SpacesTest, DeclineAndJoinByCodeSettleInvitations) {
    TestUser third = SignUp(service_, "third@example.com");
    std::string id = CreateSpace(service_, admin_, "Settle");
    // Invites as the admin and returns the invitation id, which the decline path needs. For the
    // third user the id is dropped, since that user joins by code instead.
    auto invite = [&](const TestUser& user) {
        HttpAnswer answer = Http(service_, "POST", "/api/spaces/" + id + "/invitations",
                                 "{\"sessionToken\":\"" + admin_.token + "\",\"email\":\"" + user.email + "\"}");
        return JsonAt(answer.body, "id");
    };
    std::string declined = invite(other_);
    HttpAnswer answer = Http(service_, "POST", "/api/invitations/" + declined + "/decline",
                             "{\"sessionToken\":\"" + other_.token + "\"}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(JsonAt(answer.body, "status"), "declined");
    int index = -1;
    // Declining takes the space off the user's list altogether; no declined entry remains.
    EXPECT_EQ(ListEntry(service_, other_, id, &index), "");

    invite(third);
    JoinByCode(service_, third, InviteCodeOf(service_, admin_, id));
    std::string list = ListEntry(service_, third, id, &index);
    EXPECT_EQ(Field(list, index, "knownBy"), "member");
    EXPECT_EQ(JsonLength(list, ""), 1);  // listed once, as a member

    // Only the admin invites.
    EXPECT_EQ(Http(service_, "POST", "/api/spaces/" + id + "/invitations",
                   "{\"sessionToken\":\"" + third.token + "\",\"email\":\"x@example.com\"}")
                  .status,
              403);
    // The token is valid here, so the unknown invitation id is what gets reported, as 404.
    EXPECT_EQ(Http(service_, "POST", "/api/invitations/inv_unknown/accept", "{\"sessionToken\":\"" + third.token + "\"}")
                  .status,
              404);
}

// The token must be checked before anything is looked up: room_x, inv_x and the join request
// without a code would otherwise give 404 or 400 instead of 401.
TEST_P(SpacesTest, EverySpaceEndpointRefusesAMissingOrBadToken) {
    std::string id = CreateSpace(service_, admin_, "Guarded");
    struct Case {
        const char* method;
        std::string path;
    } cases[] = {
        {"GET", "/api/spaces"},
        {"POST", "/api/spaces"},
        {"POST", "/api/spaces/join-by-code"},
        {"GET", "/api/spaces/" + id + "/members"},
        {"GET", "/api/spaces/" + id + "/rooms"},
        {"POST", "/api/spaces/" + id + "/rooms"},
        {"DELETE", "/api/spaces/" + id + "/rooms/room_x"},
        {"GET", "/api/spaces/" + id + "/image"},
        {"POST", "/api/spaces/" + id + "/invitations"},
        {"POST", "/api/invitations/inv_x/accept"},
        {"POST", "/api/invitations/inv_x/decline"},
    };
    for (const Case& c : cases) {
        for (const std::string& token : {std::string(), std::string("wrong"), std::string(64, 'f')}) {
            // For the empty token the sessionToken field is left out entirely, which tests a
            // missing token. The other two rounds send a wrong one, once short and once 64
            // characters long.
            std::string body = token.empty() ? "{\"name\":\"Room\"}" : "{\"sessionToken\":\"" + token + "\"}";
            HttpAnswer answer = Http(service_, c.method, c.path, body);
            EXPECT_EQ(answer.status, 401) << c.method << " " << c.path << " token '" << token << "'";
            EXPECT_FALSE(JsonAt(answer.body, "error").empty());
        }
    }
}

// An encoded slash, %2F, must stay inside its segment. "<id>%2Fmembers" is therefore one unknown
// segment and gives 404, whereas decoding first would turn it into the members path. Harmless
// escapes still work: %62 is "b", so "mem%62ers" reads as "members". An encoded NUL, non-hex
// digits and a cut escape give 400.
TEST_P(SpacesTest, PathIsSplitBeforeItsSegmentsAreDecoded) {
    std::string spaceId = CreateSpace(service_, admin_, "Paths");
    // The token travels in the query string, so it stays outside the path whose splitting is
    // tested.
    std::string token = "?sessionToken=" + admin_.token;
    // "spc_…" with its first letter encoded: a segment is decoded once split off.
    std::string encodedId = "%73" + spaceId.substr(1);
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/api/spaces/" + spaceId + "/members", 200},
        {"/api/spaces/" + encodedId + "/mem%62ers", 200},
        {"/api/spaces/" + spaceId + "%2Fmembers", 404},
        {"/api/spaces%2F" + spaceId + "/members", 404},
        {"/api/spaces/" + spaceId + "%2F..%2F" + spaceId + "/members", 404},
        {"/api/spaces/" + spaceId + "%00/members", 400},
        {"/api/spaces/" + spaceId + "%zz/members", 400},
        {"/api/spaces/" + spaceId + "%4/members", 400},
    };
    // Sent as written: libsoup would refuse the malformed escapes itself.
    for (const Case& c : cases) {
        int fd = ConnectTcp(service_, service_.httpPort);
        ASSERT_GE(fd, 0);
        SendAll(fd, HttpRequestText("GET", c.path + token, ""));
        std::string answer = ReadHttpAnswer(fd, 3000);
        close(fd);
        EXPECT_EQ(HttpStatusOf(answer), c.status) << c.path;
        // The member list, or a refusal with its text.
        EXPECT_FALSE(JsonAt(HttpBodyOf(answer), c.status == 200 ? "0.id" : "error").empty()) << c.path;
    }
}

VELTO_ON_BOTH_STORES(SpacesTest);

}  // namespace
