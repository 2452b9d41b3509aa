// Voice rooms on the REST backend (see rooms_api.h).
#include "ui/flows/rooms_api.h"

#include <cstring>
#include <memory>
#include <string>

#include "backend/api_call.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/json_scan.h"
#include "ui/flows/space_scan.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"

namespace {

// Loads, creates and deletes the rooms of a space, each in a blocking form and one that goes
// through a RequestLane. Both forms use the same request builders and the same apply_load_rooms,
// which alone writes the room list and the selection here. Creating and deleting do not edit that
// list: once the service accepts the change, they load it again, and the result of that load is
// the result of the whole operation.
constexpr BackendCall kLoadRooms{200, "No se pudo consultar salas en backend", "Consulta de salas falló (HTTP %d)"};
constexpr BackendCall kCreateRoom{201, "No se pudo crear sala en backend", "Creación de sala falló (HTTP %d)"};
constexpr BackendCall kDeleteRoom{200, "No se pudo eliminar sala en backend", "Eliminación de sala falló (HTTP %d)"};

}  // namespace

namespace {

void form_load_rooms(BackendExchange& exchange, const char* space_id) {
    char id[3 * 128];
    // The 32 covers the fixed text: "/api/spaces/" and "/rooms" take 18 characters, so a full id
    // of 383 plus the terminator needs 402 of the 416 bytes.
    char path[sizeof(id) + 32];
    const bool formed = backend_escape_path_id(space_id, id, sizeof(id)) &&
                        Text_FormatWhole(path, sizeof(path), "/api/spaces/%s/rooms", id);
    // When the path could not be formed, the exchange stays as it was constructed, and the caller
    // still passes it to the call.
    if (formed) backend_form_get_with_session(exchange, path, 768, 16384);
}

// Turns the answer into the shown rooms. A rejected answer returns before anything is written, so
// the previous rooms and selection survive a failed load.
bool apply_load_rooms(const BackendExchange& answer, char* error_out, size_t error_cap) {
    const char* response = answer.response.c_str();
    if (!backend_accept_answer(kLoadRooms, answer.sent, answer.status, response, error_out, error_cap)) return false;
    g_hub_room_count = 0;
    // The array is refilled in place, so an old index could point at a different room afterwards.
    // Every successful load therefore ends with no room selected.
    g_selected_room_index = -1;
    g_hub_room_count = scan_rooms_answer(response, g_hub_rooms, kHubMaxRooms);
    return true;
}

void form_create_room(BackendExchange& exchange, const char* space_id, const char* room_name) {
    char id[3 * 128];
    // A completely filled id takes 383 characters and the fixed text 18, which with the terminator
    // leaves 110 for g_backend_url.
    char url[512];
    const bool formed = backend_escape_path_id(space_id, id, sizeof(id)) &&
                        Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms", g_backend_url, id);
    backend_form_send_with_session(exchange, BackendExchange::kPost, formed ? url : nullptr, "name", room_name, 4096);
}

void form_delete_room(BackendExchange& exchange, const char* space_id, const char* room_id,
                      const char* confirm_name) {
    char id[3 * 128];
    char room[3 * 64];
    char url[768];
    // Stops at the first failure, so the URL is formatted only when both ids have been escaped.
    const bool formed =
        backend_escape_path_id(space_id, id, sizeof(id)) && backend_escape_path_id(room_id, room, sizeof(room)) &&
        Text_FormatWhole(url, sizeof(url), "%s/api/spaces/%s/rooms/%s", g_backend_url, id, room);
    // confirm_name goes out with the request as given; it is not compared with the room's name
    // here.
    backend_form_send_with_session(exchange, BackendExchange::kDelete, formed ? url : nullptr, "confirmName",
                                   confirm_name, 4096);
}

// A change, then the rooms loaded again: the service stays the source of truth.
bool change_then_reload(BackendExchange& change, const BackendCall& call, const char* space_id, char* error_out,
                        size_t error_cap) {
    // A failed change returns before the reload, leaving the room list and the selection
    // untouched.
    if (!backend_call(change, backend_accepting(call), error_out, error_cap)) return false;
    return backend_load_rooms(space_id, error_out, error_cap);
}

void change_then_reload_async(RequestLane& lane, std::unique_ptr<BackendExchange> change, const BackendCall& call,
                              const char* space_id, BackendDone done) {
    RequestLane* next = &lane;
    // Copied because the callback may run after the caller's string is gone. Null becomes an empty
    // id, since a std::string cannot be built from null.
    std::string id = space_id ? space_id : "";
    backend_call_async(lane, std::move(change), backend_accepting(call), [next, id, done](bool ok, const char* error) {
        if (!ok) return backend_done(done, false, error);
        // Passing id.c_str() is enough: the load builds its path from it before returning.
        backend_load_rooms_async(*next, id.c_str(), done);
    });
}

}  // namespace

bool backend_load_rooms(const char* space_id, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_load_rooms(exchange, space_id);
    // Success means that g_hub_rooms has been replaced, not just that the service answered.
    return backend_call(exchange, apply_load_rooms, error_out, error_cap);
}

void backend_load_rooms_async(RequestLane& lane, const char* space_id, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_load_rooms(*exchange, space_id);
    backend_call_async(lane, std::move(exchange), apply_load_rooms, std::move(done));
}

bool backend_create_room(const char* space_id, const char* room_name, char* error_out, size_t error_cap) {
    BackendExchange exchange;
    form_create_room(exchange, space_id, room_name);
    // False does not prove that the room was not created: the reload may be what failed. After
    // success the new room is in the list if it fitted, but is not selected.
    return change_then_reload(exchange, kCreateRoom, space_id, error_out, error_cap);
}

void backend_create_room_async(RequestLane& lane, const char* space_id, const char* room_name, BackendDone done) {
    auto exchange = std::make_unique<BackendExchange>();
    form_create_room(*exchange, space_id, room_name);
    change_then_reload_async(lane, std::move(exchange), kCreateRoom, space_id, std::move(done));
}

bool backend_delete_room(const char* space_id, const char* room_id, const char* confirm_name, char* error_out,
                         size_t error_cap) {
    BackendExchange exchange;
    form_delete_room(exchange, space_id, room_id, confirm_name);
    return change_then_reload(exchange, kDeleteRoom, space_id, error_out, error_cap);
}

void backend_delete_room_async(RequestLane& lane, const char* space_id, const char* room_id,
                               const char* confirm_name, BackendDone done) {
    // On the heap because the exchange must outlive this function; ownership moves on with the
    // change.
    auto exchange = std::make_unique<BackendExchange>();
    form_delete_room(*exchange, space_id, room_id, confirm_name);
    // space_id is used twice, in the DELETE request and for the reload after it, while room_id and
    // confirm_name serve the request alone.
    change_then_reload_async(lane, std::move(exchange), kDeleteRoom, space_id, std::move(done));
}
