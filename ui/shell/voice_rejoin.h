// The voice call comes back by itself: when the voice session ends because
// the service went away (its disconnect at shut-down, or it dropped the
// session), not because the user left or joined another room, the room
// stays the one to return to, its people stay listed (greyed), and the
// ticket, connect and join are tried again with the back-off
// (reconnect_backoff.h) until one succeeds, the service refuses the user,
// or the user leaves or signs out. Attempts show no dialogs: the hub's
// banner tells the user. A session that hears nothing from the service for
// a while (a link that holds everything back) is not ended: the banner says
// the connection is lost until the service is heard again. UI thread only.
#pragma once

// A join of the room of this space succeeded: the room to return to.
void voice_rejoin_note_joined(const char* space_id, const char* room_id);
// The voice session reached the disconnected state outside a join. True
// when it is the rejoin's (it ended by the service, or an attempt is under
// way): the caller then keeps the user in the room.
bool voice_rejoin_on_session_ended();
// Attempts are under way; the people of the room are greyed.
bool voice_rejoin_is_waiting();
// The user left, chose another room or signed out: no more attempts.
void voice_rejoin_cancel();
// Dialogs are held back while an attempt runs (GUI_ShowMessage asks).
bool voice_rejoin_quiets_dialogs();
