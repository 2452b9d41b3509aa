// Rules of the invitation popups (see space_invite_popups_state.h).
#include "ui/model/space_invite_popups_state.h"

#include <cstring>

#include "ui/model/space_list_state.h"
#include "platform/input_sanitizers.h"

namespace {

// Checks the codes and addresses entered in the invitation popups and finds invitations in the
// shared space list. The checks read only their argument, while the finders return indices that
// hold for the list as it is now.
constexpr size_t kShortestInviteCode = 4;

}  // namespace

const char* hub_invite_code_problem(const char* sanitized_code) {
    const size_t length = sanitized_code ? strlen(sanitized_code) : 0;
    if (length == 0) return "msg_join_code_required";
    if (length < kShortestInviteCode) return "msg_invite_code_invalid";
    return nullptr;
}

const char* hub_invite_email_problem(const char* sanitized_email) {
    return is_valid_email(sanitized_email) ? nullptr : "msg_invalid_username";
}

int select_first_pending_hub_invitation() {
    const int index = find_first_pending_hub_invitation();
    // Without a pending invitation the earlier selection stays.
    if (index >= 0) g_selected_server_index = index;
    return index;
}

int find_held_hub_invitation(const char* space_id, const char* invitation_id) {
    const int index = find_hub_space_index_by_id(space_id);
    if (index < 0 || !invitation_id) return -1;
    const HubServer& space = g_hub_servers[index];
    // Both ids must match, so a newer invitation to the same space does not pass for the old one.
    return hub_space_is_pending_invitation(space) && strcmp(space.invitation_id, invitation_id) == 0 ? index : -1;
}
