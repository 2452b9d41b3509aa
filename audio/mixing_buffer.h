// Circular mixing buffer between the audio writers and the render thread:
// 24000 samples (12000 stereo frames, 250 ms at 48 kHz). Received voice is
// added with clamping, the loopback test's microphone copy overwrites, and
// the render thread plays whatever lies at its read position and clears it.
// It is not a queue: the reader never waits for or looks at the writers.
//
// Each writer keeps its own position a small lead ahead of the reader: a
// write that would land behind the read position (the reader overtook it, or
// a new talk spurt starts after a gap) or further ahead than kMixingMaxLead
// starts again at the read position plus a lead. Without that rule
// audio written behind the reader would wait up to a whole turn of the ring
// (250 ms) and a writer running ahead would overwrite unplayed audio.
//
// Positions are counted in samples since the last reset (64 bits, never
// wrapping), so "behind" and "ahead" are never confused; the ring index is
// the count modulo the ring size.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t kMixingBufferSamples = 24000;
// The lead. The render thread takes 10 ms (960 samples) at each wake-up of
// its 10 ms grid. A writer that also writes 10 ms every 10 ms and starts
// right at the reader stays ahead of it, as long as each of its writes comes
// before the reader's next wake-up: so when that wake-up is at least
// kMixingNearReadMicros away, the writer starts kMixingShortLead ahead
// (jitter's margin); when it is nearer (or unknown), a late write could
// miss it, and the writer starts a whole read further on, kMixingLead.
constexpr int64_t kMixingShortLead = 192;  // 2 ms
constexpr int64_t kMixingLead = 1152;      // 12 ms
constexpr int64_t kMixingNearReadMicros = 3000;
constexpr int64_t kMixingMaxLead = 4800;   // 50 ms
// A writer overtaken by less than this was still writing: that is a dropout.
// Further behind, it simply had nothing to write for a while.
constexpr int64_t kMixingDropoutWindow = 9600;  // 100 ms

// The service's one voice stream, the loopback test, and one writer per
// talker of a forwarded call (MIXING_WRITER_TALKER + the talker's slot): each
// talker's frames keep their own position, so talkers released in the same
// 10 ms land on the same stretch and add up instead of following each other.
enum MixingWriter : int { MIXING_WRITER_VOICE = 0, MIXING_WRITER_LOOPBACK = 1, MIXING_WRITER_TALKER = 2 };
constexpr int kMixingTalkers = 32;
constexpr int kMixingWriters = MIXING_WRITER_TALKER + kMixingTalkers;

struct MixingBuffer {
    // Per-sample atomics (plain loads and stores on x86): the reader clears a
    // sample while a writer may be adding to it, and neither may lose the other's value.
    std::atomic<float> samples[kMixingBufferSamples];
    // Where each writer puts its next sample; written under writeLock.
    std::atomic<int64_t> writePos[kMixingWriters];
    // The first sample the reader has not claimed yet. The reader claims a
    // block before it reads it, so no writer lands inside a block being read.
    std::atomic<int64_t> readPos;
    // Steady-clock microseconds of the reader's next wake-up; 0 when unknown.
    std::atomic<int64_t> nextReadMicros;
    // Re-anchors: a writer overtaken while still writing (dropout), or found
    // too far ahead. For the benchmarks and tests.
    std::atomic<uint32_t> underruns;
    std::atomic<uint32_t> overruns;
    // Serialises the two writers: each reads its write position, writes and
    // publishes the new position as one step.
    std::mutex writeLock;
};

// Zeros the samples, the positions and the counters. Not to be called while threads use the buffer.
void MixingBuffer_Reset(MixingBuffer* buffer);
// Adds count samples at the voice writer's position, each sum clamped to [-1, 1].
void MixingBuffer_Mix(MixingBuffer* buffer, const float* samples, int count);
// The same at the position of another adding writer (voice or a talker's).
void MixingBuffer_MixAs(MixingBuffer* buffer, MixingWriter writer, const float* samples, int count);
// Writes count samples at the loopback writer's position over what is there.
void MixingBuffer_Copy(MixingBuffer* buffer, const float* samples, int count);
// Takes count samples from the read position into out, times volume, and
// clears each one taken (also at volume 0).
void MixingBuffer_Render(MixingBuffer* buffer, float* out, int count, float volume);
// The reader tells when it takes the next block (steady-clock microseconds).
void MixingBuffer_SetNextRead(MixingBuffer* buffer, int64_t micros);
// How far the writer's next sample lies ahead of the reader (negative: behind).
int64_t MixingBuffer_Lead(const MixingBuffer* buffer, MixingWriter writer);
