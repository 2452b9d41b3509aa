// The voice room join as state (see voice_join_state.h).
#include "ui/model/voice_join_state.h"

#include <cstring>

#include "backend/endpoints.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "voice/network.h"

// Keeps the two flags for the join, builds the server's address and checks whether the user is
// already in a listed room.
bool g_is_connected = false;
bool g_joining_room_transition = false;

void build_voice_server_url(char* out, size_t size, const char* node_address) {
    // This comes first: the fallback below reads g_server_url.
    sync_voice_server_from_backend_url(g_backend_url);
    Text_Format(out, size, "udp://%s", node_address && node_address[0] ? node_address : g_server_url);
}

bool voice_join_is_in_room(int index) {
    // Both bounds are checked before g_hub_rooms is indexed.
    if (index < 0 || index >= g_hub_room_count || index >= kHubMaxRooms) return false;
    return g_is_connected && Network_IsConnected() && g_hub_presence_room_id[0] &&
           strcmp(g_hub_presence_room_id, g_hub_rooms[index].room_id) == 0;
}

void reset_voice_join_state() {
    g_is_connected = false;
    g_joining_room_transition = false;
}
