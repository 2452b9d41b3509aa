// Invitation popups (see space_invite_popups.h).
#include "ui/hub/space_invite_popups.h"

// The invitation-code popup and the pending-invitation selection come with the hub popups.
void on_hub_invite_space_code_clicked(GtkButton*, gpointer) {}
void on_hub_pending_invites_clicked(GtkButton*, gpointer) {}
