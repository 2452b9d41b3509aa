// Reading space, member and room answers (see space_scan.h).
#include "ui/flows/space_scan.h"

#include <glib.h>

#include <cstring>

#include "backend/json_scan.h"
#include "platform/text.h"

namespace {

// Ends text at its first invalid UTF-8 byte, so the widgets get valid text.
void keep_valid_utf8(char* text) {
    const gchar* valid_end = nullptr;
    // With length -1 the check runs up to the terminator and leaves valid_end at the first bad
    // byte, so the valid beginning survives: "Ana", a byte 0xFF and "b" become "Ana". Valid text
    // is not written to.
    if (!g_utf8_validate(text, -1, &valid_end)) text[valid_end - text] = '\0';
}

// Copies a value into a record field, cut on a character boundary.
void store_text(char* field, size_t capacity, const char* value) {
    // value is const, so the check runs on the copy. Cutting on a character boundary does not
    // remove bytes that were already invalid in value; the second step does.
    Text_CopyUtf8(field, capacity, value);
    keep_valid_utf8(field);
}

// Reads key, else fallback_key, from the object [start, end] into out;
// true when a non-empty valid value was read.
bool read_field(const char* start, const char* end, const char* key, const char* fallback_key, char* out,
                size_t capacity) {
    // end points at the object's closing brace, hence end + 1 for the range. fallback_key is tried
    // only when the first extraction reports false; a key that is found but empty does not lead to
    // it.
    bool found = extract_json_string_field_in_range(start, end + 1, key, out, capacity) ||
                 (fallback_key && extract_json_string_field_in_range(start, end + 1, fallback_key, out, capacity));
    if (found) keep_valid_utf8(out);
    // Tested after the UTF-8 check, because a value that starts with an invalid byte is empty by
    // now and has to count as absent.
    return found && out[0];
}

// The field as read (value cut to the read buffer) and stored (cut to the field).
void read_into(const char* start, const char* end, const char* key, const char* fallback_key, char* field,
               size_t capacity, const char* absent = "") {
    char value[256];
    // value is used only after a successful read; otherwise absent goes through the same copy, so
    // the field is written in either case.
    store_text(field, capacity, read_field(start, end, key, fallback_key, value, sizeof(value)) ? value : absent);
}

// True when one of the first count records has this id.
template <typename Record, size_t N>
bool id_is_held(const Record* records, int count, const char* id, char (Record::*id_field)[N]) {
    // Slots from count on are not looked at, so leftovers in the caller's array cannot pass for
    // duplicates. With count 0 the answer is false.
    for (int i = 0; i < count; ++i) {
        if (strcmp(records[i].*id_field, id) == 0) return true;
    }
    return false;
}

// The next object of the answer's array with a non-empty id ("id", else
// "_id") and name ("name", else name_fallback) whose id is_held does not
// know; false at the array's end.
template <typename IsHeld>
bool next_new_object(const char* answer, const char** cursor, const char* name_fallback, char* id, size_t id_cap,
                     char* name, size_t name_cap, IsHeld is_held, const char** start, const char** end) {
    // cursor carries the position from one call to the next, so each call goes on behind the
    // object the last one returned.
    while (find_next_top_level_json_object(answer, cursor, start, end)) {
        // The order matters: is_held is asked only about a non-empty id. A rejected object may
        // leave its texts in id and name, so they are meaningful only after true.
        if (read_field(*start, *end, "id", "_id", id, id_cap) &&
            read_field(*start, *end, "name", name_fallback, name, name_cap) && !is_held(id)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int scan_spaces_answer(const char* answer, const char* user_id, HubServer* spaces, int capacity) {
    // Nothing is written to the array in this case.
    if (!answer || !spaces || capacity <= 0) return 0;
    int count = 0;
    const char* cursor = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    char id[128];
    char name[128];
    // count is captured by reference, so the check covers the records added during this scan.
    // Objects with the ids a, a, b give two records, and the first a keeps its name.
    auto held = [&](const char* candidate) { return id_is_held(spaces, count, candidate, &HubServer::space_id); };
    // The capacity is tested before the next object is read, which keeps spaces[count] inside the
    // array.
    while (count < capacity &&
           next_new_object(answer, &cursor, "spaceName", id, sizeof(id), name, sizeof(name), held, &start, &end)) {
        HubServer& space = spaces[count++];
        // Clears what an earlier scan left in this slot, including fields that are not set below.
        memset(&space, 0, sizeof(space));
        store_text(space.space_id, sizeof(space.space_id), id);
        store_text(space.name, sizeof(space.name), name);
        read_into(start, end, "knownBy", nullptr, space.known_by, sizeof(space.known_by), "member");
        read_into(start, end, "adminUserId", "ownerUserId", space.admin_user_id, sizeof(space.admin_user_id));
        read_into(start, end, "invitationStatus", nullptr, space.invitation_status, sizeof(space.invitation_status));
        read_into(start, end, "invitationId", nullptr, space.invitation_id, sizeof(space.invitation_id));
        read_into(start, end, "inviteCode", nullptr, space.invite_code, sizeof(space.invite_code));
        read_into(start, end, "imageUrl", nullptr, space.image_url, sizeof(space.image_url));
        read_into(start, end, "description", nullptr, space.description, sizeof(space.description));
        bool has_image = false;
        // A missing or unreadable flag counts as no image.
        space.has_image = extract_json_bool_field_in_range(start, end + 1, "hasImage", &has_image) && has_image;
        // Runs after known_by and admin_user_id are filled, as it compares one and overrides the
        // other: with user "u1", admin "u1" and knownBy "member", the space ends as "owner".
        // Without an admin id the value from the answer stands.
        if (user_id && user_id[0] && space.admin_user_id[0] && strcmp(user_id, space.admin_user_id) == 0) {
            Text_Copy(space.known_by, sizeof(space.known_by), "owner");
        }
    }
    return count;
}

// Searches for braces instead of parsing. In {"members":[{"username":"ana"},{"username":"leo"}]}
// the first range runs from the outer brace to the one after "ana" and still yields ana; the
// second yields leo, so 2 is returned.
int scan_members_answer(const char* answer, HubSpaceUser* users, int capacity) {
    if (!answer || !users || capacity <= 0) return 0;
    int count = 0;
    const char* position = answer;
    while (count < capacity) {
        const char* open = strchr(position, '{');
        const char* close = open ? strchr(open + 1, '}') : nullptr;
        // No closing brace is left: an object cut off at the end of the answer is dropped.
        if (!close) break;
        // The record is built in its final slot and kept only by raising count below. A rejected
        // one is overwritten by the next member, or stays behind the returned count, where callers
        // must not read.
        HubSpaceUser& user = users[count];
        memset(&user, 0, sizeof(user));
        read_into(open, close, "id", nullptr, user.id, sizeof(user.id));
        read_into(open, close, "username", nullptr, user.username, sizeof(user.username));
        read_into(open, close, "displayName", "display_name", user.display_name, sizeof(user.display_name));
        read_into(open, close, "email", nullptr, user.email, sizeof(user.email));
        if (user.username[0] || user.display_name[0] || user.email[0]) ++count;
        // Moves on after rejected members too, otherwise the loop would read the same one again.
        position = close + 1;
    }
    return count;
}

int scan_rooms_answer(const char* answer, HubRoom* rooms, int capacity) {
    if (!answer || !rooms || capacity <= 0) return 0;
    int count = 0;
    const char* cursor = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    char id[64];
    char name[64];
    auto held = [&](const char* candidate) { return id_is_held(rooms, count, candidate, &HubRoom::room_id); };
    while (count < capacity &&
           next_new_object(answer, &cursor, "roomName", id, sizeof(id), name, sizeof(name), held, &start, &end)) {
        // count already includes this record while it is being filled; held is next asked when the
        // following object is read, and by then the id is in place.
        HubRoom& room = rooms[count++];
        memset(&room, 0, sizeof(room));
        store_text(room.room_id, sizeof(room.room_id), id);
        store_text(room.name, sizeof(room.name), name);
        read_into(start, end, "createdByUserId", nullptr, room.created_by_user_id, sizeof(room.created_by_user_id));
        room.user_count = 0;
        Text_Copy(room.description, sizeof(room.description), "Sala de voz");
    }
    return count;
}
