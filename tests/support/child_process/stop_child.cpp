// Stopping a test's helper process (see stop_child.h).
#include "stop_child.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

// Polls every 5 ms, since waitpid has no timeout of its own. Each round checks the child before
// the clock, so even a graceMs of 0 gets one look before SIGKILL.
bool StopChildProcess(pid_t pid, int graceMs, int* status) {
    int ignored = 0;
    if (!status) status = &ignored;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}
