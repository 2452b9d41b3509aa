// The users pane's and the presence's records (see space_users_state.h).
#include "ui/hub/space_users_state.h"

HubSpaceUser g_hub_space_users[kHubMaxSpaceUsers];
int32_t g_hub_space_user_count = 0;
char g_hub_space_users_space_id[128];

HubRoomPresence g_hub_room_presence[kHubMaxPresence];
int32_t g_hub_room_presence_count = 0;
char g_hub_presence_room_id[64];

// The 20-second member cache comes with the space users and presence.
void store_current_space_users_in_cache(const char*) {}
