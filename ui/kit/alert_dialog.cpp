// Message dialog shim (see alert_dialog.h).
#include "ui/kit/alert_dialog.h"

#include "ui/kit/ui_kit.h"

namespace {

struct PendingChoice {
    AlertDialogChoiceCallback callback;
    gpointer userData;
    int cancelButton;
    int button;  // the observer's answer, for tests
};

AlertDialogObserver s_observer = nullptr;
void* s_observer_data = nullptr;

void FinishChoice(PendingChoice* pending, int button) {
    if (pending->callback) pending->callback(button, pending->userData);
    g_free(pending);
}

gboolean deliver_observed_choice_idle(gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    FinishChoice(pending, pending->button);
    return G_SOURCE_REMOVE;
}

#if GTK_CHECK_VERSION(4, 10, 0)

void OnAlertChosen(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    GError* error = nullptr;
    int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, &error);
    if (error) {
        button = pending->cancelButton;
        g_error_free(error);
    }
    FinishChoice(pending, button);
}

#else

void OnMessageDialogResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    const int button = response >= 0 ? response : pending->cancelButton;
    gtk_window_destroy(GTK_WINDOW(dialog));
    FinishChoice(pending, button);
}

GtkMessageType MessageTypeOfKind(int kind) {
    switch (kind) {
        case ALERT_DIALOG_WARNING:
            return GTK_MESSAGE_WARNING;
        case ALERT_DIALOG_QUESTION:
            return GTK_MESSAGE_QUESTION;
        case ALERT_DIALOG_ERROR:
            return GTK_MESSAGE_ERROR;
        default:
            return GTK_MESSAGE_INFO;
    }
}

#endif

}  // namespace

void alert_dialog_show(GtkWindow* parent, int kind, const char* message, const char* detail,
                       const char* const* buttons, int cancelButton, int defaultButton,
                       AlertDialogChoiceCallback callback, gpointer userData) {
    UI_ASSERT_UI_THREAD();
    auto* pending = g_new0(PendingChoice, 1);
    pending->callback = callback;
    pending->userData = userData;
    pending->cancelButton = buttons ? cancelButton : -1;

    if (s_observer) {
        const AlertDialogRecord record{message ? message : "", detail ? detail : "", kind, buttons,
                                       pending->cancelButton};
        pending->button = s_observer(record, s_observer_data);
        g_idle_add(deliver_observed_choice_idle, pending);
        return;
    }

#if GTK_CHECK_VERSION(4, 10, 0)
    (void)kind;  // an alert dialog has no kinds
    GtkAlertDialog* dialog = gtk_alert_dialog_new("%s", message ? message : "");
    if (detail) gtk_alert_dialog_set_detail(dialog, detail);
    if (buttons) {
        gtk_alert_dialog_set_buttons(dialog, buttons);
        gtk_alert_dialog_set_cancel_button(dialog, cancelButton);
        gtk_alert_dialog_set_default_button(dialog, defaultButton);
    }
    gtk_alert_dialog_choose(dialog, parent, nullptr, OnAlertChosen, pending);
    g_object_unref(dialog);
#else
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               MessageTypeOfKind(kind), buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_CLOSE, "%s",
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

void alert_dialog_set_observer_for_test(AlertDialogObserver observer, void* userData) {
    s_observer = observer;
    s_observer_data = userData;
}
