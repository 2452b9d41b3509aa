// Running GTK code in tests: the display check of a suite, pumping the main
// context until a condition holds, and running a test body inside the real
// application (GUI_Init) once its window is built.
#pragma once
#include <gtk/gtk.h>

#include <functional>

// In a suite's SetUpTestSuite: initialises GTK; without a display the suite is
// skipped, except under CI=true where that is a failure of the harness.
void InitGtkOrSkip();
// True when GTK could be initialised (tests skip themselves otherwise).
bool GtkAvailable();

// Iterates the default main context until condition() holds or timeoutMs pass.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);
void PumpFor(int milliseconds);

// Runs GUI_Init; body runs on the main loop once the window is up, then the
// application quits. Returns GUI_Init's status.
int RunInsideApplication(const std::function<void()>& body);
