// Per-thread CPU and wake-ups: see thread_stats.h.
#include "thread_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

// Takes snapshots of a process's threads from /proc and prints the difference between two of them
// as rates. The sampler walks the task folder and reads three small files per thread; the printer
// matches threads by id and divides by the wall time its caller measured. The counters run from
// each thread's start, so a single sample says little: take one before and one after the measured
// work.
static std::string TaskPath(pid_t pid, const char* tid, const char* file) {
    std::string process = pid == 0 ? "self" : std::to_string(pid);
    return "/proc/" + process + "/task/" + tid + "/" + file;
}

// One task's name (stat), run time (schedstat, finer than the clock ticks
// of stat) and context switches (status).
static bool ReadThread(pid_t pid, const char* tid, ThreadSample* sample) {
    FILE* file = fopen(TaskPath(pid, tid, "stat").c_str(), "r");
    if (!file) return false;
    char line[1024] = {};
    bool ok = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    const char* open = strchr(line, '(');
    // The name stands in brackets and may hold brackets itself, so it runs from the first "(" to
    // the last ")": "12 (a) b) S" gives "a) b".
    const char* close = strrchr(line, ')');
    if (!ok || !open || !close) return false;
    sample->name.assign(open + 1, close);
    if (!(file = fopen(TaskPath(pid, tid, "schedstat").c_str(), "r"))) return false;
    unsigned long long runNs = 0;
    ok = fscanf(file, "%llu", &runNs) == 1;
    fclose(file);
    if (!ok) return false;
    sample->cpuSeconds = (double)runNs / 1e9;
    // Unlike the two files before, this one is optional: without it the sample still counts, with
    // zero switches.
    if ((file = fopen(TaskPath(pid, tid, "status").c_str(), "r"))) {
        while (fgets(line, sizeof line, file)) {
            long value = 0;
            // The literal text must match from the start of the line, so a "nonvoluntary" line
            // falls through to the second test.
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1) {
                sample->switches += value;
            } else if (sscanf(line, "nonvoluntary_ctxt_switches: %ld", &value) == 1) {
                sample->switches += value;
                sample->involuntary += value;
            }
        }
        fclose(file);
    }
    return true;
}

std::map<int, ThreadSample> ThreadStats_Sample(pid_t pid) {
    std::map<int, ThreadSample> threads;
    std::string path = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(path.c_str());
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadSample sample;
        // A thread may end between readdir and the reads; it is then left out instead of showing
        // up half filled.
        if (ReadThread(pid, entry->d_name, &sample)) threads[atoi(entry->d_name)] = sample;
    }
    closedir(dir);
    return threads;
}

void ThreadStats_Print(FILE* out, const char* prefix, const std::map<int, ThreadSample>& before,
                       const std::map<int, ThreadSample>& after, double wallSeconds) {
    double cpuSum = 0;
    long wakeSum = 0, preemptSum = 0;
    for (const auto& [tid, sample] : after) {
        auto from = before.find(tid);
        // A thread that started after the first sample has no base to subtract, so it is missing
        // from the sums too.
        if (from == before.end()) continue;
        double cpu = sample.cpuSeconds - from->second.cpuSeconds;
        long wakes = sample.switches - from->second.switches;
        long preempted = sample.involuntary - from->second.involuntary;
        cpuSum += cpu;
        wakeSum += wakes;
        preemptSum += preempted;
        // 0.05 s of run time over a wall time of 2 s prints as 2.50 %. wallSeconds must be above
        // zero.
        fprintf(out, "  %s thread %-7d %-16s %5.2f %% of a core  %6.0f wake-ups/s (%4.0f preempted)\n", prefix, tid,
                sample.name.c_str(), 100.0 * cpu / wallSeconds, wakes / wallSeconds, preempted / wallSeconds);
    }
    fprintf(out, "  %s all threads              %5.2f %% of a core  %6.0f wake-ups/s (%4.0f preempted)\n", prefix,
            100.0 * cpuSum / wallSeconds, wakeSum / wallSeconds, preemptSum / wallSeconds);
}
