// Filling the hub's space list as the backend loaders would, without a
// display: for the state tests and the window tests alike.
#pragma once
#include <initializer_list>

#include "ui/model/space_list_state.h"

struct TestSpace {
    const char* id;
    const char* name;
    const char* known_by = "member";
    const char* invitation_status = "";
    const char* invitation_id = "";
    const char* invite_code = "";
    const char* image_url = "";
};

// Replaces the space list with these spaces; nothing selected, no rooms.
void HoldSpaces(std::initializer_list<TestSpace> spaces);
// Gives a held space a cached room list (opened or not).
void CacheRooms(int space_index, std::initializer_list<const char*> names, bool expanded);
