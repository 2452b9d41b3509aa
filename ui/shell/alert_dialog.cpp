// Message dialog shim (see alert_dialog.h).
#include "ui/shell/alert_dialog.h"

namespace {

// Shows a message dialog without blocking and reports one button index through a callback. A small
// heap record carries the callback, its user data and the dismissal value from the show call to
// the dialog's completion handler. Either GTK branch turns its own kind of answer into an index,
// and both end in the same finishing step, which runs the callback and frees the record.
struct PendingChoice {
    AlertDialogChoiceCallback callback;
    gpointer userData;
    int cancelButton;
};

// Ends the record's life: pending must not be used after this call. A null callback is allowed.
void FinishChoice(PendingChoice* pending, int button) {
    if (pending->callback) pending->callback(button, pending->userData);
    g_free(pending);
}

#if GTK_CHECK_VERSION(4, 10, 0)

void OnAlertChosen(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    GError* error = nullptr;
    int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, &error);
    // Dismissal arrives as an error, so the button returned with it is replaced by cancelButton.
    if (error) {
        button = pending->cancelButton;
        g_error_free(error);
    }
    FinishChoice(pending, button);
}

#else

void OnMessageDialogResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    // Added buttons answer with their index from 0, while GTK's own responses are negative:
    // closing the window gives -4, which becomes cancelButton.
    const int button = response >= 0 ? response : pending->cancelButton;
    gtk_window_destroy(GTK_WINDOW(dialog));
    FinishChoice(pending, button);
}

#endif

}  // namespace

void alert_dialog_show(GtkWindow* parent, const char* message, const char* detail, const char* const* buttons,
                       int cancelButton, int defaultButton, AlertDialogChoiceCallback callback, gpointer userData) {
    auto* pending = g_new0(PendingChoice, 1);
    pending->callback = callback;
    pending->userData = userData;
    pending->cancelButton = buttons ? cancelButton : -1;

#if GTK_CHECK_VERSION(4, 10, 0)
    GtkAlertDialog* dialog = gtk_alert_dialog_new("%s", message ? message : "");
    if (detail) gtk_alert_dialog_set_detail(dialog, detail);
    if (buttons) {
        gtk_alert_dialog_set_buttons(dialog, buttons);
        gtk_alert_dialog_set_cancel_button(dialog, cancelButton);
        gtk_alert_dialog_set_default_button(dialog, defaultButton);
    }
    gtk_alert_dialog_choose(dialog, parent, nullptr, OnAlertChosen, pending);
    // The running choose operation holds its own reference, so ours can go now.
    g_object_unref(dialog);
#else
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_INFO, buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_CLOSE, "%s",
                               message ? message : "");
    if (detail) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
    if (buttons) {
        for (int i = 0; buttons[i]; ++i) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i], i);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultButton);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(OnMessageDialogResponse), pending);
    gtk_window_present(GTK_WINDOW(dialog));
#endif
}
