// Invitations by e-mail, accepting and declining (see invitations_api.h).
#include "ui/flows/invitations_api.h"

#include <memory>
#include <string>

#include "backend/api_call.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"

namespace {

// Forms the requests for inviting, accepting and declining, and runs each one either blocking or
// through a RequestLane, with the same form helpers and expected status for both. An invitation
// ends with its own answer. A decision goes on to load the space list once the service has agreed,
// and the outcome of that load is what the caller gets.
constexpr BackendCall kInvite{201, "No se pudo enviar la invitación al backend", "Invitación por correo falló (HTTP %d)"};
constexpr BackendCall kAccept{200, "No se pudo aceptar la invitación en backend", "Aceptar invitación falló (HTTP %d)"};
constexpr BackendCall kDecline{200, "No se pudo rechazar la invitación en backend",
                               "Rechazar invitación falló (HTTP %d)"};

// The POST of the token alone to /api/invitations/<id>/<decision>.
void form_invitation_decision(BackendExchange& exchange, const char* invitation_id, const char* decision) {
    // Percent-encoding can turn one byte into three characters: 63 such bytes need 189 plus the
    // terminator, which fits in these 192.
    char id[3 * 64];
    char url[512];
    // The order matters: id is put into the URL only after the escape has succeeded.
    const bool formed = backend_escape_path_id(invitation_id, id, sizeof(id)) &&
                        Text_FormatWhole(url, sizeof(url), "%s/api/invitations/%s/%s", g_backend_url, id, decision);
    // A failed escape or format is handed on as a null URL instead of ending here, so callers go
    // on to the call in either case.
    backend_form_send_with_session(exchange, BackendExchange::kPost, formed ? url : nullptr, nullptr, nullptr, 4096);
}

void form_invite(BackendExchange& exchange, const char* space_id, const char* email) {
    char id[3 * 128];
    char url[512];
    const bool formed = backend_escape_path_id(space_id, id, sizeof(id)) &&
                        Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/invitations", g_backend_url, id);
    backend_form_send_with_session(exchange, BackendExchange::kPost, formed ? url : nullptr, "email", email, 4096);
}

// The answer to an accepted invitation is the joined space; its "id" comes first.
void copy_joined_id(const BackendExchange& answer, char* joined_id_out, size_t joined_cap) {
    // A caller that does not want the id may pass null or a zero capacity; the answer is then not
    // searched.
    if (joined_id_out && joined_cap > 0) {
        extract_json_string_field(answer.response.c_str(), "id", joined_id_out, joined_cap);
    }
}

// A decision, then the space list loaded again.
void decide_then_reload_async(RequestLane& lane, const BackendCall& call, const char* invitation_id,
                              const char* decision, BackendJoinedDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_invitation_decision(*exchange, invitation_id, decision);
    // Shared because the id is written when the decision is answered and read after the reload,
    // both possibly after this function has returned.
    auto joined_id = std::make_shared<std::string>();
    // call is captured by reference, so it must outlive the request. The constants at the top of
    // the file do; a temporary would not.
    BackendApply accept = [&call, joined_id](const BackendExchange& answer, char* error_out, size_t error_cap) {
        if (!backend_accepting(call)(answer, error_out, error_cap)) return false;
        char id[128] = "";
        copy_joined_id(answer, id, sizeof(id));
        *joined_id = id;
        return true;
    };
    // The lane is needed again when the decision has been answered, so it must still exist then.
    RequestLane* next = &lane;
    backend_call_async(lane, std::move(exchange), accept, [next, joined_id, done](bool ok, const char* error) {
        // A refused or failed decision skips the reload and reports an empty id.
        if (!ok) return done(false, error, "");
        backend_load_spaces_async(*next, [joined_id, done](bool loaded, const char* load_error) {
            done(loaded, load_error, joined_id->c_str());
        });
    });
}

}  // namespace

bool backend_invite_to_space_by_email(const char* space_id, const char* email, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_invite(exchange, space_id, email);
    return backend_call(exchange, backend_accepting(kInvite), error_out, error_cap);
}

void backend_invite_to_space_by_email_async(RequestLane& lane, const char* space_id, const char* email,
                                            BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_invite(*exchange, space_id, email);
    backend_call_async(lane, std::move(exchange), backend_accepting(kInvite), std::move(done));
}

bool backend_accept_invitation(const char* invitation_id, char* joined_id_out, size_t joined_cap, char* error_out,
                               size_t error_cap) {
    // Emptied before the request, so a failure does not leave an id from an earlier call in the
    // buffer.
    Text_Copy(joined_id_out, joined_cap, "");
    BackendExchange exchange;
    form_invitation_decision(exchange, invitation_id, "accept");
    if (!backend_call(exchange, backend_accepting(kAccept), error_out, error_cap)) return false;
    // Copied before the reload, so the caller has the id even when the reload then fails.
    copy_joined_id(exchange, joined_id_out, joined_cap);
    return backend_load_spaces(error_out, error_cap);
}

void backend_accept_invitation_async(RequestLane& lane, const char* invitation_id, BackendJoinedDone done) {
    decide_then_reload_async(lane, kAccept, invitation_id, "accept", std::move(done));
}

bool backend_decline_invitation(const char* invitation_id, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_invitation_decision(exchange, invitation_id, "decline");
    if (!backend_call(exchange, backend_accepting(kDecline), error_out, error_cap)) return false;
    // False here can also mean that the decline succeeded with a 200 and only the reload failed.
    return backend_load_spaces(error_out, error_cap);
}

// Shares the path of accepting; the small callback drops the joined id, which BackendDone has no
// place for.
void backend_decline_invitation_async(RequestLane& lane, const char* invitation_id, BackendDone done) {
    decide_then_reload_async(lane, kDecline, invitation_id, "decline",
                             [done](bool ok, const char* error, const char*) { backend_done(done, ok, error); });
}
