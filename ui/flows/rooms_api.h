// The voice rooms of a space on the REST backend: load them into the hub's
// working room list (g_hub_rooms, ui/model/space_list_state.h), create one,
// delete one. Each call blocks the UI thread and returns false with a text
// for the user in error_out. Callers keep the space's room cache and the
// hub list in step (cache_selected_space_rooms, refresh_hub_server_list).
#pragma once
#include <cstddef>

#include "backend/api_call.h"

// Replaces the working room list (no room selected afterwards); a failure
// keeps it as it was.
bool backend_load_rooms(const char* space_id, char* error_out, size_t error_cap);
// room_name: sanitized by the caller. Reloads the rooms on success; when the
// reload fails, false with its text although the room was made.
bool backend_create_room(const char* space_id, const char* room_name, char* error_out, size_t error_cap);
// confirm_name: the room's name as the user typed it (compared by the
// caller first). Reloads the rooms on success, as creating does.
bool backend_delete_room(const char* space_id, const char* room_id, const char* confirm_name, char* error_out,
                         size_t error_cap);

// The same calls off the UI thread (see spaces_api.h): the rooms are written
// and done is called on the UI thread when the answer arrives.
void backend_load_rooms_async(RequestLane& lane, const char* space_id, BackendDone done);
void backend_create_room_async(RequestLane& lane, const char* space_id, const char* room_name, BackendDone done);
void backend_delete_room_async(RequestLane& lane, const char* space_id, const char* room_id,
                               const char* confirm_name, BackendDone done);
