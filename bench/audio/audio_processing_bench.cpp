// Cost of the voice processing chain on one capture block (480 stereo
// frames, 10 ms) with the default configuration, the noise reduction switch
// off (the chain's own stages: target at most 100 us per block, 1% of one
// core) and on (the suppressor: target at most 100 us more). The input is
// speech-like (a 140 Hz voice with harmonics and a 4 Hz syllable envelope) so
// the compressor stays engaged.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/audio_processing.h"

static std::vector<float> SpeechLike(int frames) {
    std::vector<float> s(frames * 2);
    for (int i = 0; i < frames; ++i) {
        double t = i / 48000.0;
        double syllable = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * t);
        double voice = 0;
        for (int h = 1; h <= 12; ++h) voice += std::sin(2 * M_PI * 140.0 * h * t + h) / h;
        float v = (float)(0.25 * syllable * voice);
        s[2 * i] = v;
        s[2 * i + 1] = 0.9f * v;
    }
    return s;
}

static void BM_AudioProcessing_Process(benchmark::State& state) {
    const size_t kBlockSamples = 480 * 2;
    AudioProcessing_Init(48000, 2);
    AudioProcessing_SetNoiseReduction(state.range(0) != 0);
    const std::vector<float> source = SpeechLike(48000 * 20);  // 20 s of fresh blocks
    std::vector<float> work = source;
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + kBlockSamples > work.size()) {
            state.PauseTiming();  // rare: once every 2000 blocks
            work = source;
            offset = 0;
            state.ResumeTiming();
        }
        AudioProcessing_Process(work.data() + offset, (int)kBlockSamples);
        benchmark::DoNotOptimize(work.data() + offset);
        offset += kBlockSamples;
    }
    state.SetItemsProcessed(state.iterations() * 480);
    AudioProcessing_Cleanup();
}
BENCHMARK(BM_AudioProcessing_Process)
    ->ArgName("noise_reduction")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
