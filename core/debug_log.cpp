/*
 * Formats each message once, then writes it to standard error on request and to the log file. The
 * echo comes first, so it appears even when the file cannot be opened.
 */
#include "core/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void DebugLog(const char* format, ...) {
    char message[1024];  // longer messages are cut to 1023 characters
    va_list args;
    va_start(args, format);
    int written = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (written < 0) return;

    const char* echo = getenv("VELTO_LOG_STDERR");
    if (echo && echo[0] == '1') fprintf(stderr, "%s\n", message);

    FILE* file = fopen("tolvane_debug.log", "a");
    if (!file) return;
    fprintf(file, "%s\n", message);
    fclose(file);
}
