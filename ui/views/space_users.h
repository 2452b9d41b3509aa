// The users pane of the hub and the voice room's presence under its room.
// UI thread only. The records and their rules are in space_users_state.h.
#pragma once
#include "core/peer.h"

// Rebuilds the users pane from g_hub_space_users (also its notice, in the
// language now in force).
void refresh_hub_space_users_list();
// Empties the users list (and the screen-share state) and rebuilds the pane.
void clear_hub_space_users();
// Makes the users pane show the selected space's members: from the cache
// when fresh, else from the backend (a failure is only logged).
void sync_hub_space_users_from_room_presence();
// Rebuilds the room presence from the core's roster and the local speaking
// state, redraws the list (not while a voice join runs) and syncs the users
// pane. Without a roster (null) the people of the last one stay.
void sync_hub_room_presence_from_peers(const Peer* peers, int count);
// The user left the voice room (logout, the session ended): no presence,
// users pane synced, list rebuilt.
void clear_hub_room_presence();
