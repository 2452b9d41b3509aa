// The frame every hub popup shares: a separate window, modal and transient
// for the main window, holding a column with the title label first and the
// buttons last, at the bottom right; and the shared cancel handler. Widgets
// a later handler needs travel as object data on the window or the confirm
// button, so the handlers keep no state of their own. UI thread only.
#pragma once
#include <gtk/gtk.h>

struct HubPopup {
    GtkWidget* window;
    GtkWidget* content;  // the column: add the popup's widgets in order
};

// A new window titled tr(title_key), width × height by default, not
// resizable, with the title label in its column. window_slot and
// title_slot (may be null) keep the two for the area's text table. The
// window is the open popup until it goes.
HubPopup hub_popup_new(const char* title_key, int width, int height, GtkWidget** window_slot,
                       GtkWidget** title_slot);
// A label aligned to the start, with a CSS class (may be null).
GtkWidget* hub_popup_label(GtkWidget* content, const char* text, const char* css_class);
// A button labelled tr(key) with a CSS class, its "clicked" connected with data.
GtkWidget* hub_popup_button(const char* key, const char* css_class, GCallback handler, gpointer data);
// The row of buttons at the bottom right of the column.
GtkWidget* hub_popup_button_row(GtkWidget* content);
// The "Cancel" button of the popup, into row.
GtkWidget* hub_popup_cancel_button(GtkWidget* row, GtkWidget* window);
// The popup's confirm button: a "suggested-action" button labelled tr(key),
// appended to row, carrying the popup window and its entry (may be null) for
// its handler.
GtkWidget* hub_popup_confirm_button(GtkWidget* row, const char* key, GCallback handler, GtkWidget* window,
                                    GtkWidget* entry);
// Keeps the popup window and its entry (may be null) on a button of the popup.
void hub_popup_attach(gpointer button, GtkWidget* window, GtkWidget* entry);
// What hub_popup_attach kept on button, or null.
GtkWidget* hub_popup_window_of(gpointer button);
GtkWidget* hub_popup_entry_of(gpointer button);
// Shows the popup; focus (may be null) gets the keyboard focus.
void hub_popup_present(GtkWidget* window, GtkWidget* focus);

// The hub popup on screen (the last one built that is still there), or null.
GtkWidget* hub_popup_open();
// A widget kept as object data on holder, or null.
GtkWidget* hub_popup_widget(gpointer holder, const char* key);
// An index kept as object data (index + 1, so 0 means absent): the index, or -1.
int hub_popup_index(gpointer holder, const char* key);
void hub_popup_set_index(gpointer holder, const char* key, int index);
// A text kept as object data (a copy freed with the holder), or "".
const char* hub_popup_text(gpointer holder, const char* key);
void hub_popup_set_text(gpointer holder, const char* key, const char* text);

// "clicked" of every popup's Cancel: destroys the popup window given as user
// data (if any) and presents the main window.
void on_popup_cancel_clicked(GtkButton* button, gpointer popupWindow);

/* --- A confirm's request --- */

// A popup's confirm while its request is under way: the confirm button is
// insensitive (a second click or Enter sends nothing), and the popup and the
// button are held weakly, so an answer after the user closed the popup finds
// nothing to update. End it with hub_popup_request_end when the answer came.
struct HubPopupRequest;
HubPopupRequest* hub_popup_request_begin(GtkWidget* confirm_button);
// The popup window, or null when it was closed meanwhile.
GtkWidget* hub_popup_request_window(const HubPopupRequest* request);
// The button works again (when it is still there) and the request is freed.
void hub_popup_request_end(HubPopupRequest* request);
// True while a request of the confirm button is under way.
bool hub_popup_request_under_way(gpointer confirm_button);
