// The users pane and the voice room's presence (see space_users.h).
#include "ui/hub/space_users.h"

// The users pane's rows, its member cache and the presence rows under the
// joined room come with the space users and presence.
void refresh_hub_space_users_list() {}
void clear_hub_space_users() {}
void sync_hub_space_users_from_room_presence() {}
void sync_hub_room_presence_from_peers(const Peer*, int) {}
