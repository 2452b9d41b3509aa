// Stopping a helper process a test started, politely first: a process that
// ignores SIGTERM must not hang the test, and none is left behind unreaped.
#pragma once
#include <sys/types.h>

// Sends SIGTERM, waits up to graceMs for the child to end, then sends SIGKILL.
// Reaps it either way; *status (may be null) gets its wait status. True when
// it ended within the grace time.
bool StopChildProcess(pid_t pid, int graceMs, int* status = nullptr);
