// The voice server's work per 10 ms tick for one room: mixing every listener's
// frame and writing it as the wire's little-endian samples. A tick has 10 ms;
// a room should cost a few microseconds of it.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/voice/voice_mixer.h"

namespace {

void BM_MixRoomTick(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const int talkers = static_cast<int>(state.range(1));
    std::vector<std::vector<int16_t>> frames(members, std::vector<int16_t>(kVoiceFrameSamples));
    for (int m = 0; m < members; ++m)
        for (int i = 0; i < kVoiceFrameSamples; ++i) frames[m][i] = static_cast<int16_t>((i * 37 + m * 911) % 20000 - 10000);
    std::vector<const int16_t*> pointers(members, nullptr);
    for (int m = 0; m < talkers; ++m) pointers[m] = frames[m].data();
    std::vector<uint8_t> wire(kVoiceFrameBytes);
    VoiceRoomMix mix;
    for (auto _ : state) {
        VoiceMixer_MixRoom(pointers.data(), members, &mix);
        for (int m = 0; m < members; ++m) {
            if (mix.output[m]) VoiceMixer_EncodeFrame(mix.output[m], wire.data());
        }
        benchmark::DoNotOptimize(wire.data());
        benchmark::ClobberMemory();
    }
    state.counters["listeners"] = members;
    state.counters["talkers"] = talkers;
}

}  // namespace

BENCHMARK(BM_MixRoomTick)
    ->ArgNames({"members", "talkers"})
    ->Args({2, 2})
    ->Args({5, 5})
    ->Args({5, 1})
    ->Args({10, 10})
    ->Args({10, 2})
    ->Args({33, 33})
    ->Unit(benchmark::kMicrosecond);
