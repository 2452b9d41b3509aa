// Who is behind a name shown under the voice room, for the per-person volume
// menu: the member of the shown space whose shown name it is. GTK-free; UI thread only.
#pragma once
#include <cstddef>

// The user id of the space member shown as name (display name, else user
// name); false (out empty) when no member is shown so, or two are.
bool hub_person_user_id(const char* name, char* out, size_t capacity);
