// Circular mixing buffer: see mixing_buffer.h.
#include "audio/mixing_buffer.h"

#include <chrono>

// Adds or copies sample blocks into a ring at per-writer positions and hands them to a reader that
// empties the cells as it goes. A write takes writeLock, gets its start from WriteStart, fills the
// cells and then stores its end position, where that writer's next block continues. Rendering
// takes no lock: it advances readPos first, and atomic operations on each cell settle any meeting
// with a writer. Positions keep counting up and are reduced to cells at each access, so 24005
// lands on cell 5.
static int32_t RingIndex(int64_t pos) { return static_cast<int32_t>(pos % kMixingBufferSamples); }

void MixingBuffer_Reset(MixingBuffer* buffer) {
    for (auto& s : buffer->samples) s.store(0.0f, std::memory_order_relaxed);
    for (auto& pos : buffer->writePos) pos.store(0);
    buffer->readPos.store(0);
    buffer->nextReadMicros.store(0);
    buffer->underruns.store(0);
    buffer->overruns.store(0);
}

static int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static bool ReadIsNear(const MixingBuffer* buffer) {
    int64_t next = buffer->nextReadMicros.load();
    // A wake-up time already past gives a negative difference and so counts as near.
    return next == 0 || next - NowMicros() < kMixingNearReadMicros;
}

// The writer's position for a write of count samples (caller holds writeLock):
// where it stands, or re-anchored at the lead when it fell behind the reader
// or ran too far ahead of it.
static int64_t WriteStart(MixingBuffer* buffer, MixingWriter writer, int count) {
    int64_t pos = buffer->writePos[writer].load();
    int64_t read = buffer->readPos.load();
    int64_t lead = pos - read;
    // With a lead of 4000, 800 samples still fit (4800), but 960 would reach 4960 and re-anchor.
    if (lead >= 0 && lead + count <= kMixingMaxLead) return pos;
    if (lead < 0 && -lead <= kMixingDropoutWindow) buffer->underruns.fetch_add(1);
    if (lead > 0) buffer->overruns.fetch_add(1);
    int64_t anchor = read + (ReadIsNear(buffer) ? kMixingLead : kMixingShortLead);
    return anchor + (anchor & 1);  // stereo frames stay aligned to their channels
}

void MixingBuffer_Mix(MixingBuffer* buffer, const float* samples, int count) {
    MixingBuffer_MixAs(buffer, MIXING_WRITER_VOICE, samples, count);
}

void MixingBuffer_MixAs(MixingBuffer* buffer, MixingWriter writer, const float* samples, int count) {
    // The loopback position belongs to MixingBuffer_Copy, which overwrites instead of adding.
    if (count <= 0 || writer < 0 || writer >= kMixingWriters || writer == MIXING_WRITER_LOOPBACK) return;
    std::lock_guard<std::mutex> lock(buffer->writeLock);
    int64_t pos = WriteStart(buffer, writer, count);
    for (int i = 0; i < count; ++i, ++pos) {
        std::atomic<float>& cell = buffer->samples[RingIndex(pos)];
        float old = cell.load(std::memory_order_relaxed);
        float sum;
        // A failed exchange reloads old, so when the reader has just cleared the cell the sum is
        // redone from 0 and played audio is not put back.
        do {
            sum = old + samples[i];
            if (sum > 1.0f) sum = 1.0f;
            if (sum < -1.0f) sum = -1.0f;
        } while (!cell.compare_exchange_weak(old, sum, std::memory_order_relaxed));
    }
    buffer->writePos[writer].exchange(pos);
}

void MixingBuffer_Copy(MixingBuffer* buffer, const float* samples, int count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(buffer->writeLock);
    int64_t pos = WriteStart(buffer, MIXING_WRITER_LOOPBACK, count);
    for (int i = 0; i < count; ++i, ++pos) buffer->samples[RingIndex(pos)].store(samples[i], std::memory_order_relaxed);
    buffer->writePos[MIXING_WRITER_LOOPBACK].exchange(pos);
}

void MixingBuffer_Render(MixingBuffer* buffer, float* out, int count, float volume) {
    if (count <= 0) return;
    // Claimed before reading: a writer that looks now anchors behind this block, never inside it.
    int64_t pos = buffer->readPos.fetch_add(count);
    for (int i = 0; i < count; ++i, ++pos) {
        // Reading and clearing are one step: a concurrent addition is either in the value taken or
        // stays in the cell, never lost.
        out[i] = buffer->samples[RingIndex(pos)].exchange(0.0f, std::memory_order_relaxed) * volume;
    }
}

void MixingBuffer_SetNextRead(MixingBuffer* buffer, int64_t micros) { buffer->nextReadMicros.store(micros); }

int64_t MixingBuffer_Lead(const MixingBuffer* buffer, MixingWriter writer) {
    // Two separate loads: the reader may advance between them.
    return buffer->writePos[writer].load() - buffer->readPos.load();
}
