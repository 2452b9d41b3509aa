// CPU the running audio engine costs while the microphone is silent and
// nothing is played: the stream callbacks run once per 10 ms fragment of
// each stream. Target: at most 1.5 % of one core. Runs against a private
// PulseAudio daemon; the daemon's own CPU is not counted, only this process
// (the engine's main loop threads). Per-thread shares and wake-ups (context
// switches) are reported too, so a change can be pinned on the thread it helps.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "platform/manual_event.h"
#include "platform/worker_thread.h"
#include "pulse_daemon.h"
#include "thread_stats.h"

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
        auto threadsStart = ThreadStats_Sample(0);
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += elapsed;
        ThreadStats_Print(stderr, "engine", threadsStart, ThreadStats_Sample(0), elapsed);
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    Audio_Cleanup();
}
BENCHMARK(BM_AudioEngine_IdleCpu)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the engine's threads stand on: one thread doing nothing but the
// same 10 ms wait on an event, on this machine.
static void BM_BareWaitThread_Cpu(benchmark::State& state) {
    ManualResetEvent stop;
    WorkerThread thread;
    thread.Start([&stop] {
        while (!stop.Wait(10)) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double cpuStart = ProcessCpuSeconds();
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    stop.Set();
    thread.Join(1000);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_BareWaitThread_Cpu)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
