// CPU the running audio engine costs while the microphone is silent and
// nothing is played: both threads wake every 10 ms. Target: under 1% of one
// core. Runs against a private PulseAudio daemon; the daemon's own CPU is
// not counted, only this process (engine threads and the client main loop).
// Per-thread shares and wake-ups (context switches) are reported too, so a
// change can be pinned on the thread it helps.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "platform/manual_event.h"
#include "platform/worker_thread.h"
#include "pulse_daemon.h"

static double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct ThreadSample {
    std::string name;
    double cpuSeconds = 0;
    long switches = 0;  // voluntary + involuntary: one per wake-up, near enough
};

// Reads one task's name (stat), CPU time (schedstat) and context switches (status).
static bool ReadThread(const char* tid, ThreadSample* sample) {
    char path[128];
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", tid);
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char line[1024] = {};
    bool ok = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    const char* open = strchr(line, '(');
    const char* close = strrchr(line, ')');
    if (!ok || !open || !close) return false;
    sample->name.assign(open + 1, close);
    // Run time in nanoseconds (schedstat) is finer than the clock ticks of stat.
    snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", tid);
    if (!(file = fopen(path, "r"))) return false;
    unsigned long long runNs = 0;
    ok = fscanf(file, "%llu", &runNs) == 1;
    fclose(file);
    if (!ok) return false;
    sample->cpuSeconds = (double)runNs / 1e9;
    snprintf(path, sizeof path, "/proc/self/task/%s/status", tid);
    if ((file = fopen(path, "r"))) {
        while (fgets(line, sizeof line, file)) {
            long value = 0;
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1 ||
                sscanf(line, "nonvoluntary_ctxt_switches: %ld", &value) == 1) {
                sample->switches += value;
            }
        }
        fclose(file);
    }
    return true;
}

static std::map<int, ThreadSample> SampleThreads() {
    std::map<int, ThreadSample> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadSample sample;
        if (ReadThread(entry->d_name, &sample)) threads[atoi(entry->d_name)] = sample;
    }
    closedir(dir);
    return threads;
}

static void PrintThreadShares(const std::map<int, ThreadSample>& before, const std::map<int, ThreadSample>& after,
                              double wall) {
    for (const auto& [tid, sample] : after) {
        auto from = before.find(tid);
        if (from == before.end()) continue;
        double cpu = sample.cpuSeconds - from->second.cpuSeconds;
        long wakes = sample.switches - from->second.switches;
        fprintf(stderr, "  thread %-7d %-16s %5.2f %% of a core  %6.0f switches/s\n", tid, sample.name.c_str(),
                100.0 * cpu / wall, wakes / wall);
    }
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
        auto threadsStart = SampleThreads();
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += elapsed;
        PrintThreadShares(threadsStart, SampleThreads(), elapsed);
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
