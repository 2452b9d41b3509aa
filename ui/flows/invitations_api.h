// Invitations beyond the codes: a space's administrator invites a person by
// e-mail, and the invited user accepts or declines. Like the other REST
// calls they block the UI thread and return false with a text for the user
// in error_out (callers use 256 bytes): the service's "error" text, else a
// fixed Spanish text of the call. Accepting and declining reload the space
// list (nothing selected afterwards), as the service is the source of truth.
#pragma once
#include <cstddef>

#include "backend/api_call.h"

// email: sanitized and checked by the caller.
bool backend_invite_to_space_by_email(const char* space_id, const char* email, char* error_out, size_t error_cap);
// joined_id_out gets the id of the space joined (empty when the answer names
// none). When the reload fails, false with its text although the invitation
// was accepted.
bool backend_accept_invitation(const char* invitation_id, char* joined_id_out, size_t joined_cap, char* error_out,
                               size_t error_cap);
bool backend_decline_invitation(const char* invitation_id, char* error_out, size_t error_cap);

// The same calls off the UI thread (see spaces_api.h).
void backend_invite_to_space_by_email_async(RequestLane& lane, const char* space_id, const char* email,
                                            BackendDone done);
// joined_id: the space joined ("" when the answer names none).
using BackendJoinedDone = std::function<void(bool ok, const char* error, const char* joined_id)>;
void backend_accept_invitation_async(RequestLane& lane, const char* invitation_id, BackendJoinedDone done);
void backend_decline_invitation_async(RequestLane& lane, const char* invitation_id, BackendDone done);
