// Rules of the room menu and popups (see room_popups_state.h).
#include "ui/model/room_popups_state.h"

#include <cstring>

#include "platform/input_sanitizers.h"

// Resolves a (space, room) index pair to a cached room, and derives the row menu and the delete
// confirmation from it. The other index-taking rules go through this lookup, so a stale or -1 room
// index reads as null instead of out of bounds.
const HubRoom* hub_space_room(int space_index, int room_index) {
    if (!hub_space_index_is_valid(space_index)) return nullptr;
    const HubServer& space = g_hub_servers[space_index];
    if (room_index < 0 || room_index >= space.room_count || room_index >= kHubMaxRooms) return nullptr;
    return &space.rooms[room_index];
}

bool is_general_room_of_space(int space_index, int room_index) {
    const HubRoom* room = hub_space_room(space_index, room_index);
    return room && (room_index == 0 || hub_room_name_is_general(room->name));
}

HubRowMenu hub_row_menu_for(int space_index, int room_index) {
    if (!user_is_admin_of_space_index(space_index)) return HUB_ROW_MENU_NONE;
    // No room at this index, for example -1 on a space row, leads to creation.
    if (!hub_space_room(space_index, room_index)) return HUB_ROW_MENU_CREATE_ROOM;
    return is_general_room_of_space(space_index, room_index) ? HUB_ROW_MENU_NONE : HUB_ROW_MENU_DELETE_ROOM;
}

bool hub_space_room_is(int space_index, int room_index, const char* space_id, const char* room_id) {
    const HubRoom* room = hub_space_room(space_index, room_index);
    // A non-null room proves space_index valid, so indexing g_hub_servers comes after it.
    // Comparing ids catches a list that changed while the popup was open.
    return room && space_id && room_id && strcmp(g_hub_servers[space_index].space_id, space_id) == 0 &&
           strcmp(room->room_id, room_id) == 0;
}

const char* hub_room_delete_problem(const char* typed_sanitized, const char* room_name) {
    if (!typed_sanitized || !typed_sanitized[0]) return "msg_confirm_room_name";
    // The sanitizer's buffer is shared: the typed text is the caller's own copy.
    const char* expected = sanitize_space_name(room_name ? room_name : "");
    // If the room's name sanitizes to nothing, no typed text can match and the deletion stays
    // refused.
    return strcmp(typed_sanitized, expected) == 0 ? nullptr : "msg_confirm_room_name_mismatch";
}
