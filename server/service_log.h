// The service's log: one time-stamped line per event on standard output,
// flushed at once so a supervisor or a test sees it as it happens.
// Callers never pass session tokens or passwords here.
#pragma once

void ServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
