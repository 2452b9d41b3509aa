// Choosing one file to open: GtkFileDialog where GTK has it (4.10 and
// later), a GtkFileChooserNative otherwise. Returns at once; the callback
// runs when the chooser closes, unless its parent window is gone by then.
// UI thread only.
#pragma once
#include <gtk/gtk.h>

// file: the chosen file with a local path (borrowed for the call), or null
// when the choice was cancelled or named no local file.
typedef void (*FileChooserCallback)(GFile* file, gpointer parent);

struct FileChooserRequest {
    const char* title;
    const char* accept_label;
    const char* cancel_label;  // the 4.8 chooser only; GtkFileDialog has none
    const char* filter_name;
    const char* const* mime_types;  // null-terminated
};

// Opens the chooser modal over parent; callback gets parent back.
void file_chooser_open(GtkWindow* parent, const FileChooserRequest& request, FileChooserCallback callback);

/* --- Tests --- */

// The open chooser (a GtkFileChooserNative or a GtkFileDialog), or null.
GObject* file_chooser_current_for_test();
