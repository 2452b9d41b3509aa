// PCM frame codec: float samples in [-1, 1] <-> 16-bit signed little-endian
// PCM, channels interleaved. The names and the bit rate are kept for the
// codec the protocol was meant to carry; no compression takes place.
// Encode runs on the capture thread and decode on the network thread; both
// only read the module state, which changes while neither runs.
#include "audio/opus_codec.h"

#include <cstdint>

#include "core/debug_log.h"

static bool g_initialized = false;
static int32_t g_sampleRate = 48000;  // stored only
static int32_t g_channels = 2;        // at least 1
static int32_t g_bitrate = 128000;    // stored only

static constexpr float kPcmScale = 32767.0f;

static int16_t FloatToPcm(float sample) {
    if (sample > 1.0f) {
        sample = 1.0f;
    } else if (sample < -1.0f) {
        sample = -1.0f;
    } else if (sample != sample) {
        sample = 0.0f;  // NaN has no integer value
    }
    return static_cast<int16_t>(sample * kPcmScale);  // truncates towards zero
}

bool OpusCodec_Init(int sampleRate, int channels, int bitrate) {
    g_sampleRate = sampleRate;
    g_channels = channels < 1 ? 1 : channels;
    g_bitrate = bitrate;
    g_initialized = true;
    DebugLog("Opus codec initialized (STUB): %dHz, %d channels, %d bps", g_sampleRate, g_channels, g_bitrate);
    return true;
}

void OpusCodec_Cleanup() {
    g_initialized = false;
    DebugLog("Opus codec cleaned up");
}

int OpusCodec_Encode(const float* samples, int frameCount, uint8_t* out, int outCapacity) {
    if (!g_initialized) return -1;
    if (!samples || !out || frameCount < 1 || outCapacity < 1) return 0;
    int64_t bytes = static_cast<int64_t>(g_channels) * frameCount * 2;
    if (bytes > outCapacity) bytes = outCapacity;
    int64_t sampleCount = bytes / 2;
    for (int64_t i = 0; i < sampleCount; ++i) {
        uint16_t value = static_cast<uint16_t>(FloatToPcm(samples[i]));
        out[2 * i] = static_cast<uint8_t>(value & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    // Whole samples only: an odd capacity must not count a byte never written.
    return static_cast<int>(sampleCount * 2);
}

int OpusCodec_Decode(const uint8_t* data, int length, float* out, int maxFrames) {
    if (!g_initialized) return -1;
    if (!data || !out || length < 2 || maxFrames < 1) return 0;
    int64_t count = length / 2;
    int64_t room = static_cast<int64_t>(g_channels) * maxFrames;
    if (count > room) count = room;
    for (int64_t i = 0; i < count; ++i) {
        int16_t sample = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        out[i] = sample / kPcmScale;  // -32768 gives about -1.00003: not clamped
    }
    return static_cast<int>(count / g_channels);
}
