// The users pane of the hub and the voice room's presence under its room.
#pragma once
#include "core/peer.h"

// Rebuilds the room presence from the core's roster (peers may be null: the
// last roster is kept and only the local user's state is refreshed).
void sync_hub_room_presence_from_peers(const Peer* peers, int count);
