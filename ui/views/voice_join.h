// Joining a voice room from the hub: the old voice session closed, the new
// one opened on the backend's host (port 3602) through the core's callbacks,
// the join sent, and the room's presence rebuilt. The hub stays on screen;
// a progress popup covers the join. UI thread only; the state is in
// voice_join_state.h.
#pragma once
#include <functional>

// done(joined): true when the user is in the room's voice afterwards.
using VoiceJoinDone = std::function<void(bool joined)>;
// Joins the voice of the room at index of g_hub_rooms. The room's voice
// ticket is asked for on a request thread; the join goes on when it comes.
// False at once for an invalid index (nothing shown) or while another join
// waits for its ticket; otherwise true, and done (may be null) follows: at
// once when the user is already there, else once the voice server answered
// or did not (after its dialog).
bool connect_and_join_voice_room_by_index(int index, VoiceJoinDone done = nullptr);
// The core's connection state reached the interface (GUI_UpdateConnectionState):
// a session that ended outside a join (the service dropped it) takes the
// user out of the room.
void voice_join_on_connection_state(int state);
