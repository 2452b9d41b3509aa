// Room menu and popups (see room_popups.h).
#include "ui/hub/room_popups.h"

// The context menu and the room popups come with the hub popups.
void on_servers_list_secondary_pressed(GtkGestureClick*, int, double, double, gpointer) {}
