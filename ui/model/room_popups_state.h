// The rules of the room menu and popups without widgets: what a right click
// on a row offers, the general room of a space's own room cache, and the
// typed-name confirmation of a deletion. Rows name a room by its space s and
// its index r in that space's cache (space_list_state.h), whichever space's
// rooms the working list holds. UI thread only.
#pragma once

#include "ui/model/space_list_state.h"

enum HubRowMenu {
    HUB_ROW_MENU_NONE,         // not the space's administrator, or its general room
    HUB_ROW_MENU_CREATE_ROOM,  // a space row, or a person row under a room
    HUB_ROW_MENU_DELETE_ROOM,  // a room row other than the general room
};

// room_index: the row's room index, -1 when the row has none.
HubRowMenu hub_row_menu_for(int space_index, int room_index);
// Room r of space s's cache, or null when either index is out of range.
const HubRoom* hub_space_room(int space_index, int room_index);
// Room r of space s's cache is the general room: index 0, or its name is.
bool is_general_room_of_space(int space_index, int room_index);
// Room r of space s's cache is still the room (space id, room id) a popup
// was opened for.
bool hub_space_room_is(int space_index, int room_index, const char* space_id, const char* room_id);
// The text key that refuses a deletion, or null: "msg_confirm_room_name"
// when nothing was typed, "msg_confirm_room_name_mismatch" when the typed
// text (sanitized) differs, byte for byte, from the room's name passed
// through the same sanitizer.
const char* hub_room_delete_problem(const char* typed_sanitized, const char* room_name);
