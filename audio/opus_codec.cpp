// PCM frame codec (placeholder until the codec lands).
#include "audio/opus_codec.h"

#include "core/debug_log.h"

static bool g_initialized;

bool OpusCodec_Init(int sampleRate, int channels, int bitrate) {
    g_initialized = true;
    DebugLog("Opus codec initialized (STUB): %dHz, %d channels, %d bps", sampleRate, channels, bitrate);
    return true;
}
void OpusCodec_Cleanup() {
    g_initialized = false;
    DebugLog("Opus codec cleaned up");
}
int OpusCodec_Encode(const float*, int, uint8_t*, int) { return g_initialized ? 0 : -1; }
int OpusCodec_Decode(const uint8_t*, int, float*, int) { return g_initialized ? 0 : -1; }
