// What every screen of the window repeats, in one place: widget references
// that clear themselves, margins on four sides, the lookup of resource files,
// the check that a function runs on the UI thread, and the text tables that
// re-label a screen when the language changes. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include <cstddef>

/* --- Widget references --- */

// Stores widget in *slot and empties *slot when the widget is destroyed, so a
// module global never points at a dead widget. Returns widget. A null widget
// forgets the one held before (for a window the code destroys itself).
GtkWidget* ui_keep_widget(GtkWidget** slot, GtkWidget* widget);

/* --- Layout --- */

void ui_set_margins(GtkWidget* widget, int start, int end, int top, int bottom);
void ui_set_margin_all(GtkWidget* widget, int margin);

/* --- Resources --- */

// The first existing file among "resources/<name>", "../resources/<name>" and
// "<name>", relative to the working directory (the program runs from the
// repository root or from the build folder), then "<prefix>/share/velto/<name>"
// beside an installed program (see ui_installed_share_path). False, with
// path_out emptied, when none exists or the path does not fit.
bool ui_find_resource(const char* name, char* path_out, size_t capacity);

// "<prefix>/share/<below>" for the prefix the running program is installed
// in: the folder above the one that holds the executable (/proc/self/exe,
// so a copied or relocated prefix works too). False, with path_out emptied,
// when the executable's path is unknown or the path does not fit. The folder
// need not exist.
bool ui_installed_share_path(const char* below, char* path_out, size_t capacity);

/* --- UI thread --- */

// GTK and the hub's state belong to the process's main thread, which runs the
// main loop. Work from another thread goes through MainLoop_PostRecord.
bool ui_is_ui_thread();
// Reports a call off the UI thread as a GLib critical (fatal in the tests).
void ui_assert_ui_thread(const char* function);
#define UI_ASSERT_UI_THREAD() ui_assert_ui_thread(__func__)

/* --- Names for screen readers --- */

// A tooltip that also names the widget for screen readers: an icon-only
// button or an entry without a visible label is otherwise read by its type.
void ui_set_tooltip_name(GtkWidget* widget, const char* text);
// Names a widget for screen readers by the visible label beside it.
void ui_set_labelled_by(GtkWidget* widget, GtkWidget* label);

/* --- Text tables --- */

// What a text row sets on its widget.
enum UiTextKind {
    UI_TEXT_LABEL,         // gtk_label_set_text
    UI_TEXT_BUTTON,        // gtk_button_set_label
    UI_TEXT_TOOLTIP,       // ui_set_tooltip_name (the tooltip, and the name a screen reader reads)
    UI_TEXT_PLACEHOLDER,   // the "placeholder-text" property (entries, password entries)
    UI_TEXT_WINDOW_TITLE,  // gtk_window_set_title
};

// One translated text of a screen: the module global that holds the widget,
// the key of the text table (ui/i18n), and where the text goes.
struct UiTextRow {
    GtkWidget** slot;
    const char* key;
    UiTextKind kind;
};

struct UiTextTable {
    const UiTextRow* rows;
    size_t count;
};

#define UI_TEXT_TABLE(rows) (UiTextTable{(rows), sizeof(rows) / sizeof((rows)[0])})

// Sets tr(key) on every row whose widget exists; rows of widgets not built
// yet (or already gone) are skipped.
void ui_apply_text_table(const UiTextTable& table);
