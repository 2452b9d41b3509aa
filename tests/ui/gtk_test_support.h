// Running GTK code in tests: the display check of a suite, pumping the main
// context until a condition holds, running a test body inside the real
// application (GUI_Init), and using widgets as a person would. UI tests run
// with G_DEBUG=fatal-warnings, so a GTK warning or critical fails them.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/local_files.h"
#include "temp_dir.h"

// In a suite's SetUpTestSuite: initialises GTK; without a display the suite is
// skipped, except under CI=true where that is a failure of the harness.
void InitGtkOrSkip();
// True when GTK could be initialised (tests skip themselves otherwise).
bool GtkAvailable();

// A test that uses GTK: the suite initialises it, each test skips without a display.
class GtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitGtkOrSkip(); }
    void SetUp() override {
        if (!GtkAvailable()) GTEST_SKIP() << "no display";
    }
};

// A test of the window: a data folder of its own ($APPDATA, so no stored
// settings or session: the window starts signed out) and a working
// directory of its own for the logs.
class WindowTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        setenv("APPDATA", m_data.Path().c_str(), 1);
        // The test's session bus has no notification server (GIO would warn
        // at every message); the notification tests bring one and switch them on.
        g_chat_notifications_enabled = false;
    }
    TempDir m_data;
    TempDir m_work;
    WorkingDirectoryGuard m_cwd{m_work.Path()};
};

// Iterates the default main context until condition() holds or timeoutMs pass.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);
void PumpFor(int milliseconds);
// Pumps until every request the window sent has been answered (or dropped).
bool WaitForAnswers(int timeoutMs = 15000);

// Runs GUI_Init; body runs on the main loop once the window is up and the
// start-up's requests (a stored session's restore) were answered, or at
// once when wait_for_answers is false; then the application quits. Returns
// GUI_Init's status.
int RunInsideApplication(const std::function<void()>& body, bool wait_for_answers = true);

// The longest the main loop went without running a 5 ms timer, measured
// from its creation (or the last Reset) while the loop is pumped: a request
// that blocks the UI thread shows as a gap of its whole length.
class MainLoopWatchdog {
public:
    MainLoopWatchdog();
    ~MainLoopWatchdog();
    MainLoopWatchdog(const MainLoopWatchdog&) = delete;
    MainLoopWatchdog& operator=(const MainLoopWatchdog&) = delete;
    void Reset();
    int LongestStallMs() const { return int(m_longest_us / 1000); }

private:
    static gboolean Tick(gpointer self);
    guint m_source = 0;
    gint64 m_last_us = 0;
    gint64 m_longest_us = 0;
};

/* --- Using widgets as a person would --- */

// Each action first checks that a person could reach the widget (it exists,
// is mapped and sensitive) and fails the test otherwise; true when it acted.
// Like a person, it then waits until the window has the answers to what the
// action asked the service (WaitForAnswers).
bool ClickButton(GtkWidget* button);                       // "clicked"
bool TypeText(GtkWidget* editable, const char* text);      // the entry's whole text
bool ActivateEntry(GtkWidget* entry);                      // Enter: "activate"
bool TypeIntoTextView(GtkWidget* view, const char* text);  // the view's whole text
// Emits "key-pressed" on the widget's key controller; *handled (may be null)
// receives what the handler answered.
bool PressKey(GtkWidget* widget, guint keyval, GdkModifierType state = GdkModifierType(0), bool* handled = nullptr);
bool SelectRow(GtkWidget* row);    // a click on a list row
bool ActivateRow(GtkWidget* row);  // a double click (or Enter) on a list row

/* --- Reading what is on screen --- */

std::vector<GtkWidget*> ListRows(GtkWidget* listBox);
// Texts of every label below root (root included), in tree order.
std::vector<std::string> LabelTexts(GtkWidget* root);
// The first widget below root (root included) for which match holds, or null.
GtkWidget* FindWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
