// Voice processing chain (placeholder until the chain lands).
#include "audio/audio_processing.h"

#include "core/debug_log.h"

static bool g_initialized;

bool AudioProcessing_Init(int sampleRate, int channels) {
    g_initialized = true;
    DebugLog("Audio processing initialized: %dHz, %d channels", sampleRate, channels);
    return true;
}
void AudioProcessing_Cleanup() {
    g_initialized = false;
    DebugLog("Audio processing cleaned up");
}
void AudioProcessing_Process(float*, int) {}
