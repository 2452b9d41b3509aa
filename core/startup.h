// The program's start-up and shut-down sequence: the start-up log, the core
// state, the engine modules in their fixed order, the callback wiring, the
// user interface's main loop, and the clean-up in reverse order. The modules
// come in as a table of functions so that the sequence can be exercised with
// stand-ins that fail on demand.
#pragma once

struct StartupModules {
    bool (*networkInit)();
    void (*networkCleanup)();
    bool (*audioInit)();
    void (*audioCleanup)();
    bool (*processingInit)(int sampleRate, int channels);
    void (*processingCleanup)();
    bool (*codecInit)(int sampleRate, int channels, int bitrate);
    void (*codecCleanup)();
    void (*registerCallbacks)();
    int (*guiInit)(int argc, char** argv);
    void (*guiCleanup)();
};

// Runs the whole program life over the given modules; returns the process exit
// status: the user interface's status, or 1 when a module fails to start.
int Startup_Run(const StartupModules& modules, int argc, char** argv);
