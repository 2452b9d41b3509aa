// Asynchronous message dialog: GtkAlertDialog where GTK has it (4.10 and
// later), a modal GtkMessageDialog otherwise. Returns at once; the callback
// gets the chosen button when the dialog closes. Every message and question
// of the window goes through here, so tests watch dialogs in this one place.
#pragma once
#include <gtk/gtk.h>

// button: index into buttons, or cancelButton when the dialog is dismissed
// (-1 for the single close button of a dialog without buttons).
typedef void (*AlertDialogChoiceCallback)(int button, gpointer userData);

// Message kinds of GUI_ShowMessage: 0 information, 1 warning, 2 question, 3 error.
enum AlertDialogKind { ALERT_DIALOG_INFO = 0, ALERT_DIALOG_WARNING = 1, ALERT_DIALOG_QUESTION = 2, ALERT_DIALOG_ERROR = 3 };

// buttons: a null-terminated list of labels, or null for one close button.
void alert_dialog_show(GtkWindow* parent, int kind, const char* message, const char* detail,
                       const char* const* buttons, int cancelButton, int defaultButton,
                       AlertDialogChoiceCallback callback, gpointer userData);

/* --- Tests --- */

// A dialog as a test sees it, instead of a window.
struct AlertDialogRecord {
    const char* title;  // the message
    const char* text;   // the detail (empty when none)
    int kind;
    const char* const* buttons;  // null for a single close button
    int cancelButton;
};
// Returns the button a person would choose (cancelButton to dismiss).
typedef int (*AlertDialogObserver)(const AlertDialogRecord& dialog, void* userData);

// While an observer is set, no dialog window opens: the observer sees each
// dialog, and its answer reaches the dialog's callback from the main loop,
// as a real choice does. Null restores real dialogs.
void alert_dialog_set_observer_for_test(AlertDialogObserver observer, void* userData);
