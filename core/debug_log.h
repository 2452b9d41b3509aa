// Diagnostic log shared by every engine module: one line per call, appended
// to "tolvane_debug.log" in the working directory. The file is opened and
// closed per call so that the log survives a crash up to the last line.
// Set VELTO_LOG_STDERR=1 to echo each line to standard error as well.
#pragma once

void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
