// Joining a voice room from the hub (see voice_join.h). UI thread only.
#include "ui/views/voice_join.h"

#include <string>

#include "backend/request_queue.h"
#include "backend/voice_ticket.h"
#include "core/app_state.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/model/session_lifecycle_state.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/voice_join_state.h"
#include "ui/shell/voice_rejoin.h"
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

namespace {

// The voice ticket request of the join under way.
RequestLane s_join_lane;

// The rest of the join once the ticket (or the service's "none") is kept.
bool join_with_kept_ticket(const char* room_id) {
    begin_hub_room_presence(room_id);
    char voice_url[128];
    build_voice_server_url(voice_url, sizeof(voice_url), voice_ticket_voice_address());
    // One session at a time: its disconnect runs at once and already hides the popup.
    if (Network_IsConnected()) Network_Disconnect();
    if (g_on_connect) g_on_connect(get_shown_display_name(), voice_url);
    if (!Network_IsConnected()) return fail_join(voice_url);
    g_is_connected = true;

    if (g_on_join_room) g_on_join_room(room_id);  // with the ticket kept above
    voice_rejoin_note_joined(g_selected_space_id, room_id);
    g_joining_room_transition = false;
    sync_hub_room_presence_from_peers(nullptr, 0);
    sync_hub_space_users_from_room_presence();
    refresh_hub_space_users_list();  // the local row's share button, also when the members are unchanged
    return true;
}

}  // namespace

bool connect_and_join_voice_room_by_index(int index, VoiceJoinDone done) {
    UI_ASSERT_UI_THREAD();
    if (index < 0 || index >= g_hub_room_count || index >= kHubMaxRooms) return false;
    if (voice_join_is_in_room(index)) {
        g_selected_room_index = index;
        if (done) done(true);
        return true;
    }
    if (RequestQueue_Busy(s_join_lane)) return false;  // one join at a time
    voice_rejoin_cancel();  // the room the user chose now is the one to be in
    // The popup stays until the join ends: keep the room's id, not the record.
    std::string room_id = g_hub_rooms[index].room_id;
    g_selected_room_index = index;
    g_joining_room_transition = true;
    g_room_join_loading_active = true;
    show_loading_popup(tr("msg_joining_room"));

    // The room's voice ticket first: a refusal leaves the user where they are.
    voice_ticket_prepare_join_async(s_join_lane, g_selected_space_id, room_id.c_str(),
                                    [room_id, done](bool ok, const char* error) {
                                        if (!ok) {
                                            end_join_popup();
                                            GUI_ShowMessage(tr("msg_title_error"), error, 3);
                                            g_joining_room_transition = false;
                                            if (done) done(false);
                                            return;
                                        }
                                        const bool joined = join_with_kept_ticket(room_id.c_str());
                                        if (done) done(joined);
                                    });
    return true;
}

void voice_join_on_connection_state(int state) {
    if (state != STATE_DISCONNECTED || g_joining_room_transition) return;
    if (!g_is_connected && !g_hub_presence_room_id[0]) return;
    // Ended by the service: the room and its people stay while the call comes back.
    if (voice_rejoin_on_session_ended()) return;
    g_is_connected = false;
    clear_hub_room_presence();
}
