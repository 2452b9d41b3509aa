// The voice ticket of a room: the service hands a member of the space a
// short-lived ticket for one voice room, and its voice server lets a join in
// only with it. Only a service that lists "voice-tickets" is asked; for any
// other (and for one that answers 404 all the same) the join goes without.
#pragma once
#include <cstddef>

#include "backend/api_call.h"

struct VoiceKey;

enum VoiceTicketResult {
    VOICE_TICKET_ISSUED,
    VOICE_TICKET_NOT_OFFERED,  // the service answered 404: it has no tickets
    VOICE_TICKET_FAILED,       // refused; error_out says why
    VOICE_TICKET_UNREACHABLE,  // no answer from the service; error_out says so
};

// POST <g_backend_url>/api/spaces/<space_id>/rooms/<room_id>/voice-ticket with
// g_session_token; the ids go into the path percent-encoded. Blocks.
// address_out (may be null) gets the answer's "voiceAddress" when it is a
// usable host:port, else empty. With key_out, and when the service seals its
// voice ("voice-crypto"), the answer's "voiceKey" goes there; an answer
// without a valid one fails.
VoiceTicketResult backend_request_voice_ticket(const char* space_id, const char* room_id, char* ticket_out,
                                               size_t ticket_cap, char* error_out, size_t error_cap,
                                               char* address_out = nullptr, size_t address_cap = 0,
                                               VoiceKey* key_out = nullptr);

// The one call of the voice room join flow before it joins (UI thread): asks
// for the room's ticket and keeps it in the core's state for the next join
// (OnJoinRoom sends it), or keeps none, without asking, when the service
// does not list tickets.
// False, with the text for the user in error_out and no ticket kept, when
// the service refused or could not be reached; unreachable_out (may be null)
// tells the second apart, which a rejoin tries again. The key that comes with
// the ticket is offered to the next voice connect (voice/voice_seal.h).
bool voice_ticket_prepare_join(const char* space_id, const char* room_id, char* error_out, size_t error_cap,
                               bool* unreachable_out = nullptr);
// The same off the UI thread: the ticket is kept and done called on the UI
// thread when the answer arrives (neither when the lane or the sign-in moved on).
void voice_ticket_prepare_join_async(RequestLane& lane, const char* space_id, const char* room_id,
                                     BackendDone done);
// The voice address (host:port) the last ticket named for its room, when the
// service spreads rooms over voice nodes ("voice-nodes"); empty otherwise,
// and the join then derives the address from the backend's. UI thread.
const char* voice_ticket_voice_address();
