// Clicks on the hub's list (see hub_selection.h).
#include "ui/hub/hub_selection.h"

// Opening a space, selecting a room and joining its voice come with the hub selection.
void on_server_row_selected(GtkListBox*, GtkListBoxRow*, gpointer) {}
void on_server_row_activated(GtkListBox*, GtkListBoxRow*, gpointer) {}
void run_room_text_and_voice_join(int, int) {}
