// The hub's "+" button: the options popup (join with a code or create a
// space) and the space creation popup with its optional image; and the
// helpers that give the focus back to the main window after a native dialog
// or a message dialog closes. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/kit/ui_kit.h"

/* --- Options popup --- */

// "clicked" of g_hub_add_space_action_btn: the options to join or create a space.
void on_hub_plus_clicked(GtkButton* button, gpointer userData);
void show_hub_add_space_popup();
// "clicked" of the options popup's "Create space": closes it, opens the creation popup.
void on_hub_show_create_space_popup_clicked(GtkButton* button, gpointer optionsPopup);

/* --- Creation popup --- */

// Object data: the window holds "space-name-entry", "space-image-label" and,
// once a file is chosen, "space-image-path" (a copy freed with the window);
// the create button holds "popup-window" and "popup-entry".
void show_create_space_popup();
// "clicked" of "Choose image": the image chooser, modal over the popup.
void on_select_space_image_clicked(GtkButton* button, gpointer popupWindow);
// The chooser's outcome: a chosen file replaces the earlier choice; no file
// (cancelled) keeps it. Either way the popup comes back with the focus in
// its name entry.
void on_space_image_file_dialog_response(GFile* file, gpointer popupWindow);
// "clicked" of "Create space": checks the name and image, creates the space
// and selects it; any failure keeps the popup with what the user entered.
void on_create_space_popup_confirm(GtkButton* button, gpointer userData);
// "activate" of the name entry: the same as the create button.
void on_create_space_popup_entry_activate(GtkEntry* entry, gpointer createButton);
// "key-pressed" of the popup: Escape closes it.
gboolean on_create_space_popup_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                           GdkModifierType state, gpointer popupWindow);

/* --- Focus --- */

// Presents the main window and focuses the space list; while a hub popup is
// open, that popup comes back to the front instead, with its own focus. Runs once.
gboolean restore_main_window_focus_idle(gpointer userData);
// Does the same, then again every 120 ms while its count (GINT_TO_POINTER) is 2 or more.
gboolean restore_main_window_focus_retry(gpointer count);

/* --- Texts --- */

extern const UiTextTable g_space_create_popup_texts;
void apply_space_create_popup_language();
