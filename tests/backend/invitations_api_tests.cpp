// Invitations by e-mail, accepting and declining against a scripted
// backend: the request shapes, the reload after a decision, and every error
// text (the service's own first, the fixed ones otherwise).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "ui/flows/invitations_api.h"
#include "platform/text.h"
#include "tests/backend/scripted_http_server.h"
#include "ui/model/space_list_state.h"

namespace {

// Drives the invitation calls against a scripted backend that answers by method and target and
// records what it was sent. SetUp scripts this list as the answer to the reload that follows an
// accept or decline, so a count of 2 in g_hub_server_count shows that the reload was stored. Tests
// script a target again to change its answer, and stop the backend to get a failure without any
// HTTP status. Ids and token hold characters that need escaping, so a request built without it
// would miss its script or differ in its body.
const char kSpacesAfter[] =
    "[{\"id\":\"spc-1\",\"name\":\"One\",\"knownBy\":\"member\"},{\"id\":\"spc/2\",\"name\":\"Two\"}]";

class InvitationsApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_backend.Start());
        Text_Copy(g_backend_url, sizeof(g_backend_url), m_backend.BaseUrl().c_str());
        // The quote has to be escaped in two ways: as %22 in a query string and as \\\" in a JSON
        // body.
        Text_Copy(g_session_token, sizeof(g_session_token), "tok\"1");
        reset_hub_space_list();
        m_backend.On("GET /api/spaces?sessionToken=tok%221", 200, kSpacesAfter);
    }
    void TearDown() override {
        m_backend.Stop();
        reset_hub_space_list();
        g_session_token[0] = '\0';
    }
    ScriptedBackend m_backend;
    char m_error[256] = "";
};

TEST_F(InvitationsApiTest, InvitingSendsTheAddressToTheSpacesInvitations) {
    // The slash in the id becomes %2F; left as it is, it would split the id into two path segments
    // and miss this target.
    m_backend.On("POST /api/spaces/spc%2F2/invitations", 201, "{\"id\":\"inv-1\",\"status\":\"pending\"}");
    ASSERT_TRUE(backend_invite_to_space_by_email("spc/2", "ana@example.com", m_error, sizeof(m_error))) << m_error;
    ASSERT_EQ(m_backend.Requests().size(), 1u) << "an invitation changes nobody's list here";
    EXPECT_EQ(m_backend.Requests()[0].body, "{\"sessionToken\":\"tok\\\"1\",\"email\":\"ana@example.com\"}");

    // Each row gives the scripted status and body and the message expected from them. An \"error\"
    // field in the body wins; otherwise the text is built from the status. The 200 row shows that
    // a success status with an empty object still counts as a failure.
    const struct {
        int status;
        const char* body;
        const char* text;
    } refusals[] = {
        {409, "{\"error\":\"This user is already invited.\"}", "This user is already invited."},
        {403, "{\"error\":\"Only the space admin can do this action.\"}", "Only the space admin can do this action."},
        {200, "{}", "Invitación por correo falló (HTTP 200)"},
        {500, "not json", "Invitación por correo falló (HTTP 500)"},
    };
    for (const auto& refusal : refusals) {
        // Replaces the answer of the previous row for the same target.
        m_backend.On("POST /api/spaces/spc%2F2/invitations", refusal.status, refusal.body);
        EXPECT_FALSE(backend_invite_to_space_by_email("spc/2", "ana@example.com", m_error, sizeof(m_error)));
        EXPECT_STREQ(m_error, refusal.text);
    }
    EXPECT_FALSE(backend_invite_to_space_by_email("", "ana@example.com", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo enviar la invitación al backend") << "no space: nothing sent";
    // From here no answer arrives, so there is no status to quote and the message is the fixed
    // one, the same as for an empty space id.
    m_backend.Stop();
    EXPECT_FALSE(backend_invite_to_space_by_email("spc/2", "ana@example.com", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo enviar la invitación al backend");
}

TEST_F(InvitationsApiTest, AcceptingReloadsTheListAndNamesTheJoinedSpace) {
    m_backend.On("POST /api/invitations/inv%201/accept", 200, "{\"id\":\"spc/2\",\"name\":\"Two\",\"knownBy\":\"member\"}");
    // Filled beforehand so that the check proves the call wrote the id itself.
    char joined[128] = "stale";
    ASSERT_TRUE(backend_accept_invitation("inv 1", joined, sizeof(joined), m_error, sizeof(m_error))) << m_error;
    EXPECT_STREQ(joined, "spc/2");
    const std::vector<std::string> targets = m_backend.Targets();
    // The accept comes first and the list request second, so the list already reflects the
    // decision.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1], "GET /api/spaces?sessionToken=tok%221");
    EXPECT_EQ(m_backend.Requests()[0].body, "{\"sessionToken\":\"tok\\\"1\"}");
    EXPECT_EQ(g_hub_server_count, 2);
    // The list is reloaded but nothing gets selected, unlike joining by code, which selects the
    // space.
    EXPECT_EQ(g_selected_server_index, -1) << "the view opens the space";

    m_backend.On("POST /api/invitations/inv%201/accept", 409, "{\"error\":\"This invitation is no longer pending.\"}");
    EXPECT_FALSE(backend_accept_invitation("inv 1", joined, sizeof(joined), m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "This invitation is no longer pending.");
    // The buffer still held \"spc/2\" from the first accept; a refusal must empty it so that no
    // caller opens that space.
    EXPECT_STREQ(joined, "");

    // Accepted, but the reload failed: its text, as the other changes do.
    m_backend.On("POST /api/invitations/inv%201/accept", 200, "{\"id\":\"spc/2\"}");
    // Overrides the list answer from SetUp. The call returns false although the accept went
    // through, so false alone does not mean that the invitation is still pending.
    m_backend.On("GET /api/spaces?sessionToken=tok%221", 500, "");
    EXPECT_FALSE(backend_accept_invitation("inv 1", joined, sizeof(joined), m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Consulta de espacios falló (HTTP 500)");
    m_backend.Stop();
    EXPECT_FALSE(backend_accept_invitation("inv 1", joined, sizeof(joined), m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo aceptar la invitación en backend");
}

TEST_F(InvitationsApiTest, DecliningReloadsTheList) {
    m_backend.On("POST /api/invitations/inv-1/decline", 200, "{\"id\":\"inv-1\",\"status\":\"declined\"}");
    ASSERT_TRUE(backend_decline_invitation("inv-1", m_error, sizeof(m_error))) << m_error;
    // Comparing the whole list fixes both the order and the number of requests: one decline, then
    // one reload.
    EXPECT_EQ(m_backend.Targets(),
              (std::vector<std::string>{"POST /api/invitations/inv-1/decline", "GET /api/spaces?sessionToken=tok%221"}));
    EXPECT_EQ(g_hub_server_count, 2);

    m_backend.On("POST /api/invitations/inv-1/decline", 403, "{\"error\":\"This invitation is for another user.\"}");
    EXPECT_FALSE(backend_decline_invitation("inv-1", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "This invitation is for another user.");
    // An empty body offers no service text, so the message falls back to the action and the
    // status.
    m_backend.On("POST /api/invitations/inv-1/decline", 404, "");
    EXPECT_FALSE(backend_decline_invitation("inv-1", m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "Rechazar invitación falló (HTTP 404)");
    // The backend is still running here; a null id alone yields the fixed text without a status.
    EXPECT_FALSE(backend_decline_invitation(nullptr, m_error, sizeof(m_error)));
    EXPECT_STREQ(m_error, "No se pudo rechazar la invitación en backend");
}

}  // namespace
