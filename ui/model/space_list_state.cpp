// The hub's model of spaces and rooms (see space_list_state.h).
#include "ui/model/space_list_state.h"

#include <glib.h>

#include <cstring>

#include "backend/auth_api.h"
#include "platform/text.h"
#include "ui/model/localization.h"

/* --- Model --- */

HubServer g_hub_servers[kHubMaxSpaces];
// Only entries below this count are valid; searches stop there, and records beyond it may hold old
// data.
int32_t g_hub_server_count = 0;
int32_t g_selected_server_index = -1;
char g_selected_space_id[64];
RequestLane g_hub_rooms_lane;
HubRoom g_hub_rooms[kHubMaxRooms];
int32_t g_hub_room_count = 0;
int32_t g_selected_room_index = -1;
bool g_refreshing_hub_list = false;

namespace {

HubViewCallback s_view_callback = nullptr;

bool non_empty(const char* text) { return text && text[0]; }

}  // namespace

/* --- Rules --- */

bool hub_space_index_is_valid(int index) { return index >= 0 && index < g_hub_server_count; }

HubServer* hub_selected_space() {
    // The pointer aims into g_hub_servers, so it shows another space once the list is refilled.
    return hub_space_index_is_valid(g_selected_server_index) ? &g_hub_servers[g_selected_server_index] : nullptr;
}

int find_hub_space_index_by_id(const char* space_id) {
    // An empty id is refused first, or it would match a record whose own id is empty.
    if (!non_empty(space_id)) return -1;
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (strcmp(g_hub_servers[i].space_id, space_id) == 0) return i;
    }
    return -1;
}

bool hub_space_shows_pending_caption(const HubServer& space) {
    return strcmp(space.known_by, "invited") == 0 && strcmp(space.invitation_status, "pending") == 0;
}

bool hub_space_is_pending_invitation(const HubServer& space) {
    // An invitation without an id still gets the caption, but is neither counted nor selected.
    return hub_space_shows_pending_caption(space) && non_empty(space.invitation_id);
}

int count_pending_hub_invitations() {
    int count = 0;
    for (int i = 0; i < g_hub_server_count; ++i) count += hub_space_is_pending_invitation(g_hub_servers[i]) ? 1 : 0;
    return count;
}

int find_first_pending_hub_invitation() {
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (hub_space_is_pending_invitation(g_hub_servers[i])) return i;
    }
    return -1;
}

bool user_is_admin_of_space_index(int index) {
    if (!hub_space_index_is_valid(index)) return false;
    const HubServer& space = g_hub_servers[index];
    if (strcmp(space.known_by, "owner") == 0) return true;
    // The emptiness tests matter: two empty ids would compare equal and make a signed-out user
    // administrator.
    return non_empty(g_user_id) && non_empty(space.admin_user_id) && strcmp(g_user_id, space.admin_user_id) == 0;
}

bool is_general_room_index(int index) {
    if (index < 0 || index >= g_hub_room_count) return false;
    // The first room counts as general whatever its name, so renaming it changes nothing here.
    if (index == 0) return true;
    return hub_room_name_is_general(g_hub_rooms[index].name);
}

bool hub_room_name_is_general(const char* name) {
    // Only ASCII letters are folded, so an accented letter in the translated name must match
    // exactly.
    return non_empty(name) &&
           (g_ascii_strcasecmp(name, tr("channel_general")) == 0 || g_ascii_strcasecmp(name, "general") == 0);
}

HubSpaceActions compute_hub_space_actions() {
    HubSpaceActions actions{};
    actions.pending_count = count_pending_hub_invitations();
    const HubServer* selected = hub_selected_space();
    actions.invite_sensitive = selected && !hub_space_is_pending_invitation(*selected) && selected->invite_code[0];
    return actions;
}

/* --- Room caches --- */

void cache_selected_space_rooms() {
    HubServer* space = hub_selected_space();
    if (!space) return;
    // The count is brought into 0..32 before it sizes the copy: -1 becomes 0 and 40 becomes 32.
    const int count = g_hub_room_count < kHubMaxRooms ? (g_hub_room_count > 0 ? g_hub_room_count : 0) : kHubMaxRooms;
    space->room_count = count;
    memcpy(space->rooms, g_hub_rooms, sizeof(HubRoom) * static_cast<size_t>(count));
    space->rooms_cached = true;
    space->rooms_expanded = true;
}

void restore_space_rooms_to_working_list(int space_index) {
    if (!hub_space_index_is_valid(space_index)) return;
    const HubServer& space = g_hub_servers[space_index];
    // Rooms beyond the new count stay in the array, and g_selected_room_index keeps its value.
    // Nothing is redrawn from here.
    g_hub_room_count = space.room_count;
    for (int i = 0; i < space.room_count && i < kHubMaxRooms; ++i) g_hub_rooms[i] = space.rooms[i];
}

/* --- Redrawing --- */

void hub_set_view_callback(HubViewCallback callback) { s_view_callback = callback; }

void hub_notify_view(HubChange change) {
    // The callback runs before this returns, so the model must be fully updated before the call.
    if (s_view_callback) s_view_callback(change);
}

void reset_hub_space_list() {
    // Zero counts put the old records out of reach without wiping them. The room caches go with
    // their spaces, and the view is not notified.
    g_hub_server_count = 0;
    g_hub_room_count = 0;
    g_selected_server_index = -1;
    g_selected_room_index = -1;
    g_selected_space_id[0] = '\0';
}
