// The spaces, members and rooms calls against a scripted backend: request
// shapes, what a success replaces, what a failure leaves alone, every error
// text, and the image file rules of a new space.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "ui/flows/rooms_api.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_thumbnails_state.h"
#include "ui/model/space_users_state.h"

namespace {

// The second space has no knownBy, so the list test can see which value is filled in for it.
const char kTwoSpaces[] =
    "[{\"id\":\"spc-1\",\"name\":\"One\",\"knownBy\":\"member\"},{\"id\":\"spc-2\",\"name\":\"Two\"}]";
const char kRooms[] = "[{\"id\":\"room-1\",\"name\":\"General\"},{\"id\":\"room-2\",\"name\":\"Gaming\"}]";

// Global because the view callback is a plain function pointer and cannot carry a fixture with it.
std::vector<HubChange> g_changes;
void RecordChange(HubChange change) { g_changes.push_back(change); }

// The calls run over real HTTP against a scripted backend that answers by method and target and
// records each request. The tests then compare the return value, the error text, the global lists
// and selection, and the recorded requests. The lists and the session are globals, so they are
// reset both before and after each test.
class HubApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        // The plus sign is deliberate: it must appear as tok%2B1 in a query but unchanged as tok+1
        // in a JSON body, so a missing or a doubled escape shows up.
        Text_Copy(g_session_token, sizeof(g_session_token), "tok+1");
        Text_Copy(g_user_id, sizeof(g_user_id), "usr-me");
        reset_hub_space_list();
        g_changes.clear();
        // Registered after the reset and the clear, so g_changes holds only what the test itself
        // causes.
        hub_set_view_callback(RecordChange);
    }
    void TearDown() override {
        // Taken out first, so the reset below no longer reaches RecordChange.
        hub_set_view_callback(nullptr);
        m_backend.Stop();
        reset_hub_space_list();
        g_session_token[0] = g_user_id[0] = '\0';
    }
    // Two spaces held, the second selected, as after an earlier load.
    void HoldTwoSpaces() {
        m_backend.On("GET /api/spaces?sessionToken=tok%2B1", 200, kTwoSpaces);
        char error[256];
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
        // Set after the load, because a successful load puts the selection back to -1.
        g_selected_server_index = 1;
        // Drops the notice of the load above, so a test sees only its own changes.
        g_changes.clear();
    }
    // Compared before and after a call to show that it was refused without contacting the backend.
    size_t RequestCount() const { return m_backend.Requests().size(); }

    ScriptedBackend m_backend;
    char m_error[256] = "";
};

/* --- Spaces --- */

TEST_F(HubApiTest, SpaceListReplacesTheRecordsAndRedrawsThem) {
    // Only its address is used, as a picture that can be told from null; nothing draws it.
    int picture = 0;
    space_thumbnail_cache_store("spc-old", SPACE_THUMBNAIL_BACKEND, "", &picture);
    m_backend.On("GET /api/spaces?sessionToken=tok%2B1", 200, kTwoSpaces);
    // An index beyond the two new records, which would point at nothing if the load left it alone.
    g_selected_server_index = 4;
    ASSERT_TRUE(backend_load_spaces(m_error, sizeof(m_error))) << m_error;
    EXPECT_EQ(g_hub_server_count, 2);
    EXPECT_EQ(g_selected_server_index, -1);
    // The answer gives no knownBy for this space, so "member" is the default.
    EXPECT_STREQ(g_hub_servers[1].known_by, "member");
    EXPECT_EQ(space_thumbnail_cache_count(), 0) << "new records, new thumbnails";
    EXPECT_EQ(g_changes, std::vector<HubChange>{HUB_SPACES_REPLACED});
}

TEST_F(HubApiTest, FailedSpaceListKeepsTheListAndTheSelection) {
    HoldTwoSpaces();
    // An error field in the body wins over the generic text, which is used with the status when
    // the body has none. The 201 row shows that only 200 counts as success for this call, even
    // with a valid list in the body.
    const struct {
        int status;
        const char* body;
        const char* error;
    } cases[] = {
        {500, "{\"error\":\"Base de datos caída\"}", "Base de datos caída"},
        {401, "", "Consulta de espacios falló (HTTP 401)"},
        {201, "[]", "Consulta de espacios falló (HTTP 201)"},
    };
    for (const auto& c : cases) {
        // Scripting the same route again replaces its earlier answer.
        m_backend.On("GET /api/spaces?sessionToken=tok%2B1", c.status, c.body);
        EXPECT_FALSE(backend_load_spaces(m_error, sizeof(m_error)));
        EXPECT_STREQ(m_error, c.error);
        EXPECT_EQ(g_hub_server_count, 2);
        EXPECT_EQ(g_selected_server_index, 1);
    }
    EXPECT_TRUE(g_changes.empty());

    // Without a token the call stops before the network: the text differs and the request count
    // stays the same.
    g_session_token[0] = '\0';
    const size_t before = RequestCount();
    EXPECT_FALSE(backend_load_spaces(m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No hay sesión activa");
    EXPECT_EQ(RequestCount(), before);

    // The token is put back so that the next failure comes from the stopped backend and not from
    // the missing session.
    Text_Copy(g_session_token, sizeof(g_session_token), "tok+1");
    m_backend.Stop();
    EXPECT_FALSE(backend_load_spaces(m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo consultar espacios en backend");
    EXPECT_EQ(g_hub_server_count, 2);
}

TEST_F(HubApiTest, CreatingASpaceSendsTheNameAndImageThenReloads) {
    m_backend.On("POST /api/spaces", 201, "{\"id\":\"spc-3\"}");
    m_backend.On("GET /api/spaces?sessionToken=tok%2B1", 200, kTwoSpaces);
    ASSERT_TRUE(backend_create_space("My \"Space\"", nullptr, nullptr, m_error, sizeof(m_error))) << m_error;
    ASSERT_TRUE(backend_create_space("Pic", "iVBORw0KGgo=", "image/png", m_error, sizeof(m_error))) << m_error;
    // An image with an empty type is left out, and the space is still created without it.
    ASSERT_TRUE(backend_create_space("No type", "iVBORw0KGgo=", "", m_error, sizeof(m_error))) << m_error;
    const std::vector<RecordedRequest> requests = m_backend.Requests();
    // Each of the three creations is a POST followed by a reload of the list, so the POSTs are at
    // 0, 2 and 4 and the reloads at 1, 3 and 5.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].body, "{\"sessionToken\":\"tok+1\",\"name\":\"My \\\"Space\\\"\",\"description\":\"\"}");
    EXPECT_EQ(requests[1].target, "/api/spaces?sessionToken=tok%2B1");
    EXPECT_EQ(requests[2].body,
              "{\"sessionToken\":\"tok+1\",\"name\":\"Pic\",\"description\":\"\",\"imageBase64\":\"iVBORw0KGgo=\","
              "\"imageMimeType\":\"image/png\"}");
    EXPECT_EQ(requests[4].body, "{\"sessionToken\":\"tok+1\",\"name\":\"No type\",\"description\":\"\"}")
        << "an image without a type is not sent";
    EXPECT_EQ(g_hub_server_count, 2);

    // Creating requires 201; a 200, which is success for the list, is a failure here.
    m_backend.On("POST /api/spaces", 200, "{}");
    EXPECT_FALSE(backend_create_space("X", nullptr, nullptr, m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Creación de espacio falló (HTTP 200)");
    m_backend.On("POST /api/spaces", 409, "{\"error\":\"Name taken\"}");
    EXPECT_FALSE(backend_create_space("X", nullptr, nullptr, m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Name taken");
}

TEST_F(HubApiTest, JoiningByCodeReloadsAndSelectsTheJoinedSpaceWithItsRooms) {
    // The id is nested inside "space"; it is what finds the joined space in the reloaded list.
    m_backend.On("POST /api/spaces/join-by-code", 200, "{\"space\":{\"id\":\"spc-2\",\"name\":\"Two\"}}");
    m_backend.On("GET /api/spaces?sessionToken=tok%2B1", 200, kTwoSpaces);
    m_backend.On("GET /api/spaces/spc-2/rooms?sessionToken=tok%2B1", 200, kRooms);
    ASSERT_TRUE(backend_join_space_by_code("AB12CD34", m_error, sizeof(m_error))) << m_error;
    EXPECT_EQ(m_backend.Requests()[0].body, "{\"sessionToken\":\"tok+1\",\"inviteCode\":\"AB12CD34\"}");
    // spc-2 is the second record of kTwoSpaces, hence index 1.
    EXPECT_EQ(g_selected_server_index, 1);
    EXPECT_EQ(g_hub_room_count, 2);
    EXPECT_TRUE(g_hub_servers[1].rooms_cached);
    EXPECT_TRUE(g_hub_servers[1].rooms_expanded);
    // The order is part of the check: the new records are announced first, then the change to the
    // list. The extra parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(g_changes, (std::vector<HubChange>{HUB_SPACES_REPLACED, HUB_LIST_CHANGED}));

    // Rooms that cannot be loaded leave the working list empty; the join stands.
    m_backend.On("GET /api/spaces/spc-2/rooms?sessionToken=tok%2B1", 500, "");
    ASSERT_TRUE(backend_join_space_by_code("AB12CD34", m_error, sizeof(m_error)));
    EXPECT_EQ(g_hub_room_count, 0);

    // No id in the answer: reloaded, nothing selected.
    m_backend.On("POST /api/spaces/join-by-code", 200, "{\"ok\":true}");
    ASSERT_TRUE(backend_join_space_by_code("AB12CD34", m_error, sizeof(m_error)));
    EXPECT_EQ(g_selected_server_index, -1);

    // The join itself is accepted here, but a failed reload makes the whole call return false with
    // the reload's error.
    m_backend.On("GET /api/spaces?sessionToken=tok%2B1", 500, "{\"error\":\"reload broke\"}");
    EXPECT_FALSE(backend_join_space_by_code("AB12CD34", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "reload broke");
    // The reload is still scripted to fail, so getting the 404 text shows that the join's own
    // refusal is the one reported.
    m_backend.On("POST /api/spaces/join-by-code", 404, "");
    EXPECT_FALSE(backend_join_space_by_code("ZZ", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Unirse por código falló (HTTP 404)");
    m_backend.Stop();
    EXPECT_FALSE(backend_join_space_by_code("ZZ", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo unir al espacio con código");
}

/* --- Members --- */

TEST_F(HubApiTest, MembersReplaceTheUsersListOnlyOnSuccess) {
    // The id has a space in it to show that it is escaped in the path, while the stored id below
    // stays as it was given.
    m_backend.On("GET /api/spaces/spc%201/members?sessionToken=tok%2B1", 200,
                 "[{\"id\":\"usr-1\",\"username\":\"ana\"},{\"id\":\"usr-2\"}]");
    ASSERT_TRUE(backend_load_space_members("spc 1", m_error, sizeof(m_error))) << m_error;
    // Two members are sent but only one is kept: the entry without a username is skipped.
    EXPECT_EQ(g_hub_space_user_count, 1);
    EXPECT_STREQ(g_hub_space_users_space_id, "spc 1");
    EXPECT_EQ(g_changes, std::vector<HubChange>{HUB_MEMBERS_REPLACED});

    const size_t before = RequestCount();
    // Empty, null and ".." are all turned down before any request. The last is a value that cannot
    // be used as a path segment, even escaped.
    for (const char* id : {"", static_cast<const char*>(nullptr), ".."}) {
        EXPECT_FALSE(backend_load_space_members(id, m_error, sizeof(m_error)));
        EXPECT_STREQ(m_error, "space_id inválido");
    }
    EXPECT_EQ(RequestCount(), before);

    m_backend.On("GET /api/spaces/spc-9/members?sessionToken=tok%2B1", 403, "");
    EXPECT_FALSE(backend_load_space_members("spc-9", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Consulta de miembros falló (HTTP 403)");
    // The users and the id of the space they belong to stay together: a failure for spc-9 must not
    // leave the members of "spc 1" under another space's id.
    EXPECT_EQ(g_hub_space_user_count, 1);
    EXPECT_STREQ(g_hub_space_users_space_id, "spc 1");
    m_backend.Stop();
    EXPECT_FALSE(backend_load_space_members("spc-9", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo consultar miembros del espacio");
}

/* --- Rooms --- */

TEST_F(HubApiTest, RoomsReplaceTheWorkingListAndChangesReloadIt) {
    // A selection from an earlier list; the load must drop it, since the index could mean another
    // room in the new one.
    g_selected_room_index = 1;
    m_backend.On("GET /api/spaces/spc-1/rooms?sessionToken=tok%2B1", 200, kRooms);
    ASSERT_TRUE(backend_load_rooms("spc-1", m_error, sizeof(m_error))) << m_error;
    EXPECT_EQ(g_hub_room_count, 2);
    EXPECT_EQ(g_selected_room_index, -1);

    m_backend.On("POST /api/spaces/spc-1/rooms", 201, "{}");
    ASSERT_TRUE(backend_create_room("spc-1", "Lobby", m_error, sizeof(m_error))) << m_error;
    m_backend.On("DELETE /api/spaces/spc-1/rooms/room-2", 200, "{}");
    // The room's name travels along with its id and is sent as confirmName in the body.
    ASSERT_TRUE(backend_delete_room("spc-1", "room-2", "Gaming", m_error, sizeof(m_error))) << m_error;
    const std::vector<RecordedRequest> requests = m_backend.Requests();
    // One load, then a creation and a deletion, each followed by a reload: 1 + 2 + 2. The deletion
    // is therefore at index 3.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].body, "{\"sessionToken\":\"tok+1\",\"name\":\"Lobby\"}");
    EXPECT_EQ(requests[2].target, "/api/spaces/spc-1/rooms?sessionToken=tok%2B1") << "reloaded";
    EXPECT_EQ(requests[3].method, "DELETE");
    // The token goes in the body here, not in the query, so the DELETE must carry a JSON body and
    // its content type.
    EXPECT_EQ(requests[3].body, "{\"sessionToken\":\"tok+1\",\"confirmName\":\"Gaming\"}");
    EXPECT_EQ(requests[3].Header("content-type"), "application/json");
}

TEST_F(HubApiTest, RoomFailuresGiveTheirTextsAndKeepTheList) {
    m_backend.On("GET /api/spaces/spc-1/rooms?sessionToken=tok%2B1", 200, kRooms);
    ASSERT_TRUE(backend_load_rooms("spc-1", m_error, sizeof(m_error)));
    const struct {
        const char* route;
        int status;
        const char* body;
        // A plain function pointer is enough because the lambdas in the table capture nothing; it
        // lets one loop drive calls with different arguments.
        bool (*call)(char*, size_t);
        const char* error;
    } cases[] = {
        {"POST /api/spaces/spc-1/rooms", 200, "{}",
         [](char* e, size_t n) { return backend_create_room("spc-1", "Lobby", e, n); }, "Creación de sala falló (HTTP 200)"},
        {"DELETE /api/spaces/spc-1/rooms/room-2", 403, "{\"error\":\"Only the admin can delete rooms.\"}",
         [](char* e, size_t n) { return backend_delete_room("spc-1", "room-2", "Gaming", e, n); },
         "Only the admin can delete rooms."},
        {"DELETE /api/spaces/spc-1/rooms/room-2", 409, "",
         [](char* e, size_t n) { return backend_delete_room("spc-1", "room-2", "Gaming", e, n); },
         "Eliminación de sala falló (HTTP 409)"},
        {"GET /api/spaces/spc-1/rooms?sessionToken=tok%2B1", 404, "",
         [](char* e, size_t n) { return backend_load_rooms("spc-1", e, n); }, "Consulta de salas falló (HTTP 404)"},
    };
    for (const auto& c : cases) {
        m_backend.On(c.route, c.status, c.body);
        EXPECT_FALSE(c.call(m_error, sizeof(m_error)));
        EXPECT_STREQ(m_error, c.error);
        // Checked after each row, so a failed creation, deletion or load is shown to leave the two
        // rooms in place.
        EXPECT_EQ(g_hub_room_count, 2) << c.route;
    }
    // With no answer at all there is no status to report, so each call has a fixed text of its
    // own.
    m_backend.Stop();
    EXPECT_FALSE(backend_load_rooms("spc-1", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo consultar salas en backend");
    EXPECT_FALSE(backend_create_room("spc-1", "X", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo crear sala en backend");
    EXPECT_FALSE(backend_delete_room("spc-1", "room-1", "X", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo eliminar sala en backend");
    EXPECT_EQ(g_hub_room_count, 2);
}

/* --- Image files for a new space --- */

std::string WriteFile(const TempDir& dir, const char* name, const std::string& bytes) {
    const std::string path = dir.File(name);
    // The length is given explicitly because the test images contain zero bytes, at which a C
    // string would end.
    EXPECT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    return path;
}

TEST(SpaceImageFileTest, AcceptsImagesUpToFiveMegabytesAndRefusesTheRest) {
    // The texts expected below are the English ones, which this setting selects.
    g_language = 1;
    TempDir dir;
    // The lengths are spelled out because the second literal begins with zero bytes and would
    // otherwise be empty. Together they make 16 bytes: the PNG signature and the start of its
    // first chunk.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);
    // The two padded files sit on either side of the limit: 16 bytes of header plus the limit less
    // 16 is exactly the limit and passes, and one byte more is refused. An empty file gets the
    // size text, not the format text.
    const struct {
        const char* name;
        std::string bytes;
        bool accepted;
        const char* mime_or_error;
    } cases[] = {
        {"exact.png", png + std::string(kSpaceImageMaxBytes - png.size(), '\0'), true, "image/png"},
        {"over.png", png + std::string(kSpaceImageMaxBytes - png.size() + 1, '\0'), false, "Image must be 5 MB or less."},
        {"empty.png", "", false, "Image must be 5 MB or less."},
        {"photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF", true, "image/jpeg"},
        {"anim.gif", "GIF89a....", true, "image/gif"},
        {"notes.txt", "just some words", false, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(dir, c.name, c.bytes);
        // A pointer that is neither null nor valid: a refusal has to set it to null itself, or the
        // check below fails. The stale type text serves the same purpose.
        char* base64 = reinterpret_cast<char*>(1);
        char mime[64] = "stale";
        char error[256] = "";
        const bool accepted = load_space_image_as_base64(path.c_str(), &base64, mime, sizeof(mime), error, sizeof(error));
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_STREQ(mime, c.mime_or_error);
            ASSERT_NE(base64, nullptr);
            gsize length = 0;
            guchar* decoded = g_base64_decode(base64, &length);
            // Built with the decoded length, so zero bytes inside the image are compared too.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), c.bytes);
            g_free(decoded);
        } else {
            EXPECT_STREQ(error, c.mime_or_error);
            EXPECT_EQ(base64, nullptr);
            EXPECT_STREQ(mime, "");
        }
        // The caller owns the encoded text. g_free accepts null, so this one call serves both the
        // accepted and the refused cases.
        g_free(base64);
    }

    char* base64 = nullptr;
    char mime[64];
    char error[256];
    // An empty path is reported as a format problem, not as a file that could not be read.
    EXPECT_FALSE(load_space_image_as_base64("", &base64, mime, sizeof(mime), error, sizeof(error)));
    EXPECT_STREQ(error, "Invalid image format. Use PNG, JPG, JPEG, WEBP or GIF.");
    EXPECT_FALSE(load_space_image_as_base64(dir.File("missing.png").c_str(), &base64, mime, sizeof(mime), error,
                                            sizeof(error)));
    // Only the file's name is looked for, because the rest of the message may vary with the
    // system.
    EXPECT_NE(std::string(error).find("missing.png"), std::string::npos) << error;
    EXPECT_FALSE(load_space_image_as_base64(dir.File("missing.png").c_str(), &base64, mime, sizeof(mime), nullptr, 0))
        << "the error buffer may be left out";
    // The language is a global, so it is set back for the tests that follow.
    g_language = 0;
}

}  // namespace
