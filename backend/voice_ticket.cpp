// The voice ticket of a room (see voice_ticket.h).
#include "backend/voice_ticket.h"

#include <cstdint>
#include <cstring>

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

constexpr size_t kIdCap = 64;

char g_ticket_voice_address[128] = "";

}  // namespace

VoiceTicketResult backend_request_voice_ticket(const char* space_id, const char* room_id, char* ticket_out,
                                               size_t ticket_cap, char* error_out, size_t error_cap,
                                               char* address_out, size_t address_cap, VoiceKey* key_out) {
    if (ticket_out && ticket_cap > 0) ticket_out[0] = '\0';
    if (address_out && address_cap > 0) address_out[0] = '\0';
    char space[3 * kIdCap];
    char room[3 * kIdCap];
    char url[512];
    if (!space_id || !room_id || strlen(space_id) >= kIdCap || strlen(room_id) >= kIdCap ||
        !http_escape_url_component(space_id, space, sizeof(space)) ||
        !http_escape_url_component(room_id, room, sizeof(room)) ||
        Text_Format(url, sizeof(url), "%s/api/spaces/%s/rooms/%s/voice-ticket", g_backend_url, space, room) >=
            sizeof(url) - 1) {
        Text_CopyUtf8(error_out, error_cap, "Sala de voz inválida");
        return VOICE_TICKET_FAILED;
    }
    char escaped_token[512];
    char body[600];
    json_escape(g_session_token, escaped_token, sizeof(escaped_token));
    Text_Format(body, sizeof(body), "{\"sessionToken\":\"%s\"}", escaped_token);
    char response[2048] = "";
    uint32_t status = 0;
    bool sent = http_post_json(url, body, &status, response, sizeof(response));
    memset(escaped_token, 0, sizeof(escaped_token));
    memset(body, 0, sizeof(body));
    if (!sent) {
        Text_CopyUtf8(error_out, error_cap, "No se pudo pedir el ticket de voz al backend");
        return VOICE_TICKET_FAILED;
    }
    if (status == 404) return VOICE_TICKET_NOT_OFFERED;
    if (status != 200 && status != 201) {
        backend_write_rejection(response, status, "Ticket de voz rechazado (HTTP %d)", error_out, error_cap);
        return VOICE_TICKET_FAILED;
    }
    if (!ticket_out || !extract_json_string_field(response, "ticket", ticket_out, ticket_cap) || !ticket_out[0]) {
        Text_CopyUtf8(error_out, error_cap, "Respuesta de ticket de voz inválida desde backend");
        return VOICE_TICKET_FAILED;
    }
    // A malformed or over-long address is dropped whole: the join then
    // derives the address as without one.
    char address[128] = "";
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
        sodium_memzero(key_hex, sizeof(key_hex));
        sodium_memzero(response, sizeof(response));
        if (!key_read) {
            Text_CopyUtf8(error_out, error_cap, "El backend no entregó una clave de voz válida");
            return VOICE_TICKET_FAILED;
        }
    }
    return VOICE_TICKET_ISSUED;
}

bool voice_ticket_prepare_join(const char* space_id, const char* room_id, char* error_out, size_t error_cap) {
    g_appState.voiceTicket[0] = '\0';
    g_ticket_voice_address[0] = '\0';
    VoiceSeal_OfferNextSessionKey(nullptr);
    if (!service_has(SERVICE_FEATURE_VOICE_TICKETS)) return true;  // the base protocol joins without
    char ticket[sizeof(g_appState.voiceTicket)];
    char address[sizeof(g_ticket_voice_address)] = "";
    VoiceKey key;
    const VoiceTicketResult result = backend_request_voice_ticket(space_id, room_id, ticket, sizeof(ticket), error_out,
                                                                  error_cap, address, sizeof(address), &key);
    // The next connect seals with the ticket's key, or (none offered) goes plain.
    const bool sealed = result == VOICE_TICKET_ISSUED && service_has(SERVICE_FEATURE_VOICE_CRYPTO);
    VoiceSeal_OfferNextSessionKey(sealed ? &key : nullptr);
    sodium_memzero(&key, sizeof(key));
    switch (result) {
        case VOICE_TICKET_ISSUED:
            Text_Copy(g_appState.voiceTicket, sizeof(g_appState.voiceTicket), ticket);
            memset(ticket, 0, sizeof(ticket));
            // Only a service that spreads rooms over voice nodes names one.
            if (service_has(SERVICE_FEATURE_VOICE_NODES))
                Text_Copy(g_ticket_voice_address, sizeof(g_ticket_voice_address), address);
            DebugLog("Voice ticket %sreceived%s%s", sealed ? "and voice key " : "",
                     g_ticket_voice_address[0] ? " for voice node " : "", g_ticket_voice_address);
            return true;
        case VOICE_TICKET_NOT_OFFERED:
            DebugLog("Voice ticket: the service has none, joining without");
            return true;
        case VOICE_TICKET_FAILED:
            break;
    }
    DebugLog("Voice ticket refused: %s", error_out ? error_out : "");
    return false;
}

const char* voice_ticket_voice_address() { return g_ticket_voice_address; }
