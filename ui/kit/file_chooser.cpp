// File chooser shim (see file_chooser.h).
#include "ui/kit/file_chooser.h"

#include "ui/kit/ui_kit.h"

namespace {

// One open chooser: where its answer goes. The parent is watched, so an
// answer after the parent's end is dropped.
struct PendingChoice {
    GtkWindow* parent;
    FileChooserCallback callback;
    GObject* chooser;
};

GObject* s_current = nullptr;

PendingChoice* new_pending_choice(GtkWindow* parent, FileChooserCallback callback, GObject* chooser) {
    auto* pending = g_new0(PendingChoice, 1);
    pending->parent = parent;
    pending->callback = callback;
    pending->chooser = chooser;
    if (parent) g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&pending->parent));
    s_current = chooser;
    return pending;
}

// A chosen file counts only with a local path: the caller reads it from disk.
void finish_choice(PendingChoice* pending, GFile* file) {
    if (s_current == pending->chooser) s_current = nullptr;
    GFile* local = nullptr;
    if (file) {
        char* path = g_file_get_path(file);
        if (path) local = file;
        g_free(path);
    }
    if (pending->parent) {
        g_object_remove_weak_pointer(G_OBJECT(pending->parent), reinterpret_cast<gpointer*>(&pending->parent));
        if (pending->callback) pending->callback(local, pending->parent);
    }
    g_object_unref(pending->chooser);
    g_free(pending);
}

GtkFileFilter* new_filter(const FileChooserRequest& request) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name);
    for (int i = 0; request.mime_types && request.mime_types[i]; ++i) {
        gtk_file_filter_add_mime_type(filter, request.mime_types[i]);
    }
    return filter;
}

#if GTK_CHECK_VERSION(4, 10, 0)

void on_file_dialog_opened(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GFile* file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, &error);
    if (error) g_error_free(error);  // dismissed
    finish_choice(static_cast<PendingChoice*>(data), file);
    if (file) g_object_unref(file);
}

#else

void on_native_chooser_response(GtkNativeDialog* chooser, int response, gpointer data) {
    GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)) : nullptr;
    gtk_native_dialog_destroy(chooser);
    finish_choice(static_cast<PendingChoice*>(data), file);
    if (file) g_object_unref(file);
}

#endif

}  // namespace

void file_chooser_open(GtkWindow* parent, const FileChooserRequest& request, FileChooserCallback callback) {
    UI_ASSERT_UI_THREAD();
    GtkFileFilter* filter = new_filter(request);
#if GTK_CHECK_VERSION(4, 10, 0)
    GtkFileDialog* dialog = gtk_file_dialog_new();
    gtk_file_dialog_set_title(dialog, request.title);
    gtk_file_dialog_set_accept_label(dialog, request.accept_label);
    gtk_file_dialog_set_modal(dialog, TRUE);
    GListStore* filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
    g_list_store_append(filters, filter);
    gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
    gtk_file_dialog_set_default_filter(dialog, filter);
    g_object_unref(filters);
    g_object_unref(filter);
    PendingChoice* pending = new_pending_choice(parent, callback, G_OBJECT(dialog));
    gtk_file_dialog_open(dialog, parent, nullptr, on_file_dialog_opened, pending);
#else
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title, parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                request.accept_label, request.cancel_label);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // the chooser keeps its own reference
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
    g_object_unref(filter);
    PendingChoice* pending = new_pending_choice(parent, callback, G_OBJECT(chooser));
    g_signal_connect(chooser, "response", G_CALLBACK(on_native_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
#endif
}

GObject* file_chooser_current_for_test() { return s_current; }
