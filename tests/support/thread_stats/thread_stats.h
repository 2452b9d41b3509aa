// CPU time and wake-ups of each thread of a process, read from /proc, so a
// benchmark can say which thread a cost comes from. A wake-up is counted as
// a context switch (voluntary or not): a thread that sleeps and is woken
// switches once per wake-up, near enough.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>

struct ThreadSample {
    std::string name;
    double cpuSeconds = 0;
    long switches = 0;     // voluntary + involuntary
    long involuntary = 0;  // preempted while it ran (by a thread it woke, say)
};

// Every thread of the process (0: this one), by thread id.
std::map<int, ThreadSample> ThreadStats_Sample(pid_t pid);

// Prints one line per thread alive at both samples, "  <prefix> thread <tid>
// <name> <cpu> % of a core <n> wake-ups/s (<m> preempted)", then the
// process's sums over those threads.
void ThreadStats_Print(FILE* out, const char* prefix, const std::map<int, ThreadSample>& before,
                       const std::map<int, ThreadSample>& after, double wallSeconds);
