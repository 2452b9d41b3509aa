// Joining a space with an invitation code, showing and copying a space's
// code (and, for its administrator, inviting a person by e-mail), and the
// pending invitations: the hub's button selects the first one and offers to
// accept or decline it. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Join by code --- */

// "clicked" of the options popup's "Enter invitation code": closes that
// popup (when given) and opens the join popup.
void on_hub_show_join_code_popup_clicked(GtkButton* button, gpointer optionsPopup);
// The join button holds "popup-window" and "popup-entry".
void show_join_space_by_code_popup();
// Checks the code and joins; a failure keeps the popup with the code.
void on_join_code_popup_confirm(GtkButton* button, gpointer userData);
// "activate" of the code entry: the same as the join button.
void on_join_code_popup_entry_activate(GtkEntry* entry, gpointer joinButton);

/* --- Invitation code --- */

// "clicked" of g_hub_invite_space_code_btn: the selected space's code.
void on_hub_invite_space_code_clicked(GtkButton* button, gpointer userData);
void show_space_invite_code_popup();
// Puts the code of "invite-code-entry" on the clipboard as plain text.
void on_copy_invite_code_clicked(GtkButton* button, gpointer userData);
// The administrator's "Send invitation": its button holds "space-id" and
// "invite-email-entry"; a refusal keeps the address for another try.
void on_invite_by_email_clicked(GtkButton* button, gpointer userData);
// "activate" of the e-mail entry: the same as its button.
void on_invite_by_email_entry_activate(GtkEntry* entry, gpointer sendButton);

/* --- Pending invitations --- */

// "clicked" of g_hub_pending_invites_btn: selects the first pending
// invitation; once its message is closed, the invitation popup follows.
void on_hub_pending_invites_clicked(GtkButton* button, gpointer userData);
// Accept and Decline for a pending invitation; both buttons hold
// "popup-window", "space-id" and "invitation-id".
void show_invitation_decision_popup(int space_index);
// Accepting reloads the list and opens the joined space; declining reloads it.
void on_invitation_accept_clicked(GtkButton* button, gpointer userData);
void on_invitation_decline_clicked(GtkButton* button, gpointer userData);

/* --- Texts --- */

extern const UiTextTable g_space_invite_popups_texts;
void apply_space_invite_popups_language();
