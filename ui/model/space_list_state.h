// The hub's model of spaces and rooms, without widgets: the space records
// with their room caches, the working room list, the two selections, and the
// rules other areas ask (administrator, general room, pending invitation).
// The backend loaders (ui/flows/spaces_api.h, ui/flows/rooms_api.h) fill it;
// space_list.h draws it. UI thread only; statically allocated, never freed.
#pragma once
#include "backend/request_queue.h"
#include <cstdint>

constexpr int kHubMaxSpaces = 32;
constexpr int kHubMaxRooms = 32;

struct HubRoom {
    char room_id[64];
    char name[64];
    char created_by_user_id[64];
    int32_t user_count;    // the room loader sets 0
    char description[128]; // the room loader sets "Sala de voz"
};

struct HubServer {
    char name[64];
    char space_id[128];  // unique within the list
    char invite_code[64];
    bool has_image;
    char image_url[256];
    char description[256];
    char known_by[16];  // "owner", "member" or "invited"
    char admin_user_id[64];
    char invitation_status[16];  // "pending" is the value that matters
    char invitation_id[64];
    bool rooms_expanded;  // opened in the list: its cached rooms are drawn under it
    bool rooms_cached;    // rooms holds the space's rooms as last loaded
    int32_t room_count;   // valid entries of rooms, 0..32
    HubRoom rooms[kHubMaxRooms];
};

/* --- Model --- */

extern HubServer g_hub_servers[kHubMaxSpaces];
extern int32_t g_hub_server_count;       // 0..32
extern int32_t g_selected_server_index;  // -1 for none
extern char g_selected_space_id[64];
// The working room list: the rooms of the space last loaded or restored. The
// room actions and the voice join use it; each space keeps its own copy.
extern HubRoom g_hub_rooms[kHubMaxRooms];
extern int32_t g_hub_room_count;       // 0..32
extern int32_t g_selected_room_index;  // into g_hub_rooms, -1 for none
// The requests that load the selected space's rooms into g_hub_rooms; a
// click on a space moves it on, so an older answer never lands in the list.
extern RequestLane g_hub_rooms_lane;
// True while the list widget is rebuilt: the list's handlers ignore the
// selection signals GTK emits meanwhile.
extern bool g_refreshing_hub_list;

/* --- Rules --- */

bool hub_space_index_is_valid(int index);
// The selected space, or null when the selection is out of range.
HubServer* hub_selected_space();
// The index of the space with this id, or -1.
int find_hub_space_index_by_id(const char* space_id);
// "invited" and "pending": the list's caption "Invitación pendiente".
bool hub_space_shows_pending_caption(const HubServer& space);
// The caption's test and an invitation id: what the pending button counts
// and selects, and what keeps the invite button off.
bool hub_space_is_pending_invitation(const HubServer& space);
int count_pending_hub_invitations();
// The index of the first pending invitation, or -1.
int find_first_pending_hub_invitation();
// The user administers the space: "owner", or the signed-in user's id is the
// space's admin id (both non-empty). False for an invalid index.
bool user_is_admin_of_space_index(int index);
// A room of the working list is the space's general room: index 0, or a name
// equal (ASCII case ignored) to the translated "General" or to "general".
bool is_general_room_index(int index);
// The name part of that rule: the translated "General" or "general", ASCII case ignored.
bool hub_room_name_is_general(const char* name);

// What the space action buttons show.
struct HubSpaceActions {
    bool invite_sensitive;  // a space is selected, not pending, with a code
    int pending_count;
};
HubSpaceActions compute_hub_space_actions();

/* --- Room caches --- */

// Copies the working room list into the selected space's cache and marks it
// cached and expanded; nothing when no space is selected.
void cache_selected_space_rooms();
// Copies a space's cached rooms back into the working list.
void restore_space_rooms_to_working_list(int space_index);

/* --- Redrawing --- */

// What the backend loaders changed, for the widgets that show it.
enum HubChange {
    HUB_SPACES_REPLACED,   // a new space list: rebuild it, reset the chat and users panes
    HUB_LIST_CHANGED,      // selection or rooms: rebuild the list
    HUB_MEMBERS_REPLACED,  // the users list of a space: rebuild the users pane
};
typedef void (*HubViewCallback)(HubChange change);
// The hub page registers its redraw when it is built; without one (no
// window, tests without a display) nothing is drawn.
void hub_set_view_callback(HubViewCallback callback);
void hub_notify_view(HubChange change);

// Back to the signed-out state: no spaces, no rooms, nothing selected.
void reset_hub_space_list();
