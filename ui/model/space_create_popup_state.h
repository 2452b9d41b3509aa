// The rules of the space creation popup without widgets: which names are
// refused, and which space a successful creation selects in the model
// (space_list_state.h). Room names follow the same name rule. UI thread only.
#pragma once

// The text key of the message that refuses a sanitized name, or null when
// the name will do: empty_key for an empty name, "msg_space_name_invalid"
// for a name of a single byte.
const char* hub_name_problem(const char* sanitized_name, const char* empty_key);
// The last space in list order named exactly name, or -1.
int find_last_hub_space_index_by_name(const char* name);
// After a creation (the reloaded list has nothing selected): selects the
// last space named name, as its owner; with image_path (the image that was
// sent) it is pictured and its thumbnail comes from that file until the
// next download. g_selected_space_id is left alone. Returns the index, or -1
// when no space has that name (nothing is selected then).
int select_created_hub_space(const char* name, const char* image_path);
