// The service's log lines, through the log sink.
#include "server/service_log.h"

#include "server/log_sink.h"

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <unordered_map>

namespace {

// Keys are client addresses or refusal kinds; past this many the table is
// emptied (budgets start full again) rather than grown without bound.
constexpr size_t kMaxLogKeys = 4096;

// One key's token bucket: a printed line costs one whole token, while fractions build up between
// calls. suppressed counts the lines left out since the last one printed.
struct KeyBudget {
    double tokens = 0;
    gint64 refilledUs = 0;
    unsigned long suppressed = 0;
};

std::unordered_map<std::string, KeyBudget> g_budgets;

void PrintLine(const char* text) { LogSink_Write(text); }

}  // namespace

void ServiceLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    PrintLine(text);
    g_free(text);
}

void ServiceLogLimited(const std::string& key, LogBudget budget, const char* format, ...) {
    gint64 now = g_get_monotonic_time();
    auto found = g_budgets.find(key);
    if (found == g_budgets.end()) {
        // Clearing also drops the suppressed counts, so lines left out before it are never
        // reported.
        if (g_budgets.size() >= kMaxLogKeys) g_budgets.clear();
        found = g_budgets.emplace(key, KeyBudget{budget.burst, now, 0}).first;
    }
    KeyBudget& entry = found->second;
    double elapsedMinutes = static_cast<double>(now - entry.refilledUs) / (60.0 * G_USEC_PER_SEC);
    // The bucket is refilled only when its key is used, from the time since the last call: at 6 a
    // minute, an empty bucket holds 2 tokens after 20 seconds. The cap keeps a long quiet spell
    // from saving up more than burst.
    entry.tokens = std::min(budget.burst, entry.tokens + elapsedMinutes * budget.perMinute);
    entry.refilledUs = now;
    if (entry.tokens < 1.0) {
        // Returning before the text is formatted keeps a refused line cheap.
        entry.suppressed++;
        return;
    }
    entry.tokens -= 1.0;
    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    if (entry.suppressed > 0) {
        gchar* counted = g_strdup_printf("%s (%lu similar lines left out)", text, entry.suppressed);
        g_free(text);
        text = counted;
        entry.suppressed = 0;
    }
    PrintLine(text);
    g_free(text);
}
