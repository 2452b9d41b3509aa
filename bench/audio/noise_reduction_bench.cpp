// What the noise reduction switch does to speech in room noise: the fixture
// (espeak-ng sentences, pink noise and a fan's hum at 10 dB SNR) through the
// chain switched off and on. Targets: the noise in the speech pauses at least
// 12 dB lower switched on, the voiced parts' level within 2 dB. Reported for
// the whole chain (what is sent) and for the filters and the suppressor alone
// (the stage's own share, without the gate closing on the suppressed floor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "noisy_speech.h"

static void ReportFigures(benchmark::State& state, const AudioProcessingConfig* config) {
    NoisySpeech fixture;
    std::string error;
    if (!NoisySpeech_Load(10.0, &fixture, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    NoiseReductionFigures figures{};
    for (auto _ : state) {
        figures = NoisySpeech_Compare(fixture, NoisySpeech_RunChain(fixture, false, config),
                                      NoisySpeech_RunChain(fixture, true, config));
    }
    state.counters["pause_reduction_dB"] = figures.pauseReductionDb;
    state.counters["speech_change_dB"] = figures.speechChangeDb;
}

static void BM_NoiseReduction_WholeChain(benchmark::State& state) { ReportFigures(state, nullptr); }
BENCHMARK(BM_NoiseReduction_WholeChain)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_NoiseReduction_FiltersAndSuppressorOnly(benchmark::State& state) {
    AudioProcessing_Init(kNoisySpeechRate, 2);
    AudioProcessingConfig config = g_config;
    config.compressorEnabled = config.noiseGateEnabled = config.limiterEnabled = 0;
    ReportFigures(state, &config);
}
BENCHMARK(BM_NoiseReduction_FiltersAndSuppressorOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
