// Asynchronous message dialog: GtkAlertDialog where GTK has it (4.10 and
// later), a modal GtkMessageDialog otherwise. Returns at once; the callback
// gets the chosen button when the dialog closes.
#pragma once
#include <gtk/gtk.h>

// button: index into buttons, or cancelButton when the dialog is dismissed
// (-1 for the single close button of a dialog without buttons).
typedef void (*AlertDialogChoiceCallback)(int button, gpointer userData);

// buttons: a null-terminated list of labels, or null for one close button.
void alert_dialog_show(GtkWindow* parent, const char* message, const char* detail, const char* const* buttons,
                       int cancelButton, int defaultButton, AlertDialogChoiceCallback callback, gpointer userData);
