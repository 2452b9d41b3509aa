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

}  // namespace

// Nothing is sent when the id cannot be escaped or the path does not fit: sent stays false, status
// stays 0, and backend_accept_answer handles it like a request that did not go out.
bool backend_load_rooms(const char* space_id, char* error_out, size_t error_cap) {
    // Percent-encoding makes at most three characters of one byte, so an id of 127 bytes needs 3 *
    // 127 + 1 = 381 + 1 = 382 bytes here. The fixed parts of the path add 18 characters, within
    // the 32 reserved below.
    char id[3 * 128];
    char path[sizeof(id) + 32];
    const bool formed =
        backend_escape_path_id(space_id, id, sizeof(id)) && Text_FormatWhole(path, sizeof(path), "/api/spaces/%s/rooms", id);
    char response[16384] = "";
    uint32_t status = 0;
    const bool sent = formed && backend_get_with_session(path, 768, &status, response, sizeof(response));
    if (!backend_accept_answer(kLoadRooms, sent, status, response, error_out, error_cap)) return false;

    // The globals are touched only past the check above, so a refused answer leaves the old rooms
    // and selection standing. The selection goes because its index pointed into the records that
    // are now overwritten.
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
    // The && chain fixes the order: the id is escaped, then placed in the URL, then the request
    // goes out. The first step that fails stops the rest and leaves sent false.
    const bool sent = backend_escape_path_id(space_id, id, sizeof(id)) &&
                      Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms", g_backend_url, id) &&
                      backend_send_with_session(http_post_json, url, "name", room_name, &status, response, sizeof(response));
    if (!backend_accept_answer(kCreateRoom, sent, status, response, error_out, error_cap)) return false;
    return backend_load_rooms(space_id, error_out, error_cap);
}

bool backend_delete_room(const char* space_id, const char* room_id, const char* confirm_name, char* error_out,
                         size_t error_cap) {
    char id[3 * 128];
    char room[3 * 64];
    // With the longest ids that fit (381 and 189 escaped characters) and 19 fixed ones, 178
    // characters remain for g_backend_url.
    char url[768];
    char response[4096] = "";
    uint32_t status = 0;
    const bool sent =
        backend_escape_path_id(space_id, id, sizeof(id)) && backend_escape_path_id(room_id, room, sizeof(room)) &&
        Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms/%s", g_backend_url, id, room) &&
        backend_send_with_session(http_delete_json, url, "confirmName", confirm_name, &status, response, sizeof(response));
    if (!backend_accept_answer(kDeleteRoom, sent, status, response, error_out, error_cap)) return false;
    // The room disappears from the working list through this reload, not by removing the record
    // here, so indexes into g_hub_rooms from before the call no longer hold.
    return backend_load_rooms(space_id, error_out, error_cap);
}
