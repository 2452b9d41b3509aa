// The per-user data folder that holds the settings and session files.
// $APPDATA names the parent when it is set and non-empty (kept from the
// original Windows layout, and handy for tests); otherwise the XDG config
// folder does. The subfolder is "TolvanePro" either way.
#pragma once
#include <cstddef>

// Writes "<parent>/TolvanePro" into out and creates the folder (mode 0700)
// when it is missing. False when no parent folder is known or the path does not fit.
bool Platform_GetDataFolder(char* out, size_t capacity);
