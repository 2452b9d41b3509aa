// PCM frame codec: float samples <-> 16-bit signed little-endian PCM,
// channels interleaved. Named after the codec the protocol was meant to
// carry; no compression takes place and the bit rate is only stored.
#pragma once
#include <cstdint>

bool OpusCodec_Init(int sampleRate, int channels, int bitrate);
void OpusCodec_Cleanup();
// Bytes written, or -1 when not initialised.
int OpusCodec_Encode(const float* samples, int frameCount, uint8_t* out, int outCapacity);
// Whole sample frames written, or -1 when not initialised.
int OpusCodec_Decode(const uint8_t* data, int length, float* out, int maxFrames);
