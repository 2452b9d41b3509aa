// Circular mixing buffer between the audio writers and the render thread:
// 24000 samples (12000 stereo frames, 250 ms at 48 kHz). Received voice is
// added with clamping, the loopback test's microphone copy overwrites, and
// the render thread plays whatever lies at its read position and clears it.
// It is not a queue: the reader never waits for or looks at the writers.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t kMixingBufferSamples = 24000;

struct MixingBuffer {
    // Per-sample atomics (plain loads and stores on x86): the reader clears a
    // sample while a writer may be adding to it, and neither may lose the other's value.
    std::atomic<float> samples[kMixingBufferSamples];
    std::atomic<int32_t> writePos;  // 0 .. kMixingBufferSamples - 1
    std::atomic<int32_t> readPos;   // 0 .. kMixingBufferSamples - 1
    // Serialises the two writers: each reads the write position, writes and
    // publishes the new position as one step.
    std::mutex writeLock;
};

// Zeros the samples and both positions. Not to be called while threads use the buffer.
void MixingBuffer_Reset(MixingBuffer* buffer);
// Adds count samples at the write position, each sum clamped to [-1, 1].
void MixingBuffer_Mix(MixingBuffer* buffer, const float* samples, int count);
// Writes count samples at the write position over what is there.
void MixingBuffer_Copy(MixingBuffer* buffer, const float* samples, int count);
// Takes count samples from the read position into out, times volume, and
// clears each one taken (also at volume 0).
void MixingBuffer_Render(MixingBuffer* buffer, float* out, int count, float volume);
