// The users pane of the hub and the voice room's presence under its room.
// UI thread only. The records are in space_users_state.h.
#pragma once
#include "core/peer.h"

// Rebuilds the users pane from g_hub_space_users.
void refresh_hub_space_users_list();
// Empties the users list (and the screen-share state) and rebuilds the pane.
void clear_hub_space_users();
// Makes the users pane show the selected space's members: from the cache
// when fresh, else from the backend.
void sync_hub_space_users_from_room_presence();
// Rebuilds the room presence from the core's roster (peers may be null: the
// last roster is kept and only the local user's state is refreshed).
void sync_hub_room_presence_from_peers(const Peer* peers, int count);
