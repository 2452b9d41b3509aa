// The voice room join as state, without widgets: whether the interface
// counts the user in a voice room, whether a join is under way, and the
// voice server's address. voice_join.h runs the join itself (under the
// shown name, get_shown_display_name). UI thread only.
#pragma once
#include <cstddef>

// The user is in a voice room, as the interface sees it.
extern bool g_is_connected;
// A join runs: presence updates meanwhile do not redraw the hub list.
extern bool g_joining_room_transition;

// The voice server of the backend the user signed in to, refreshed from
// g_backend_url: "udp://<host>:3602" whatever port the backend uses (a host
// is at most 95 bytes, so 128 bytes always hold it); or "udp://<node_address>"
// when the room's voice ticket named its voice node.
void build_voice_server_url(char* out, size_t size, const char* node_address = nullptr);
// The user is already in the voice of the room at index of g_hub_rooms: the
// interface says so, a voice session is open and the presence is that room's.
bool voice_join_is_in_room(int index);
// Signed out: not in a room, no join under way.
void reset_voice_join_state();
