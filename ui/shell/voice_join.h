// Joining a voice room from the hub: the old voice session closed, the new
// one opened on the backend's host (port 3602) through the core's callbacks,
// the join sent, and the room's presence rebuilt. The hub stays on screen;
// a progress popup covers the join. UI thread only; the state is in
// voice_join_state.h.
#pragma once

// Joins the voice of the room at index of g_hub_rooms. True when the user is
// in that room's voice afterwards (already there, or newly joined); false
// for an invalid index (nothing shown) or a voice server that did not
// answer (after its dialog).
bool connect_and_join_voice_room_by_index(int index);
// The core's connection state reached the interface (GUI_UpdateConnectionState):
// a session that ended outside a join (the service dropped it) takes the
// user out of the room.
void voice_join_on_connection_state(int state);
