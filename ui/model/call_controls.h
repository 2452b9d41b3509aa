// The call controls as state, without widgets: mute, deafen (which mutes
// too and gives the mute back as it was), push-to-talk, the transmission
// mode and its key, remembered in the settings file, and the local speaking
// dot with its short hold. Every change is applied to the core's call gates
// at once and, in a call with a service that relays them, sent to the room
// as marks. The call bar (ui/views/call_bar.h), the settings and the
// application's actions drive it. UI thread only.
#pragma once
#include <cstddef>

#include "core/call_gates.h"

struct CallControls {
    bool muted;
    bool deafened;
    bool muted_before_deafen;  // the mute that undeafening gives back
    bool push_to_talk_held;
    TransmitMode mode;
    char push_to_talk_key[32];  // a key name of the toolkit's (say "F8")
};

extern CallControls g_call_controls;

// The push-to-talk key when none was chosen.
constexpr char kDefaultPushToTalkKey[] = "F8";
// The dot stays lit for 250 ms (five 50 ms ticks) after the level fell.
constexpr int kSpeakingHoldTicks = 5;

/* --- Settings --- */

// "continuous", "voice-activity", "push-to-talk"; the mode of a name, false for another text.
const char* transmit_mode_setting_name(TransmitMode mode);
bool transmit_mode_from_setting_name(const char* name, TransmitMode* mode);
// Voice activity where the current service lists our call capabilities,
// else the continuous sending the hosted service expects.
TransmitMode default_transmit_mode();
// The mode and key from the settings file (loaded before); a mode never
// chosen follows the current service, so it is read again after each sign-in.
void call_controls_load_settings();
// The push-to-talk keys the settings offer, as the toolkit names them
// ("F8", "Pause", ...); index of a name, -1 when it is not offered.
int push_to_talk_key_count();
const char* push_to_talk_key_name(int index);
int push_to_talk_key_index(const char* name);
// A choice of the user's: kept, written to the settings file and applied.
void call_controls_choose_mode(TransmitMode mode);
void call_controls_choose_push_to_talk_key(const char* name);

/* --- The controls --- */

void call_controls_toggle_mute();
// Deafening mutes too; undeafening gives back the mute of before. Unmuting
// while deafened undeafens as well (a deafened user cannot talk).
void call_controls_toggle_deafen();
void call_controls_set_push_to_talk(bool held);
// The gates follow the state; in a call the room's service gets the marks
// when it relays them. Run after every change, and at each join.
void call_controls_apply();
// Signed out: nothing muted or held. The mode and key stay.
void reset_call_controls();

/* --- The local speaking dot --- */

// One 50 ms look: whether the local dot is lit. Muted: never. Voice
// activity: exactly while its gate sends (its hang-over is the hold).
// Otherwise the level above the threshold (and the key held, in
// push-to-talk), lit kSpeakingHoldTicks ticks longer.
bool call_speaking_dot_tick(float level, float threshold);
void reset_call_speaking_dot();

/* --- The service --- */

// The current service relays the muted and deafened marks ("call-state").
bool call_controls_service_relays_marks();
