// Running GTK code in tests (see gtk_test_support.h).
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/request_queue.h"
#include "ui/shell/gui_shell.h"

namespace {

// InitGtkOrSkip writes this once per suite and GtkAvailable reads it, so each test can skip by
// itself after that single check.
bool g_gtkReady = false;
// Points at the caller's function without copying it. RunInsideApplication sets it before GUI_Init
// and clears it afterwards, so it is valid during that call alone, and a nested run would
// overwrite it.
const std::function<void()>* g_body = nullptr;
bool g_wait_for_answers = true;

// Runs from an idle source queued before GUI_Init. The pumping inside it iterates the same main
// context, yet GLib does not dispatch a source again while its callback is still running, so the
// body starts once.
gboolean RunBodyThenQuit(gpointer) {
    // The window may still be mapping: wait until it is on screen.
    PumpUntil([] { return g_window && gtk_widget_get_mapped(g_window); }, 5000);
    if (g_wait_for_answers) WaitForAnswers();  // a stored session's restore
    if (g_body) (*g_body)();
    // A fatal assertion in the body returns from the body alone, so control still gets here and
    // GUI_Init can return.
    g_application_quit(G_APPLICATION(g_app));
    return G_SOURCE_REMOVE;
}

// What a person can reach: a widget on screen that takes input.
bool Reachable(GtkWidget* widget, const char* action) {
    // ADD_FAILURE records the failure without leaving the function; the false result is what lets
    // a caller stop. The null check comes first because the later checks read the widget.
    if (!widget) {
        ADD_FAILURE() << action << ": no widget";
        return false;
    }
    if (!gtk_widget_get_mapped(widget)) {
        ADD_FAILURE() << action << ": the " << G_OBJECT_TYPE_NAME(widget) << " is not on screen";
        return false;
    }
    if (!gtk_widget_is_sensitive(widget)) {
        ADD_FAILURE() << action << ": the " << G_OBJECT_TYPE_NAME(widget) << " is insensitive";
        return false;
    }
    return true;
}

}  // namespace

void InitGtkOrSkip() {
    // gtk_init_check reports a missing display where gtk_init would end the process, which leaves
    // the choice between skipping and failing to the lines below.
    g_gtkReady = gtk_init_check();
    if (g_gtkReady) return;
    const char* ci = getenv("CI");
    // Just the exact value "true" turns a missing display into a failure; CI=1 still skips. FAIL
    // returns, so the skip below is not reached.
    if (ci && std::string(ci) == "true") {
        FAIL() << "no display in CI: GTK tests must run under xvfb-run";
    }
    GTEST_SKIP() << "no display";
}

bool GtkAvailable() { return g_gtkReady; }

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    // The clock counts microseconds: 5000 ms becomes 5,000,000. Widening before the multiplication
    // keeps timeouts above 2,147,483 ms from overflowing an int.
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (g_get_monotonic_time() >= deadline) return false;
        // The iteration does not block. With nothing ready it sleeps 2 ms, so a condition that no
        // event announces is still tested again.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void PumpFor(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

bool WaitForAnswers(int timeoutMs) {
    return PumpUntil([] { return RequestQueue_InFlight() == 0; }, timeoutMs);
}

int RunInsideApplication(const std::function<void()>& body, bool wait_for_answers) {
    g_body = &body;
    g_wait_for_answers = wait_for_answers;
    // Must be queued before GUI_Init, which does not return until the application has quit.
    g_idle_add(RunBodyThenQuit, nullptr);
    char program[] = "velto";
    char* argv[] = {program, nullptr};
    const int status = GUI_Init(1, argv);
    GUI_Cleanup();
    g_body = nullptr;
    return status;
}

MainLoopWatchdog::MainLoopWatchdog() {
    Reset();
    m_source = g_timeout_add(5, Tick, this);
}

// The timer holds a bare pointer to this object, so it has to go before the object does.
MainLoopWatchdog::~MainLoopWatchdog() { g_source_remove(m_source); }

void MainLoopWatchdog::Reset() {
    m_last_us = g_get_monotonic_time();
    m_longest_us = 0;
}

gboolean MainLoopWatchdog::Tick(gpointer data) {
    auto* self = static_cast<MainLoopWatchdog*>(data);
    const gint64 now = g_get_monotonic_time();
    // A blocked loop cannot tick, so a stall is counted by the first tick after it: ticks at 0, 5
    // and 305 ms give a longest gap of 300 ms.
    if (now - self->m_last_us > self->m_longest_us) self->m_longest_us = now - self->m_last_us;
    self->m_last_us = now;
    return G_SOURCE_CONTINUE;
}

/* --- Using widgets --- */

bool ClickButton(GtkWidget* button) {
    if (!Reachable(button, "click")) return false;
    g_signal_emit_by_name(button, "clicked");
    WaitForAnswers();
    return true;
}

bool TypeText(GtkWidget* editable, const char* text) {
    if (!Reachable(editable, "type")) return false;
    gtk_editable_set_text(GTK_EDITABLE(editable), text);
    return true;
}

bool ActivateEntry(GtkWidget* entry) {
    if (!Reachable(entry, "press Enter in")) return false;
    g_signal_emit_by_name(entry, "activate");
    WaitForAnswers();
    return true;
}

bool TypeIntoTextView(GtkWidget* view, const char* text) {
    if (!Reachable(view, "type")) return false;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
    return true;
}

bool PressKey(GtkWidget* widget, guint keyval, GdkModifierType state, bool* handled) {
    if (!Reachable(widget, "press a key in")) return false;
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    GtkEventController* keys = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) keys = controller;
        // g_list_model_get_item returns a new reference, dropped here at once. The found
        // controller stays valid because the widget holds its own controllers.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    if (!keys) {
        ADD_FAILURE() << "press a key: the " << G_OBJECT_TYPE_NAME(widget) << " has no key controller";
        return false;
    }
    gboolean result = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, state, &result);
    if (handled) *handled = result;
    WaitForAnswers();
    return true;
}

bool SelectRow(GtkWidget* row) {
    if (!Reachable(row, "select") || !GTK_IS_LIST_BOX_ROW(row)) return false;
    GtkWidget* list = gtk_widget_get_parent(row);
    if (!gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(row))) {
        ADD_FAILURE() << "select: the row is not selectable";
        return false;
    }
    gtk_list_box_select_row(GTK_LIST_BOX(list), GTK_LIST_BOX_ROW(row));
    WaitForAnswers();
    return true;
}

bool ActivateRow(GtkWidget* row) {
    if (!Reachable(row, "activate") || !GTK_IS_LIST_BOX_ROW(row)) return false;
    g_signal_emit_by_name(row, "activate");
    WaitForAnswers();
    return true;
}

/* --- Reading --- */

std::vector<GtkWidget*> ListRows(GtkWidget* listBox) {
    std::vector<GtkWidget*> rows;
    if (!listBox) return rows;
    for (GtkWidget* child = gtk_widget_get_first_child(listBox); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LIST_BOX_ROW(child)) rows.push_back(child);
    }
    return rows;
}

GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (!root) return nullptr;
    if (match(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = FindWidget(child, match)) return found;
    }
    return nullptr;
}

std::vector<std::string> LabelTexts(GtkWidget* root) {
    std::vector<std::string> texts;
    // The match is false for each widget, so FindWidget walks the whole tree, parents before
    // children, and the texts come out in that order.
    FindWidget(root, [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget)) texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
        return false;
    });
    return texts;
}
