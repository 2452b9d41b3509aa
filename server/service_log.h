// The service's log: one line per event, on standard error and in the log
// file (see log_sink.h), written at once so a supervisor or a test sees it as
// it happens. A line that begins "Error: " or "Warning: " has that level.
// Callers never pass session tokens or passwords here.
#pragma once
#include <string>

void ServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For lines a client can provoke at will (refusals, floods, request lines):
// per key, a burst of `burst` lines, then `perMinute` lines a minute. Lines
// left out are counted, and the next line printed for the key says how many.
struct LogBudget {
    double burst;
    double perMinute;
};
constexpr LogBudget kRefusalLogBudget = {10, 6};
void ServiceLogLimited(const std::string& key, LogBudget budget, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
