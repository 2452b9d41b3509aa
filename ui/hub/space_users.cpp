// The users pane and the voice room's presence (see space_users.h).
#include "ui/hub/space_users.h"

// The presence rows under the joined room come with the space users and presence.
void sync_hub_room_presence_from_peers(const Peer*, int) {}
