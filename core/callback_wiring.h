// The core's fifteen callbacks registered with the audio engine, the voice
// session and the user interface's facade: what main does at start-up
// between starting the modules and the GUI. Tests that run the real window
// with the real voice path call it too.
#pragma once

void RegisterCoreCallbacks();
