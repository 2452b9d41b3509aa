// The signed-in session as the window shows it (see session_lifecycle.h).
#include "ui/account/session_lifecycle.h"

// The hub's user block (shown name and e-mail) comes with the session lifecycle.
void refresh_hub_user_profile() {}
