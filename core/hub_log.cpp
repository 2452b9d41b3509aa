// The hub's diagnostic logs (see hub_log.h). Safe from any thread: every call
// works on stack storage and its own file handle.
#include "core/hub_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Writes 19 characters plus the terminator, so capacity must be at least 20. When strftime returns
// 0 the buffer contents are unspecified, hence the reset to an empty string.
void FormatLocalTime(char* out, size_t capacity) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    if (strftime(out, capacity, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

}  // namespace

// The console echo depends on the file: when the log cannot be opened, nothing is printed either.
void append_hub_click_log(const char* format, ...) {
    FILE* file = fopen("hub_click_debug.log", "a");
    if (!file) return;
    char timestamp[32];
    FormatLocalTime(timestamp, sizeof(timestamp));

    va_list args;
    va_start(args, format);
    // vfprintf uses up args, so the console pass needs its own copy, taken before that call.
    va_list argsForConsole;
    va_copy(argsForConsole, args);
    fprintf(file, "[%s] ", timestamp);
    vfprintf(file, format, args);
    fputc('\n', file);
    fclose(file);
    va_end(args);

    char text[1024];  // the console copy is cut to 1023 bytes
    vsnprintf(text, sizeof(text), format, argsForConsole);
    va_end(argsForConsole);
    printf("[%s] %s\n", timestamp, text);
    fflush(stdout);
}

// The search resumes after the whole match, so "aa" is found once in "aaa".
int count_json_field_occurrences(const char* text, const char* needle) {
    if (!text || !needle || !needle[0]) return 0;
    const size_t needleLength = strlen(needle);
    int count = 0;
    for (const char* match = strstr(text, needle); match; match = strstr(match + needleLength, needle)) ++count;
    return count;
}

void append_chat_history_raw_log(const char* roomId, const char* page, bool prepend, bool applied) {
    FILE* file = fopen("chat_history_recovery.log", "a");
    if (!file) return;
    char timestamp[32];
    FormatLocalTime(timestamp, sizeof(timestamp));
    // Only the compact spelling counts: a blank after the colon hides a field. A null page gives
    // textFields=0 and an empty line.
    fprintf(file, "[%s] roomId=%s prepend=%s applied=%s textFields=%d\n", timestamp,
            (roomId && roomId[0]) ? roomId : "-", prepend ? "true" : "false", applied ? "true" : "false",
            count_json_field_occurrences(page, "\"text\":\""));
    fprintf(file, "%s\n", page ? page : "");
    fputs("----\n", file);
    fclose(file);
}
