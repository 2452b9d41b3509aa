// Running GTK code in tests (see gtk_test_support.h).
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/shell/gui_shell.h"

namespace {

bool g_gtkReady = false;
const std::function<void()>* g_body = nullptr;

gboolean RunBodyThenQuit(gpointer) {
    // The window may still be mapping: wait until it is on screen.
    PumpUntil([] { return g_window && gtk_widget_get_mapped(g_window); }, 5000);
    if (g_body) (*g_body)();
    g_application_quit(G_APPLICATION(g_app));
    return G_SOURCE_REMOVE;
}

}  // namespace

void InitGtkOrSkip() {
    g_gtkReady = gtk_init_check();
    if (g_gtkReady) return;
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") {
        FAIL() << "no display in CI: GTK tests must run under xvfb-run";
    }
    GTEST_SKIP() << "no display";
}

bool GtkAvailable() { return g_gtkReady; }

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void PumpFor(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

int RunInsideApplication(const std::function<void()>& body) {
    g_body = &body;
    g_idle_add(RunBodyThenQuit, nullptr);
    char program[] = "velto";
    char* argv[] = {program, nullptr};
    const int status = GUI_Init(1, argv);
    GUI_Cleanup();
    g_body = nullptr;
    return status;
}
