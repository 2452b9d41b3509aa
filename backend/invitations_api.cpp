// Invitations by e-mail, accepting and declining (see invitations_api.h).
#include "backend/invitations_api.h"

#include "backend/api_call.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/spaces_api.h"
#include "platform/text.h"

namespace {

// Posts invitations to a space and the answers to them. Each request escapes an id into a URL,
// sends it with the session and passes the status and body to backend_accept_answer, together with
// the BackendCall constant for that request. Accepting and declining share
// send_invitation_decision and reload the space list only once it succeeds; inviting leaves the
// list alone.
constexpr BackendCall kInvite{201, "No se pudo enviar la invitación al backend", "Invitación por correo falló (HTTP %d)"};
constexpr BackendCall kAccept{200, "No se pudo aceptar la invitación en backend", "Aceptar invitación falló (HTTP %d)"};
constexpr BackendCall kDecline{200, "No se pudo rechazar la invitación en backend",
                               "Rechazar invitación falló (HTTP %d)"};

// POSTs the token alone to /api/invitations/<id>/<decision>.
bool send_invitation_decision(const BackendCall& call, const char* invitation_id, const char* decision,
                              char* response, size_t response_cap, char* error_out, size_t error_cap) {
    char id[3 * 64];
    char url[512];
    uint32_t status = 0;
    // The && order matters: a failed escape or URL stops the chain, so no request goes out and
    // status stays 0.
    const bool sent = backend_escape_path_id(invitation_id, id, sizeof(id)) &&
                      Text_FormatWhole(url, sizeof(url), "%s/api/invitations/%s/%s", g_backend_url, id, decision) &&
                      backend_send_with_session(http_post_json, url, nullptr, nullptr, &status, response, response_cap);
    // Reached even when nothing was sent, so that failure goes through the same call, with
    // error_out at hand.
    return backend_accept_answer(call, sent, status, response, error_out, error_cap);
}

}  // namespace

bool backend_invite_to_space_by_email(const char* space_id, const char* email, char* error_out, size_t error_cap) {
    // Percent-encoding can triple a byte: 127 such bytes take 381 plus the terminator, which fits
    // in 384.
    char id[3 * 128];
    char url[512];
    char response[4096] = "";
    uint32_t status = 0;
    const bool sent = backend_escape_path_id(space_id, id, sizeof(id)) &&
                      Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/invitations", g_backend_url, id) &&
                      backend_send_with_session(http_post_json, url, "email", email, &status, response,
                                                sizeof(response));
    return backend_accept_answer(kInvite, sent, status, response, error_out, error_cap);
}

bool backend_accept_invitation(const char* invitation_id, char* joined_id_out, size_t joined_cap, char* error_out,
                               size_t error_cap) {
    // Emptied first, so no early return leaves an old id behind.
    Text_Copy(joined_id_out, joined_cap, "");
    char response[4096] = "";
    if (!send_invitation_decision(kAccept, invitation_id, "accept", response, sizeof(response), error_out,
                                  error_cap)) {
        return false;
    }
    // The answer is the joined space; its "id" comes first.
    if (joined_id_out && joined_cap > 0) extract_json_string_field(response, "id", joined_id_out, joined_cap);
    // A missing id does not fail the call; joined_id_out then stays empty.
    return backend_load_spaces(error_out, error_cap);
}

bool backend_decline_invitation(const char* invitation_id, char* error_out, size_t error_cap) {
    char response[4096] = "";
    if (!send_invitation_decision(kDecline, invitation_id, "decline", response, sizeof(response), error_out,
                                  error_cap)) {
        return false;
    }
    // False here can also mean that the decline went through but the reload failed.
    return backend_load_spaces(error_out, error_cap);
}
