// Voice rooms on the REST backend (see rooms_api.h).
#include "backend/rooms_api.h"

#include <cstring>

#include "backend/api_call.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "backend/space_scan.h"
#include "platform/text.h"
#include "ui/hub/space_list_state.h"

namespace {

constexpr BackendCall kLoadRooms{200, "No se pudo consultar salas en backend", "Consulta de salas falló (HTTP %d)"};
constexpr BackendCall kCreateRoom{201, "No se pudo crear sala en backend", "Creación de sala falló (HTTP %d)"};
constexpr BackendCall kDeleteRoom{200, "No se pudo eliminar sala en backend", "Eliminación de sala falló (HTTP %d)"};

// Ids as they go into a path; false when one cannot be encoded.
bool escape_id(const char* id, char* out, size_t capacity) {
    return id && id[0] && http_escape_url_component(id, out, capacity);
}

// Sends "{"sessionToken":…,"<name_key>":…}" to url with the method's function.
bool send_named_request(bool (*send)(const char*, const char*, uint32_t*, char*, size_t), const char* url,
                        const char* name_key, const char* name, uint32_t* status, char* response,
                        size_t response_cap) {
    char escaped_token[512];
    char escaped_name[256];
    json_escape(g_session_token, escaped_token, sizeof(escaped_token));
    json_escape(name ? name : "", escaped_name, sizeof(escaped_name));
    char body[1024];
    const bool formed = Text_FormatWhole(body, sizeof(body), "{\"sessionToken\":\"%s\",\"%s\":\"%s\"}", escaped_token,
                                         name_key, escaped_name);
    memset(escaped_token, 0, sizeof(escaped_token));
    const bool sent = formed && send(url, body, status, response, response_cap);
    memset(body, 0, sizeof(body));
    return sent;
}

}  // namespace

bool backend_load_rooms(const char* space_id, char* error_out, size_t error_cap) {
    char id[3 * 128];
    char path[sizeof(id) + 32];
    const bool formed =
        escape_id(space_id, id, sizeof(id)) && Text_FormatWhole(path, sizeof(path), "/api/spaces/%s/rooms", id);
    char response[16384] = "";
    uint32_t status = 0;
    const bool sent = formed && backend_get_with_session(path, 768, &status, response, sizeof(response));
    if (!backend_accept_answer(kLoadRooms, sent, status, response, error_out, error_cap)) return false;

    g_hub_room_count = 0;
    g_selected_room_index = -1;
    g_hub_room_count = scan_rooms_answer(response, g_hub_rooms, kHubMaxRooms);
    return true;
}

bool backend_create_room(const char* space_id, const char* room_name, char* error_out, size_t error_cap) {
    char id[3 * 128];
    char url[512];
    char response[4096] = "";
    uint32_t status = 0;
    const bool sent = escape_id(space_id, id, sizeof(id)) &&
                      Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms", g_backend_url, id) &&
                      send_named_request(http_post_json, url, "name", room_name, &status, response, sizeof(response));
    if (!backend_accept_answer(kCreateRoom, sent, status, response, error_out, error_cap)) return false;
    return backend_load_rooms(space_id, error_out, error_cap);
}

bool backend_delete_room(const char* space_id, const char* room_id, const char* confirm_name, char* error_out,
                         size_t error_cap) {
    char id[3 * 128];
    char room[3 * 64];
    char url[768];
    char response[4096] = "";
    uint32_t status = 0;
    const bool sent =
        escape_id(space_id, id, sizeof(id)) && escape_id(room_id, room, sizeof(room)) &&
        Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms/%s", g_backend_url, id, room) &&
        send_named_request(http_delete_json, url, "confirmName", confirm_name, &status, response, sizeof(response));
    if (!backend_accept_answer(kDeleteRoom, sent, status, response, error_out, error_cap)) return false;
    return backend_load_rooms(space_id, error_out, error_cap);
}
