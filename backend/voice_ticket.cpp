// The voice ticket of a room (see voice_ticket.h).
#include "backend/voice_ticket.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <sodium.h>

#include "backend/api_call.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/service_caps.h"
#include "core/app_state.h"
#include "core/debug_log.h"
#include "platform/text.h"
#include "voice/voice_seal.h"

namespace {

// The cap counts the terminator, so the longest id accepted has 63 characters.
constexpr size_t kIdCap = 64;

char g_ticket_voice_address[128] = "";

// False, with the user's text, when the ids make no usable address.
bool form_voice_ticket(BackendExchange& exchange, const char* space_id, const char* room_id, char* error_out,
                       size_t error_cap) {
    // Percent-encoding makes at most three characters of one byte: a 63-character id needs at most
    // 189 plus the terminator, which fits the 192 here.
    char space[3 * kIdCap];
    char room[3 * kIdCap];
    char url[512];
    // The order matters: the null tests must come before strlen reads the ids. A formatted length
    // of 511 or more counts as not fitting, so a cut URL is never requested.
    if (!space_id || !room_id || strlen(space_id) >= kIdCap || strlen(room_id) >= kIdCap ||
        !http_escape_url_component(space_id, space, sizeof(space)) ||
        !http_escape_url_component(room_id, room, sizeof(room)) ||
        Text_Format(url, sizeof(url), "%s/api/spaces/%s/rooms/%s/voice-ticket", g_backend_url, space, room) >=
            sizeof(url) - 1) {
        Text_CopyUtf8(error_out, error_cap, "Sala de voz inválida");
        return false;
    }
    backend_form_send_with_session(exchange, BackendExchange::kPost, url, nullptr, nullptr, 2048);
    return true;
}

// Turns a finished exchange into a result for both the blocking and the async path. The checks run
// from the outside in: was it sent, the status, the ticket, the address, the key. A missing key
// fails the call after ticket_out has been filled, so callers must go by the result and not by the
// buffer.
VoiceTicketResult judge_voice_ticket(const BackendExchange& answer, char* ticket_out, size_t ticket_cap,
                                     char* error_out, size_t error_cap, char* address_out, size_t address_cap,
                                     VoiceKey* key_out) {
    // Cleared before the first return, so every early exit leaves an empty address.
    if (address_out && address_cap > 0) address_out[0] = '\0';
    if (!answer.sent) {
        Text_CopyUtf8(error_out, error_cap, "No se pudo pedir el ticket de voz al backend");
        return VOICE_TICKET_UNREACHABLE;
    }
    const char* response = answer.response.c_str();
    // Must come before the general status test, which would make a 404 a failure and stop a join
    // that can go on without a ticket. error_out is not written here.
    if (answer.status == 404) return VOICE_TICKET_NOT_OFFERED;
    if (answer.status != 200 && answer.status != 201) {
        backend_write_rejection(response, answer.status, "Ticket de voz rechazado (HTTP %d)", error_out, error_cap);
        return VOICE_TICKET_FAILED;
    }
    if (!ticket_out || !extract_json_string_field(response, "ticket", ticket_out, ticket_cap) || !ticket_out[0]) {
        Text_CopyUtf8(error_out, error_cap, "Respuesta de ticket de voz inválida desde backend");
        return VOICE_TICKET_FAILED;
    }
    // A malformed or over-long address is dropped whole: the join then
    // derives the address as without one.
    char address[128] = "";
    // The length is compared with the caller's buffer because a cut address could still look
    // valid: "host:50000" cut to eight characters reads "host:500", another port.
    if (address_out && address_cap > 0 &&
        extract_json_string_field(response, "voiceAddress", address, sizeof(address)) &&
        strlen(address) < address_cap && service_caps_is_voice_address(address)) {
        Text_Copy(address_out, address_cap, address);
    }
    if (key_out && service_has(SERVICE_FEATURE_VOICE_CRYPTO)) {
        // A service that seals its voice gives the key with the ticket; none
        // (or a garbled one) is no reason to join in the clear.
        char key_hex[kVoiceKeyHexChars + 2] = "";
        const bool key_read = extract_json_string_field(response, "voiceKey", key_hex, sizeof(key_hex)) &&
                              VoiceSeal_KeyFromHex(key_hex, key_out);
        // Wiped before the result is looked at, so the hex text is gone on both paths.
        sodium_memzero(key_hex, sizeof(key_hex));
        if (!key_read) {
            Text_CopyUtf8(error_out, error_cap, "El backend no entregó una clave de voz válida");
            return VOICE_TICKET_FAILED;
        }
    }
    return VOICE_TICKET_ISSUED;
}

// Keeps the ticket for the join the core sends, and offers its key to the
// next voice connect (none offered: the session goes plain); false when the
// join cannot go on. Wipes *key.
bool keep_voice_ticket(VoiceTicketResult result, const char* ticket, const char* address, VoiceKey* key,
                       const char* error) {
    // This repeats the condition under which judge_voice_ticket fills a key. Callers may pass an
    // uninitialised key, so it may be offered only when both hold; the two tests must change
    // together.
    const bool sealed = result == VOICE_TICKET_ISSUED && service_has(SERVICE_FEATURE_VOICE_CRYPTO);
    VoiceSeal_OfferNextSessionKey(sealed ? key : nullptr);
    // Has to follow the offer, or zeros would be offered as the key. It runs for every result.
    sodium_memzero(key, sizeof(*key));
    switch (result) {
        case VOICE_TICKET_ISSUED:
            Text_Copy(g_appState.voiceTicket, sizeof(g_appState.voiceTicket), ticket);
            // Only a service that spreads rooms over voice nodes names one.
            if (service_has(SERVICE_FEATURE_VOICE_NODES))
                Text_Copy(g_ticket_voice_address, sizeof(g_ticket_voice_address), address);
            DebugLog("Voice ticket %sreceived%s%s", sealed ? "and voice key " : "",
                     g_ticket_voice_address[0] ? " for voice node " : "", g_ticket_voice_address);
            return true;
        // Counts as success with nothing stored: voiceTicket stays empty because the callers
        // cleared it before asking.
        case VOICE_TICKET_NOT_OFFERED:
            DebugLog("Voice ticket: the service has none, joining without");
            return true;
        case VOICE_TICKET_UNREACHABLE:
        case VOICE_TICKET_FAILED:
            break;
    }
    DebugLog("Voice ticket refused: %s", error ? error : "");
    return false;
}

}  // namespace

// Forms, runs and judges one exchange while the caller waits. It only fills the caller's buffers;
// keeping the ticket and offering the key is left to keep_voice_ticket.
VoiceTicketResult backend_request_voice_ticket(const char* space_id, const char* room_id, char* ticket_out,
                                               size_t ticket_cap, char* error_out, size_t error_cap,
                                               char* address_out, size_t address_cap, VoiceKey* key_out) {
    // Emptied up front because ids that form no URL return before judge_voice_ticket runs.
    if (ticket_out && ticket_cap > 0) ticket_out[0] = '\0';
    if (address_out && address_cap > 0) address_out[0] = '\0';
    BackendExchange exchange;
    if (!form_voice_ticket(exchange, space_id, room_id, error_out, error_cap)) return VOICE_TICKET_FAILED;
    backend_exchange_run(exchange);
    const VoiceTicketResult result =
        judge_voice_ticket(exchange, ticket_out, ticket_cap, error_out, error_cap, address_out, address_cap, key_out);
    // The raw answer holds the ticket, and the key if one came, in plain text. It is wiped once
    // judging has copied out what is needed.
    sodium_memzero(exchange.response.data(), exchange.response.size());
    return result;
}

bool voice_ticket_prepare_join(const char* space_id, const char* room_id, char* error_out, size_t error_cap,
                               bool* unreachable_out) {
    if (unreachable_out) *unreachable_out = false;
    // Ticket, address and offered key are dropped before anything can return, so a skipped or
    // failed request can't leave the previous room's values for this join.
    g_appState.voiceTicket[0] = '\0';
    g_ticket_voice_address[0] = '\0';
    VoiceSeal_OfferNextSessionKey(nullptr);
    if (!service_has(SERVICE_FEATURE_VOICE_TICKETS)) return true;  // the base protocol joins without
    // Sized like the field it is copied to, so a ticket that fits here also fits there.
    char ticket[sizeof(g_appState.voiceTicket)];
    char address[sizeof(g_ticket_voice_address)] = "";
    VoiceKey key;
    const VoiceTicketResult result = backend_request_voice_ticket(space_id, room_id, ticket, sizeof(ticket), error_out,
                                                                  error_cap, address, sizeof(address), &key);
    // Ids that make no URL give VOICE_TICKET_FAILED, so they leave this false and a rejoin doesn't
    // take them for a network problem.
    if (unreachable_out) *unreachable_out = result == VOICE_TICKET_UNREACHABLE;
    const bool kept = keep_voice_ticket(result, ticket, address, &key, error_out);
    memset(ticket, 0, sizeof(ticket));
    return kept;
}

void voice_ticket_prepare_join_async(RequestLane& lane, const char* space_id, const char* room_id,
                                     BackendDone done) {
    // Cleared at the call, not when the answer arrives: until then voice_ticket_voice_address()
    // returns an empty text.
    g_appState.voiceTicket[0] = '\0';
    g_ticket_voice_address[0] = '\0';
    VoiceSeal_OfferNextSessionKey(nullptr);
    if (!service_has(SERVICE_FEATURE_VOICE_TICKETS)) return backend_done(done, true, "");  // joins without
    auto exchange = std::make_unique<BackendExchange>();
    char error[256] = "";
    // keep_voice_ticket wipes through its key pointer, so even a failure with no key has to pass a
    // real object.
    VoiceKey none{};
    if (!form_voice_ticket(*exchange, space_id, room_id, error, sizeof(error))) {
        keep_voice_ticket(VOICE_TICKET_FAILED, "", "", &none, error);
        return backend_done(done, false, error);
    }
    // The callback captures nothing and the ids are already in the exchange's URL, so space_id and
    // room_id needn't outlive this call.
    backend_call_async(
        lane, std::move(exchange),
        [](const BackendExchange& answer, char* error_out, size_t error_cap) {
            char ticket[sizeof(g_appState.voiceTicket)] = "";
            char address[sizeof(g_ticket_voice_address)] = "";
            VoiceKey key;
            const VoiceTicketResult result = judge_voice_ticket(answer, ticket, sizeof(ticket), error_out, error_cap,
                                                                address, sizeof(address), &key);
            const bool kept = keep_voice_ticket(result, ticket, address, &key, error_out);
            memset(ticket, 0, sizeof(ticket));
            return kept;
        },
        std::move(done));
}

// Points at the shared buffer, not a copy, and is never null. The next prepare call empties it, so
// a caller that needs the address for longer must copy it.
const char* voice_ticket_voice_address() { return g_ticket_voice_address; }
