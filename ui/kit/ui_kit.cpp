// The screens' shared helpers (see ui_kit.h).
#include "ui/kit/ui_kit.h"

#include <unistd.h>

#include <cstring>

#include "platform/text.h"
#include "ui/model/localization.h"

namespace {

// The installed program's data folder below <prefix>/share (see CMakeLists.txt).
#ifndef VELTO_DATA_FOLDER_NAME
#define VELTO_DATA_FOLDER_NAME "velto"
#endif
// Passed to ui_installed_share_path as the folder below share; the build can set another name.
constexpr const char* kInstalledDataFolder = VELTO_DATA_FOLDER_NAME;

}  // namespace

/* --- Widget references --- */

GtkWidget* ui_keep_widget(GtkWidget** slot, GtkWidget* widget) {
    // Without a slot there is nothing to track, and the widget is handed straight back.
    if (!slot) return widget;
    // The old tie goes before the slot is overwritten. Otherwise the old widget's end would later
    // empty a slot that already holds a new one.
    if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
    *slot = widget;
    // GObject writes null to the slot's address when the widget goes, so the slot must outlive the
    // widget or be emptied first: a global fits, a local variable does not.
    if (widget) g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
    return widget;
}

/* --- Layout --- */

void ui_set_margins(GtkWidget* widget, int start, int end, int top, int bottom) {
    gtk_widget_set_margin_start(widget, start);
    gtk_widget_set_margin_end(widget, end);
    gtk_widget_set_margin_top(widget, top);
    gtk_widget_set_margin_bottom(widget, bottom);
}

void ui_set_margin_all(GtkWidget* widget, int margin) { ui_set_margins(widget, margin, margin, margin, margin); }

/* --- Resources --- */

bool ui_find_resource(const char* name, char* path_out, size_t capacity) {
    if (!path_out || capacity == 0) return false;
    path_out[0] = '\0';
    if (!name || !name[0]) return false;
    static const char* const kFolders[] = {"resources/", "../resources/", ""};
    for (const char* folder : kFolders) {
        // A candidate that does not fit is passed over like a missing one, and the search goes on.
        if (Text_FormatWhole(path_out, capacity, "%s%s", folder, name) && g_file_test(path_out, G_FILE_TEST_EXISTS))
            return true;
    }
    // An installed program runs from anywhere: its data sit beside its bin/.
    char installed[512];
    if (ui_installed_share_path(kInstalledDataFolder, installed, sizeof(installed)) &&
        Text_FormatWhole(path_out, capacity, "%s/%s", installed, name) && g_file_test(path_out, G_FILE_TEST_EXISTS))
        return true;
    // The buffer may still hold the last candidate tried.
    path_out[0] = '\0';
    return false;
}

bool ui_installed_share_path(const char* below, char* path_out, size_t capacity) {
    if (!path_out || capacity == 0) return false;
    path_out[0] = '\0';
    // The link is read on each call, and the string it returns is freed below.
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return false;
    gchar* bin = g_path_get_dirname(exe);
    // Two steps up from the executable: /opt/hub/bin/app gives /opt/hub/bin, then /opt/hub, and so
    // /opt/hub/share/<below>. For /bin/app the prefix is "/".
    gchar* prefix = g_path_get_dirname(bin);
    // The prefix "/" gives "/share/..." rather than "//share/...".
    const bool stored = Text_FormatWhole(path_out, capacity, "%s/share/%s", strcmp(prefix, "/") == 0 ? "" : prefix,
                                         below ? below : "");
    g_free(prefix);
    g_free(bin);
    g_free(exe);
    return stored;
}

/* --- UI thread --- */

// On Linux the main thread's id is the process id.
bool ui_is_ui_thread() { return gettid() == getpid(); }

void ui_assert_ui_thread(const char* function) {
    // Only reports: unless criticals are fatal, the calling function carries on.
    if (!ui_is_ui_thread()) g_critical("%s runs off the UI thread", function ? function : "a UI function");
}

/* --- Names for screen readers --- */

void ui_set_tooltip_name(GtkWidget* widget, const char* text) {
    gtk_widget_set_tooltip_text(widget, text);
    // A null text removes the tooltip, while the accessible name becomes an empty string. The -1
    // ends the property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text ? text : "", -1);
}

void ui_set_labelled_by(GtkWidget* widget, GtkWidget* label) {
    // The null ends the list of labels and the -1 the list of relations; both are needed.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
}

/* --- Text tables --- */

void ui_apply_text_table(const UiTextTable& table) {
    UI_ASSERT_UI_THREAD();
    for (size_t i = 0; i < table.count; ++i) {
        const UiTextRow& row = table.rows[i];
        // Rows hold the address of a slot, not the widget, so one fixed table serves widgets that
        // are built, destroyed and built again.
        GtkWidget* widget = row.slot ? *row.slot : nullptr;
        if (!widget) continue;
        const char* text = tr(row.key);
        // The kind must match the widget's real type, since the casts below rely on it.
        switch (row.kind) {
            case UI_TEXT_LABEL:
                gtk_label_set_text(GTK_LABEL(widget), text);
                break;
            case UI_TEXT_BUTTON:
                gtk_button_set_label(GTK_BUTTON(widget), text);
                break;
            case UI_TEXT_TOOLTIP:
                ui_set_tooltip_name(widget, text);
                break;
            case UI_TEXT_PLACEHOLDER:
                // Set by property name because the entry types share the property but no common
                // setter.
                g_object_set(widget, "placeholder-text", text, nullptr);
                break;
            case UI_TEXT_WINDOW_TITLE:
                gtk_window_set_title(GTK_WINDOW(widget), text);
                break;
        }
    }
}
