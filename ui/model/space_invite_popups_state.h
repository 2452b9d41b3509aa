// The rules of the invitation popups without widgets: the invitation code
// and e-mail checks, the pending-invitation selection, and finding the
// invitation a popup was opened for once the list may have changed. Works
// on the model of space_list_state.h. UI thread only.
#pragma once

// The text key of the message that refuses a sanitized invitation code, or
// null: "msg_join_code_required" when empty, "msg_invite_code_invalid" for
// 3 bytes or fewer.
const char* hub_invite_code_problem(const char* sanitized_code);
// The text key that refuses a sanitized e-mail address, or null.
const char* hub_invite_email_problem(const char* sanitized_email);
// Selects the first pending invitation in list order (the index only;
// g_selected_space_id is left alone). Returns it, or -1 when there is none.
int select_first_pending_hub_invitation();
// The index of the held space space_id while it is still the pending
// invitation invitation_id; -1 when the list no longer has it.
int find_held_hub_invitation(const char* space_id, const char* invitation_id);
