// The signed-in session as the window shows it: restore at start-up, logout,
// and the user block of the hub with the display name.
#pragma once

// Writes the shown name and the e-mail into the hub's user block.
void refresh_hub_user_profile();
