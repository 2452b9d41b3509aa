// The call controls as state (see call_controls.h).
#include "ui/model/call_controls.h"

#include <cstring>

#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "core/app_state.h"
#include "platform/text.h"
#include "voice/network.h"

// These values hold until call_controls_load_settings replaces the mode and key. Changing a field
// does not reach the gates by itself; call_controls_apply passes it on.
CallControls g_call_controls = {false, false, false, false, TRANSMIT_CONTINUOUS, "F8"};

namespace {

struct ModeName {
    TransmitMode mode;
    const char* name;
};

// The names are what the settings store: renaming one makes saved choices unknown, and they fall
// back to the default mode. The first row also serves as the fallback of
// transmit_mode_setting_name.
constexpr ModeName kModeNames[] = {
    {TRANSMIT_CONTINUOUS, "continuous"},
    {TRANSMIT_VOICE_ACTIVITY, "voice-activity"},
    {TRANSMIT_PUSH_TO_TALK, "push-to-talk"},
};

// Keys that type nothing and that no other shortcut of the window uses.
constexpr const char* kPushToTalkKeys[] = {"F8", "F9", "F10", "F11", "F12", "Pause", "Scroll_Lock", "Insert", "Control_R"};
constexpr int kPushToTalkKeyCount = sizeof(kPushToTalkKeys) / sizeof(kPushToTalkKeys[0]);

// Quiet ticks for which the speaking dot still stays lit, so that it does not flicker between
// words.
int g_speaking_hold_left = 0;

// The marks as last sent in this call; the service hears of changes only.
bool g_marks_sent = false;
bool g_sent_muted = false;
bool g_sent_deafened = false;

bool in_call() { return g_appState.state.load() == STATE_IN_ROOM; }

void send_marks_when_changed() {
    if (!in_call() || !call_controls_service_relays_marks()) {
        // Forgets what was sent, so the next call sends its marks even when they equal the last
        // ones.
        g_marks_sent = false;
        return;
    }
    const CallControls& c = g_call_controls;
    if (g_marks_sent && g_sent_muted == c.muted && g_sent_deafened == c.deafened) return;
    // A failed send leaves the record untouched, so the next call_controls_apply tries again.
    if (!Network_SendCallState(c.muted, c.deafened)) return;
    g_marks_sent = true;
    g_sent_muted = c.muted;
    g_sent_deafened = c.deafened;
}

void save_choices() {
    // The setting strings are brought up to date before the save is called.
    Text_Copy(g_transmit_mode_setting, sizeof(g_transmit_mode_setting),
              transmit_mode_setting_name(g_call_controls.mode));
    Text_Copy(g_push_to_talk_key_setting, sizeof(g_push_to_talk_key_setting), g_call_controls.push_to_talk_key);
    save_local_settings();
}

}  // namespace

/* --- Settings --- */

const char* transmit_mode_setting_name(TransmitMode mode) {
    for (const ModeName& entry : kModeNames) {
        if (entry.mode == mode) return entry.name;
    }
    return kModeNames[0].name;
}

// Leaves *mode untouched when the name is null or unknown, so the caller must supply its own
// default.
bool transmit_mode_from_setting_name(const char* name, TransmitMode* mode) {
    for (const ModeName& entry : kModeNames) {
        if (name && strcmp(name, entry.name) == 0) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

TransmitMode default_transmit_mode() {
    return call_controls_service_relays_marks() ? TRANSMIT_VOICE_ACTIVITY : TRANSMIT_CONTINUOUS;
}

void call_controls_load_settings() {
    if (!transmit_mode_from_setting_name(g_transmit_mode_setting, &g_call_controls.mode)) {
        // The default is not written to the setting, so without a stored choice each load decides
        // anew by what the service offers at that time.
        g_call_controls.mode = default_transmit_mode();
    }
    // A stored key that is not in the list is replaced by the default key here, while the setting
    // string itself stays as it was.
    const bool offered = push_to_talk_key_index(g_push_to_talk_key_setting) >= 0;
    Text_Copy(g_call_controls.push_to_talk_key, sizeof(g_call_controls.push_to_talk_key),
              offered ? g_push_to_talk_key_setting : kDefaultPushToTalkKey);
    call_controls_apply();
}

int push_to_talk_key_count() { return kPushToTalkKeyCount; }

const char* push_to_talk_key_name(int index) {
    return index >= 0 && index < kPushToTalkKeyCount ? kPushToTalkKeys[index] : nullptr;
}

// Answers the position in kPushToTalkKeys, or -1 for a null or unknown name; the other functions
// use it to check whether a key is offered.
int push_to_talk_key_index(const char* name) {
    for (int i = 0; i < kPushToTalkKeyCount; ++i) {
        if (name && strcmp(name, kPushToTalkKeys[i]) == 0) return i;
    }
    return -1;
}

void call_controls_choose_mode(TransmitMode mode) {
    g_call_controls.mode = mode;
    // A key held during the change would otherwise still count as held in the new mode.
    g_call_controls.push_to_talk_held = false;
    save_choices();
    call_controls_apply();
}

void call_controls_choose_push_to_talk_key(const char* name) {
    // An unknown name changes nothing and saves nothing. No apply follows a valid one, as the
    // gates are not told the key.
    if (push_to_talk_key_index(name) < 0) return;
    Text_Copy(g_call_controls.push_to_talk_key, sizeof(g_call_controls.push_to_talk_key), name);
    save_choices();
}

/* --- The controls --- */

void call_controls_toggle_mute() {
    CallControls& c = g_call_controls;
    // Unmuting while deafened lifts both, even if the user was muted before deafening;
    // muted_before_deafen is not consulted here.
    if (c.deafened) {
        c.deafened = false;
        c.muted = false;
    } else {
        c.muted = !c.muted;
    }
    call_controls_apply();
}

void call_controls_toggle_deafen() {
    CallControls& c = g_call_controls;
    if (c.deafened) {
        c.deafened = false;
        c.muted = c.muted_before_deafen;
    } else {
        // Remembered so that undeafening restores it: a user muted before deafening is still muted
        // afterwards, and one who was not can speak again.
        c.muted_before_deafen = c.muted;
        c.deafened = true;
        c.muted = true;
    }
    call_controls_apply();
}

// Records the key whatever the mode is; the dot looks at it in push-to-talk mode only.
void call_controls_set_push_to_talk(bool held) {
    g_call_controls.push_to_talk_held = held;
    call_controls_apply();
}

// Passes the whole state each time, so callers need not know which part changed. The gates are set
// before the service is told.
void call_controls_apply() {
    const CallControls& c = g_call_controls;
    CallGates_SetMode(c.mode);
    CallGates_SetMuted(c.muted);
    CallGates_SetDeafened(c.deafened);
    CallGates_SetPushToTalkHeld(c.push_to_talk_held);
    send_marks_when_changed();
}

void reset_call_controls() {
    CallControls& c = g_call_controls;
    c.muted = c.deafened = c.muted_before_deafen = c.push_to_talk_held = false;
    // Cleared before the apply below, which sends the fresh marks at once if the user is still in
    // a room.
    g_marks_sent = false;
    reset_call_speaking_dot();
    call_controls_apply();
}

/* --- The local speaking dot --- */

bool call_speaking_dot_tick(float level, float threshold) {
    // Set before the muted check, so the gate follows a new threshold even while muted.
    CallGates_SetThreshold(threshold);  // the gate's voice activity and the dot share it
    const CallControls& c = g_call_controls;
    if (c.muted) {
        g_speaking_hold_left = 0;
        return false;
    }
    // The gate decides what is sent in this mode, so the dot shows its answer and the hold count
    // plays no part.
    if (c.mode == TRANSMIT_VOICE_ACTIVITY) return CallGates_IsSending();
    const bool talking = level > threshold && (c.mode != TRANSMIT_PUSH_TO_TALK || c.push_to_talk_held);
    if (talking) {
        // Each loud tick refills the hold. With a hold of 3, the next three quiet ticks still
        // answer true and the fourth false.
        g_speaking_hold_left = kSpeakingHoldTicks;
        return true;
    }
    // Releasing the push-to-talk key ends the hold at once rather than letting it run out.
    if (g_speaking_hold_left > 0 && (c.mode != TRANSMIT_PUSH_TO_TALK || c.push_to_talk_held)) {
        --g_speaking_hold_left;
        return true;
    }
    g_speaking_hold_left = 0;
    return false;
}

void reset_call_speaking_dot() { g_speaking_hold_left = 0; }

/* --- The service --- */

bool call_controls_service_relays_marks() { return service_has(SERVICE_FEATURE_CALL_STATE); }
