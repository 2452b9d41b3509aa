// Who is behind a name shown under the voice room (see person_volume_state.h).
#include "ui/model/person_volume_state.h"

#include <cstring>

#include "platform/text.h"
#include "ui/model/space_users_state.h"

bool hub_person_user_id(const char* name, char* out, size_t capacity) {
    Text_Copy(out, capacity, "");
    if (!name || !*name) return false;
    const HubSpaceUser* found = nullptr;
    for (int i = 0; i < g_hub_space_user_count && i < kHubMaxSpaceUsers; ++i) {
        const HubSpaceUser& user = g_hub_space_users[i];
        const char* shown = user.display_name[0] ? user.display_name : user.username;
        if (strcmp(shown, name) != 0) continue;
        if (found) return false;  // two members shown alike: no way to tell whose volume it is
        found = &user;
    }
    if (!found || !found->id[0]) return false;
    Text_Copy(out, capacity, found->id);
    return true;
}
