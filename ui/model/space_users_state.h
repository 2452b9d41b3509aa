// The records of the users pane and of the voice room's presence, without
// widgets: the members of the shown space, their per-space cache (fresh for
// 20 seconds), what each row of the pane shows, and the people in the user's
// voice room. The members loader (backend_load_space_members) fills the
// users list; space_users.h draws it, and the hub list draws the presence
// under its room. UI thread only.
#pragma once
#include <cstdint>

#include "core/peer.h"

constexpr int kHubMaxSpaceUsers = 256;
constexpr int kHubMaxPresence = 33;  // the local user and 32 peers
constexpr int kHubSpaceUsersCacheSize = 32;
constexpr int64_t kHubSpaceUsersFreshMicroseconds = 20000000;

struct HubSpaceUser {
    char id[64];
    char username[64];
    char display_name[64];  // may be empty
    char email[128];        // may be empty
};

struct HubSpaceUsersCacheEntry {
    char space_id[128];
    int64_t stored_at;  // monotonic microseconds; 0 never counts as fresh
    int32_t count;      // 0..256
    HubSpaceUser users[kHubMaxSpaceUsers];
};

struct HubRoomPresence {
    char name[64];
    bool speaking;
    bool muted;     // the call-state marks (the local user's own, the others' as relayed)
    bool deafened;
};

/* --- Users of the shown space --- */

extern HubSpaceUser g_hub_space_users[kHubMaxSpaceUsers];
extern int32_t g_hub_space_user_count;
extern char g_hub_space_users_space_id[128];  // empty when none

// Empties the users list (no space).
void clear_hub_space_users_state();

/* --- The members cache --- */

// Lives for the whole run, also across logouts.
extern HubSpaceUsersCacheEntry g_hub_space_users_cache[kHubSpaceUsersCacheSize];
extern int32_t g_hub_space_users_cache_count;

// The entry of the space (first match), or -1 (also for a null or empty id).
int find_space_users_cache_index(const char* space_id);
// A list stored less than 20 s ago becomes the users list (the pane is told
// to redraw when that changed what it shows); false when there is none.
bool load_space_users_from_cache_if_fresh(const char* space_id);
// Stores g_hub_space_users as the space's members: its entry, else the next
// free one, else entry 0. Nothing for a null or empty id.
void store_current_space_users_in_cache(const char* space_id);

// The clock of the cache (monotonic microseconds); null restores the real one.
typedef int64_t (*HubSpaceUsersClock)();
void space_users_set_clock_for_test(HubSpaceUsersClock clock);

/* --- Rows of the users pane --- */

struct HubSpaceUserRow {
    char title[192];   // shown name, then " (You)" and/or " <Admin>"
    char detail[128];  // e-mail, else user name
    bool is_local;
    bool has_share_button;  // the local user's row while in a voice room
};

// Row index of g_hub_space_users as the pane shows it; is_local says whether
// it is the signed-in user (is_local_user_entry), whose own name
// local_shown_name replaces when non-empty.
void describe_hub_space_user(int index, bool is_local, const char* local_shown_name, bool in_voice_room,
                             HubSpaceUserRow* row);
// The notice's text key: "no users" for a loaded space without members,
// else "select a space". The notice shows while the list is empty.
const char* hub_space_users_notice_key();

/* --- Presence in the voice room --- */

// The local user first. Valid while g_hub_presence_room_id is non-empty.
extern HubRoomPresence g_hub_room_presence[kHubMaxPresence];
extern int32_t g_hub_room_presence_count;
extern char g_hub_presence_room_id[64];  // the room whose voice the user is in
extern bool g_hub_presence_waiting;      // its call is coming back: the people as they were, greyed

// The user is joining this room: its presence starts empty.
void begin_hub_room_presence(const char* room_id);
// The user is in no room: no room id, nobody.
void clear_hub_room_presence_state();
// Rebuilds the presence: the local user (when named), then the peers with a
// name, at most 33 entries; nobody while no room is set. Without peers
// (null) the people of the last roster stay: only the local entry changes.
void rebuild_hub_room_presence(const char* local_name, bool local_speaking, const Peer* peers, int peer_count);
// The local user's own marks for its presence entry, from the next rebuild on.
void set_hub_local_call_marks(bool muted, bool deafened);
