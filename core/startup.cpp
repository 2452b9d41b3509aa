// Start-up and shut-down sequence of the program (see startup.h). Every step
// is written to "tolvane_gtk_debug.log" and flushed at once, so that a start
// that dies before any window appears still leaves a trace.
#include "core/startup.h"

#include <cstdio>

#include "core/app_state.h"
#include "platform/system_language.h"

namespace {

// The start-up log: truncated at start, kept open for the whole run. A log
// that cannot be opened is no error; its lines are then skipped.
FILE* g_startupLog = nullptr;

void StartupLog_Open() { g_startupLog = fopen("tolvane_gtk_debug.log", "w"); }

void StartupLog_Write(const char* line) {
    if (!g_startupLog) return;
    fputs(line, g_startupLog);
    fflush(g_startupLog);
}

void StartupLog_Close() {
    if (!g_startupLog) return;
    fclose(g_startupLog);
    g_startupLog = nullptr;
}

// What a failed start tells the person who ran the program. The settings
// are not read yet, so it speaks the system's language.
struct StartFailure {
    const char* english;
    const char* spanish;
};

// Ends a failed start: the modules already started are cleaned up, newest first.
int FailStart(const char* logLine, const StartFailure& message, void (*const* cleanups)(), int cleanupCount) {
    StartupLog_Write(logLine);
    StartupLog_Close();
    fputs(Platform_SystemLanguageIsSpanish() ? message.spanish : message.english, stderr);
    for (int i = 0; i < cleanupCount; ++i) cleanups[i]();
    return 1;
}

}  // namespace

int Startup_Run(const StartupModules& modules, int argc, char** argv) {
    StartupLog_Open();
    StartupLog_Write("Velto - Starting (GTK4)\n");
    printf("========================================\n");
    printf("Velto - Starting (GTK4)\n");
    printf("========================================\n");
    fflush(stdout);

    AppState_Initialize();
    StartupLog_Write("State initialized\n");

    if (!modules.networkInit()) {
        return FailStart("Network_Init failed\n", {"Could not start the network\n", "Error al inicializar la red\n"},
                         nullptr, 0);
    }
    StartupLog_Write("Network_Init OK\n");

    if (!modules.audioInit()) {
        void (*const cleanups[])() = {modules.networkCleanup};
        return FailStart("Audio_Init failed\n", {"Could not start the audio\n", "Error al inicializar el audio\n"},
                         cleanups, 1);
    }
    StartupLog_Write("Audio_Init OK\n");

    if (!modules.processingInit(48000, 2)) {
        void (*const cleanups[])() = {modules.audioCleanup, modules.networkCleanup};
        return FailStart("AudioProcessing_Init failed\n",
                         {"Could not start the audio processing\n", "Error al inicializar el procesador de audio\n"},
                         cleanups, 2);
    }
    StartupLog_Write("AudioProcessing_Init OK\n");

    if (!modules.codecInit(48000, 2, 128000)) {
        void (*const cleanups[])() = {modules.processingCleanup, modules.audioCleanup, modules.networkCleanup};
        return FailStart("OpusCodec_Init failed\n",
                         {"Could not start the Opus codec\n", "Error al inicializar el codec Opus\n"}, cleanups, 3);
    }
    StartupLog_Write("OpusCodec_Init OK\n");

    modules.registerCallbacks();
    StartupLog_Write("Callbacks configured, starting GUI...\n");

    int result = modules.guiInit(argc, argv);
    if (g_startupLog) {
        fprintf(g_startupLog, "GUI_Init returned: %d\n", result);
        fflush(g_startupLog);
    }

    // The voice transport goes last: the audio engine's threads are stopped by then.
    modules.guiCleanup();
    modules.codecCleanup();
    modules.processingCleanup();
    modules.audioCleanup();
    modules.networkCleanup();
    StartupLog_Write("Cleanup done, exiting\n");
    StartupLog_Close();

    printf("Velto - Exiting\n");
    fflush(stdout);
    return result;
}
