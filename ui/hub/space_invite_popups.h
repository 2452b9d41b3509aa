// Joining a space with an invitation code, showing and copying a space's
// code, and selecting a pending invitation. UI thread only.
#pragma once
#include <gtk/gtk.h>

// "clicked" of g_hub_invite_space_code_btn: the selected space's code.
void on_hub_invite_space_code_clicked(GtkButton* button, gpointer userData);
// "clicked" of g_hub_pending_invites_btn: selects the first pending invitation.
void on_hub_pending_invites_clicked(GtkButton* button, gpointer userData);
