// Rules of the space creation popup (see space_create_popup_state.h).
#include "ui/model/space_create_popup_state.h"

#include <cstring>

#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_thumbnails_state.h"

// Checks a new space's name and, once the space is in the list, finds it by name and selects it as
// the user's own. Length counts bytes, so a single ASCII letter is refused.
const char* hub_name_problem(const char* sanitized_name, const char* empty_key) {
    const size_t length = sanitized_name ? strlen(sanitized_name) : 0;
    if (length == 0) return empty_key;
    if (length == 1) return "msg_space_name_invalid";
    return nullptr;
}

int find_last_hub_space_index_by_name(const char* name) {
    if (!name || !name[0]) return -1;
    // Searches from the end, so among equal names the highest index wins.
    for (int i = g_hub_server_count - 1; i >= 0; --i) {
        if (strcmp(g_hub_servers[i].name, name) == 0) return i;
    }
    return -1;
}

int select_created_hub_space(const char* name, const char* image_path) {
    const int index = find_last_hub_space_index_by_name(name);
    // Leaves early with the selection untouched when the list lacks the name.
    if (index < 0) return -1;
    HubServer& space = g_hub_servers[index];
    g_selected_server_index = index;
    Text_Copy(space.known_by, sizeof(space.known_by), "owner");
    if (image_path && image_path[0]) {
        space.has_image = true;
        set_local_space_image_path(space.space_id, image_path);
    }
    return index;
}
