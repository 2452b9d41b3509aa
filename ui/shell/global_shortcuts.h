// The desktop's GlobalShortcuts portal (xdg-desktop-portal over the session
// bus): where the desktop offers it, the push-to-talk shortcut is bound
// there, so it works while another window has the focus; its press and
// release reach the call bar. Where it is missing (GNOME 43, a bare X
// session, the tests' private buses) the settings say so and the key works
// in the window only. Asynchronous throughout; UI thread only.
#pragma once

enum GlobalShortcutsState {
    GLOBAL_SHORTCUTS_ASKING = 0,   // the portal has not answered yet
    GLOBAL_SHORTCUTS_MISSING = 1,  // no portal, or one without GlobalShortcuts
    GLOBAL_SHORTCUTS_BOUND = 2,    // push-to-talk is bound at the desktop
    GLOBAL_SHORTCUTS_REFUSED = 3,  // the portal is there but the binding failed or was declined
};

// Asks the portal once (at start-up) and binds push-to-talk with the
// preferred key when it is there. Calls the changed callback at every state change.
void global_shortcuts_start(const char* preferred_key, void (*changed)());
GlobalShortcutsState global_shortcuts_state();
// Closes the portal session (the window goes).
void global_shortcuts_stop();
