// Joining a voice room from the hub (see voice_join.h). UI thread only.
#include "ui/shell/voice_join.h"

#include "backend/voice_ticket.h"
#include "core/app_state.h"
#include "platform/text.h"
#include "ui/account/loading_popup.h"
#include "ui/account/session_lifecycle_state.h"
#include "ui/hub/space_list_state.h"
#include "ui/hub/space_users.h"
#include "ui/hub/space_users_state.h"
#include "ui/i18n/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"
#include "ui/shell/voice_join_state.h"
#include "voice/network.h"

namespace {

void end_join_popup() {
    hide_loading_popup();
    g_room_join_loading_active = false;
}

// No voice session after the connect: the popup goes, the join's own
// message follows the core's, and the user is in no room (the old session,
// if any, was closed for this join).
bool fail_join(const char* voice_url) {
    end_join_popup();
    char text[256];
    Text_Format(text, sizeof(text), "No se pudo conectar al servidor de voz (%s)", voice_url);
    GUI_ShowMessage(tr("msg_title_error"), text, 3);
    g_joining_room_transition = false;
    g_is_connected = false;
    clear_hub_room_presence();
    return false;
}

}  // namespace

bool connect_and_join_voice_room_by_index(int index) {
    UI_ASSERT_UI_THREAD();
    if (index < 0 || index >= g_hub_room_count || index >= kHubMaxRooms) return false;
    if (voice_join_is_in_room(index)) {
        g_selected_room_index = index;
        return true;
    }
    // The popup lets the main loop run: keep the room's id, not the record.
    char room_id[64];
    Text_Copy(room_id, sizeof(room_id), g_hub_rooms[index].room_id);
    g_selected_room_index = index;
    g_joining_room_transition = true;
    g_room_join_loading_active = true;
    show_loading_popup(tr("msg_joining_room"));

    // The room's voice ticket first: a refusal leaves the user where they are.
    char error[256] = "";
    if (!voice_ticket_prepare_join(g_selected_space_id, room_id, error, sizeof(error))) {
        end_join_popup();
        GUI_ShowMessage(tr("msg_title_error"), error, 3);
        g_joining_room_transition = false;
        return false;
    }

    begin_hub_room_presence(room_id);
    char voice_url[128];
    build_voice_server_url(voice_url, sizeof(voice_url), voice_ticket_voice_address());
    // One session at a time: its disconnect runs at once and already hides the popup.
    if (Network_IsConnected()) Network_Disconnect();
    if (g_on_connect) g_on_connect(get_shown_display_name(), voice_url);
    if (!Network_IsConnected()) return fail_join(voice_url);
    g_is_connected = true;

    if (g_on_join_room) g_on_join_room(room_id);  // with the ticket kept above
    g_joining_room_transition = false;
    sync_hub_room_presence_from_peers(nullptr, 0);
    sync_hub_space_users_from_room_presence();
    refresh_hub_space_users_list();  // the local row's share button, also when the members are unchanged
    return true;
}

void voice_join_on_connection_state(int state) {
    if (state != STATE_DISCONNECTED || g_joining_room_transition) return;
    if (!g_is_connected && !g_hub_presence_room_id[0]) return;
    g_is_connected = false;
    clear_hub_room_presence();
}
