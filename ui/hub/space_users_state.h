// The records of the users pane and of the voice room's presence, without
// widgets: the members of the shown space, their per-space cache, and the
// people in the user's voice room. The members loader
// (backend_load_space_members) fills the users list; space_users.h draws
// it, and the hub list draws the presence under its room. UI thread only.
#pragma once
#include <cstdint>

constexpr int kHubMaxSpaceUsers = 256;
constexpr int kHubMaxPresence = 33;  // the local user and 32 peers

struct HubSpaceUser {
    char id[64];
    char username[64];
    char display_name[64];  // may be empty
    char email[128];        // may be empty
};

struct HubRoomPresence {
    char name[64];
    bool speaking;
};

/* --- Users of the shown space --- */

extern HubSpaceUser g_hub_space_users[kHubMaxSpaceUsers];
extern int32_t g_hub_space_user_count;
extern char g_hub_space_users_space_id[128];  // empty when none

// Stores g_hub_space_users as the cached members of the space.
void store_current_space_users_in_cache(const char* space_id);

/* --- Presence in the voice room --- */

// The local user first. Valid while g_hub_presence_room_id is non-empty.
extern HubRoomPresence g_hub_room_presence[kHubMaxPresence];
extern int32_t g_hub_room_presence_count;
extern char g_hub_presence_room_id[64];  // the room whose voice the user is in
