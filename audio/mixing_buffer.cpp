// Circular mixing buffer: see mixing_buffer.h.
#include "audio/mixing_buffer.h"

static int32_t Advance(int32_t pos) { return pos + 1 == kMixingBufferSamples ? 0 : pos + 1; }

void MixingBuffer_Reset(MixingBuffer* buffer) {
    for (auto& s : buffer->samples) s.store(0.0f, std::memory_order_relaxed);
    buffer->writePos.store(0);
    buffer->readPos.store(0);
}

void MixingBuffer_Mix(MixingBuffer* buffer, const float* samples, int count) {
    std::lock_guard<std::mutex> lock(buffer->writeLock);
    int32_t pos = buffer->writePos.load();
    for (int i = 0; i < count; ++i) {
        std::atomic<float>& cell = buffer->samples[pos];
        float old = cell.load(std::memory_order_relaxed);
        float sum;
        do {
            sum = old + samples[i];
            if (sum > 1.0f) sum = 1.0f;
            if (sum < -1.0f) sum = -1.0f;
        } while (!cell.compare_exchange_weak(old, sum, std::memory_order_relaxed));
        pos = Advance(pos);
    }
    buffer->writePos.exchange(pos);
}

void MixingBuffer_Copy(MixingBuffer* buffer, const float* samples, int count) {
    std::lock_guard<std::mutex> lock(buffer->writeLock);
    int32_t pos = buffer->writePos.load();
    for (int i = 0; i < count; ++i) {
        buffer->samples[pos].store(samples[i], std::memory_order_relaxed);
        pos = Advance(pos);
    }
    buffer->writePos.exchange(pos);
}

void MixingBuffer_Render(MixingBuffer* buffer, float* out, int count, float volume) {
    int32_t pos = buffer->readPos.load();
    for (int i = 0; i < count; ++i) {
        out[i] = buffer->samples[pos].exchange(0.0f, std::memory_order_relaxed) * volume;
        pos = Advance(pos);
    }
    buffer->readPos.exchange(pos);
}
