// Filling the hub's space list in tests (see hub_model_fixture.h).
#include "hub_model_fixture.h"

#include "platform/text.h"

// Whatever list the test held before is dropped first, so the spaces get indices from 0 in the
// order given, and a second call in one test acts as a reload.
void HoldSpaces(std::initializer_list<TestSpace> spaces) {
    reset_hub_space_list();
    for (const TestSpace& source : spaces) {
        HubServer& space = g_hub_servers[g_hub_server_count++];
        // The copies below set only text fields, so this clears whatever else an earlier list left
        // in the slot.
        space = HubServer{};
        Text_Copy(space.space_id, sizeof(space.space_id), source.id);
        Text_Copy(space.name, sizeof(space.name), source.name);
        Text_Copy(space.known_by, sizeof(space.known_by), source.known_by);
        Text_Copy(space.invitation_status, sizeof(space.invitation_status), source.invitation_status);
        Text_Copy(space.invitation_id, sizeof(space.invitation_id), source.invitation_id);
        Text_Copy(space.invite_code, sizeof(space.invite_code), source.invite_code);
        Text_Copy(space.image_url, sizeof(space.image_url), source.image_url);
    }
}

void CacheRooms(int space_index, std::initializer_list<const char*> names, bool expanded) {
    HubServer& space = g_hub_servers[space_index];
    space.room_count = 0;
    for (const char* name : names) {
        HubRoom& room = space.rooms[space.room_count++];
        room = HubRoom{};
        // The count has already grown when the id is built, so ids run from 1: index 1 of space 0
        // is "room-0-2".
        Text_Format(room.room_id, sizeof(room.room_id), "room-%d-%d", space_index, space.room_count);
        Text_Copy(room.name, sizeof(room.name), name);
        Text_Copy(room.description, sizeof(room.description), "Sala de voz");
    }
    space.rooms_cached = true;
    space.rooms_expanded = expanded;
}
