// Fuzzes the readers of the space list, members and rooms answers: no access
// outside the answer or the records, counts within their caps, and every
// record as the hub relies on it (terminated, valid UTF-8, the required
// fields present, ids unique).
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/flows/space_scan.h"

namespace {

void check_text(const char* field, size_t capacity) {
    if (strnlen(field, capacity) >= capacity || !g_utf8_validate(field, -1, nullptr)) abort();
}

void check_spaces(const HubServer* spaces, int count, int capacity) {
    if (count < 0 || count > capacity) abort();
    for (int i = 0; i < count; ++i) {
        const HubServer& space = spaces[i];
        check_text(space.space_id, sizeof(space.space_id));
        check_text(space.name, sizeof(space.name));
        check_text(space.known_by, sizeof(space.known_by));
        check_text(space.description, sizeof(space.description));
        check_text(space.image_url, sizeof(space.image_url));
        if (!space.space_id[0] || !space.name[0] || !space.known_by[0] || space.room_count != 0) abort();
        for (int j = 0; j < i; ++j) {
            if (strcmp(spaces[j].space_id, space.space_id) == 0) abort();
        }
    }
}

void check_members(const HubSpaceUser* users, int count, int capacity) {
    if (count < 0 || count > capacity) abort();
    for (int i = 0; i < count; ++i) {
        const HubSpaceUser& user = users[i];
        check_text(user.id, sizeof(user.id));
        check_text(user.username, sizeof(user.username));
        check_text(user.display_name, sizeof(user.display_name));
        check_text(user.email, sizeof(user.email));
        if (!user.username[0] && !user.display_name[0] && !user.email[0]) abort();
    }
}

void check_rooms(const HubRoom* rooms, int count, int capacity) {
    if (count < 0 || count > capacity) abort();
    for (int i = 0; i < count; ++i) {
        check_text(rooms[i].room_id, sizeof(rooms[i].room_id));
        check_text(rooms[i].name, sizeof(rooms[i].name));
        if (!rooms[i].room_id[0] || !rooms[i].name[0] || rooms[i].user_count != 0) abort();
        for (int j = 0; j < i; ++j) {
            if (strcmp(rooms[j].room_id, rooms[i].room_id) == 0) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Small caps too, so the "stop when full" paths are reached.
    const int capacity = 1 + data[0] % 40;
    // A heap copy, NUL-terminated as every answer buffer is, so that
    // AddressSanitizer sees any access past its end.
    char* text = static_cast<char*>(malloc(size));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';

    std::vector<HubServer> spaces(capacity);
    check_spaces(spaces.data(), scan_spaces_answer(text, "usr-1", spaces.data(), capacity), capacity);
    std::vector<HubSpaceUser> users(capacity * 8);
    check_members(users.data(), scan_members_answer(text, users.data(), capacity * 8), capacity * 8);
    std::vector<HubRoom> rooms(capacity);
    check_rooms(rooms.data(), scan_rooms_answer(text, rooms.data(), capacity), capacity);
    free(text);
    return 0;
}
