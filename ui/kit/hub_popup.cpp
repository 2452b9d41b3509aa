// The hub popups' shared frame (see hub_popup.h). UI thread only.
#include "ui/kit/hub_popup.h"

#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

namespace {

// Set through ui_keep_widget, so it empties itself when the popup is destroyed. It holds no
// reference, and building another popup replaces the one noted here.
GtkWidget* s_open_popup = nullptr;

}  // namespace

/* --- Building --- */

HubPopup hub_popup_new(const char* title_key, int width, int height, GtkWidget** window_slot,
                       GtkWidget** title_slot) {
    UI_ASSERT_UI_THREAD();
    HubPopup popup{};
    popup.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(popup.window), tr(title_key));
    gtk_window_set_modal(GTK_WINDOW(popup.window), TRUE);
    // Without a main window the popup is still built, just with no parent to stay above.
    if (g_window) gtk_window_set_transient_for(GTK_WINDOW(popup.window), GTK_WINDOW(g_window));
    gtk_window_set_default_size(GTK_WINDOW(popup.window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(popup.window), FALSE);
    // Noted at build time, so hub_popup_open already answers with this window before
    // hub_popup_present shows it.
    ui_keep_widget(&s_open_popup, popup.window);
    if (window_slot) ui_keep_widget(window_slot, popup.window);

    popup.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    ui_set_margin_all(popup.content, 16);
    gtk_window_set_child(GTK_WINDOW(popup.window), popup.content);
    GtkWidget* title = hub_popup_label(popup.content, tr(title_key), "settings-option-title");
    if (title_slot) ui_keep_widget(title_slot, title);
    return popup;
}

GtkWidget* hub_popup_label(GtkWidget* content, const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    // The halign call places the label within the column; xalign places the text within the label
    // itself.
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    if (css_class) gtk_widget_add_css_class(label, css_class);
    gtk_box_append(GTK_BOX(content), label);
    return label;
}

GtkWidget* hub_popup_button(const char* key, const char* css_class, GCallback handler, gpointer data) {
    GtkWidget* button = gtk_button_new_with_label(tr(key));
    if (css_class) gtk_widget_add_css_class(button, css_class);
    if (handler) g_signal_connect(button, "clicked", handler, data);
    return button;
}

GtkWidget* hub_popup_button_row(GtkWidget* content) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    // The window may be taller than its widgets: the buttons stay at the bottom.
    gtk_widget_set_valign(row, GTK_ALIGN_END);
    // The row takes the column's spare height, which gives the end alignment above room to push
    // the buttons down.
    gtk_widget_set_vexpand(row, TRUE);
    gtk_box_append(GTK_BOX(content), row);
    return row;
}

GtkWidget* hub_popup_cancel_button(GtkWidget* row, GtkWidget* window) {
    // The window travels as the handler's user data, so on_popup_cancel_clicked needs nothing
    // attached to this button.
    GtkWidget* cancel = hub_popup_button("btn_cancel", "btn-primary", G_CALLBACK(on_popup_cancel_clicked), window);
    gtk_box_append(GTK_BOX(row), cancel);
    return cancel;
}

void hub_popup_present(GtkWidget* window, GtkWidget* focus) {
    gtk_window_present(GTK_WINDOW(window));
    if (focus) gtk_widget_grab_focus(focus);
}

/* --- Object data --- */

GtkWidget* hub_popup_open() { return s_open_popup; }

GtkWidget* hub_popup_widget(gpointer holder, const char* key) {
    if (!holder) return nullptr;
    gpointer widget = g_object_get_data(G_OBJECT(holder), key);
    // Object data under this key is a bare pointer, and the type check itself reads the object
    // behind it. A widget kept this way must therefore live as long as its holder can be asked.
    return widget && GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

namespace {
constexpr char kPopupWindowKey[] = "popup-window";
constexpr char kPopupEntryKey[] = "popup-entry";
}  // namespace

// Takes no references: the button belongs to the popup, so the window and entry are expected to be
// there while it can be clicked. A null entry removes the key, and hub_popup_entry_of then answers
// null.
void hub_popup_attach(gpointer button, GtkWidget* window, GtkWidget* entry) {
    g_object_set_data(G_OBJECT(button), kPopupWindowKey, window);
    g_object_set_data(G_OBJECT(button), kPopupEntryKey, entry);
}

GtkWidget* hub_popup_window_of(gpointer button) { return hub_popup_widget(button, kPopupWindowKey); }

GtkWidget* hub_popup_entry_of(gpointer button) { return hub_popup_widget(button, kPopupEntryKey); }

GtkWidget* hub_popup_confirm_button(GtkWidget* row, const char* key, GCallback handler, GtkWidget* window,
                                    GtkWidget* entry) {
    // Connected with null user data: the handler gets the button as its first argument and reaches
    // the window and entry through hub_popup_window_of and hub_popup_entry_of.
    GtkWidget* button = hub_popup_button(key, "suggested-action", handler, nullptr);
    gtk_box_append(GTK_BOX(row), button);
    hub_popup_attach(button, window, entry);
    return button;
}

int hub_popup_index(gpointer holder, const char* key) {
    // Absent data reads as a null pointer, which converts to 0 and gives -1, the same answer as a
    // null holder.
    return holder ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(holder), key)) - 1 : -1;
}

void hub_popup_set_index(gpointer holder, const char* key, int index) {
    // Index 0 is stored as 1 and index 3 as 4. Storing -1 gives a null pointer, which removes the
    // key, so it reads back as -1 too.
    g_object_set_data(G_OBJECT(holder), key, GINT_TO_POINTER(index + 1));
}

// The text belongs to the holder: it stays valid until the same key is set again or the holder
// goes, so copy it to keep it longer.
const char* hub_popup_text(gpointer holder, const char* key) {
    const char* text = holder ? static_cast<const char*>(g_object_get_data(G_OBJECT(holder), key)) : nullptr;
    return text ? text : "";
}

void hub_popup_set_text(gpointer holder, const char* key, const char* text) {
    // The copy is made before GLib frees the former text, so passing in what hub_popup_text
    // returned for the same key works.
    g_object_set_data_full(G_OBJECT(holder), key, g_strdup(text ? text : ""), g_free);
}

/* --- Handlers --- */

void on_popup_cancel_clicked(GtkButton*, gpointer popupWindow) {
    UI_ASSERT_UI_THREAD();
    // Destroying the window also empties the slots that ui_keep_widget tied to it, among them
    // s_open_popup.
    if (popupWindow && GTK_IS_WINDOW(popupWindow)) gtk_window_destroy(GTK_WINDOW(popupWindow));
    if (g_window) gtk_window_present(GTK_WINDOW(g_window));
}

/* --- A confirm's request --- */

struct HubPopupRequest {
    // GLib records the address of a GWeakRef with its object, so a request stays where it was
    // allocated and must not be copied or moved.
    GWeakRef button;
    GWeakRef window;
};

// The button needs its window attached first (hub_popup_confirm_button does so); otherwise
// hub_popup_request_window answers null. The caller owns the result and ends it exactly once,
// whether the request succeeded or failed.
HubPopupRequest* hub_popup_request_begin(GtkWidget* confirm_button) {
    auto* request = new HubPopupRequest;
    g_weak_ref_init(&request->button, confirm_button);
    g_weak_ref_init(&request->window, hub_popup_window_of(confirm_button));
    // The focus stays in the popup: the insensitive button hands it to the entry.
    if (GtkWidget* entry = hub_popup_entry_of(confirm_button)) gtk_widget_grab_focus(entry);
    // This flag is the whole record of the pending request: hub_popup_request_under_way reads it
    // back.
    gtk_widget_set_sensitive(confirm_button, FALSE);
    return request;
}

GtkWidget* hub_popup_request_window(const HubPopupRequest* request) {
    // Only the GLib signature asks for the cast. The call returns a strong reference, or null when
    // the window is gone.
    auto* window = static_cast<GtkWidget*>(g_weak_ref_get(const_cast<GWeakRef*>(&request->window)));
    if (!window) return nullptr;
    // A window is alive while GTK's toplevel list holds it: the reference can go.
    g_object_unref(window);
    // A window that was destroyed while something else still holds a reference can still be found
    // here; it is no longer visible and so counts as closed.
    return gtk_widget_get_visible(window) ? window : nullptr;
}

void hub_popup_request_end(HubPopupRequest* request) {
    // The strong reference keeps the button alive while it is changed, and has to be given back.
    if (auto* button = static_cast<GtkWidget*>(g_weak_ref_get(&request->button))) {
        gtk_widget_set_sensitive(button, TRUE);
        g_object_unref(button);
    }
    // Cleared before the delete, or GLib would later write into freed memory when a widget goes.
    g_weak_ref_clear(&request->button);
    g_weak_ref_clear(&request->window);
    delete request;
}

bool hub_popup_request_under_way(gpointer confirm_button) {
    // Reads the button's own flag, not its parents'. A confirm button made insensitive for some
    // other reason would also look as if a request were under way.
    return confirm_button && GTK_IS_WIDGET(confirm_button) && !gtk_widget_get_sensitive(GTK_WIDGET(confirm_button));
}
