// Time-stamped log lines on standard output.
#include "server/service_log.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

void ServiceLog(const char* format, ...) {
    GDateTime* now = g_date_time_new_now_utc();
    gchar* stamp = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
    int millis = g_date_time_get_microsecond(now) / 1000;
    g_date_time_unref(now);

    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);

    fprintf(stdout, "%s.%03dZ %s\n", stamp, millis, text);
    fflush(stdout);
    g_free(text);
    g_free(stamp);
}
