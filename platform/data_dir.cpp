#include "platform/data_dir.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

bool Platform_GetDataFolder(char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    const char* parent = getenv("APPDATA");
    if (!parent || !*parent) parent = g_get_user_config_dir();
    if (!parent || !*parent) return false;
    size_t needed = static_cast<size_t>(snprintf(nullptr, 0, "%s/TolvanePro", parent));
    if (needed >= capacity) return false;
    Text_Format(out, capacity, "%s/TolvanePro", parent);
    mkdir(parent, 0700);  // XDG config may not exist yet on a fresh account
    mkdir(out, 0700);     // an existing folder is fine
    return true;
}
