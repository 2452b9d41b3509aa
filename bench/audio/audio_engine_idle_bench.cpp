// CPU the running audio engine costs while the microphone is silent and
// nothing is played: both threads wake every 10 ms. Target: under 1% of one
// core. Runs against a private PulseAudio daemon; the daemon's own CPU is
// not counted, only this process (engine threads and the client main loop).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/audio.h"
#include "pulse_daemon.h"

static double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

static void BM_AudioEngine_IdleCpu(benchmark::State& state) {
    PulseDaemon daemon;
    std::string error;
    if (!daemon.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Audio_Init();
    if (!Audio_Start()) {
        state.SkipWithError("Audio_Start failed");
        Audio_Cleanup();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the stream start-up
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double cpuStart = ProcessCpuSeconds();
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    Audio_Cleanup();
}
BENCHMARK(BM_AudioEngine_IdleCpu)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
