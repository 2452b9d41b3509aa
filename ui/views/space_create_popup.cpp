// The space options popup, the space creation popup and the focus-restore
// helpers (see space_create_popup.h). UI thread only.
#include "ui/views/space_create_popup.h"

#include <string>

#include "backend/request_queue.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/model/space_create_popup_state.h"
#include "ui/views/space_invite_popups.h"
#include "ui/views/space_list.h"
#include "ui/model/localization.h"
#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"
#include "ui/kit/file_chooser.h"
#include "ui/shell/gui_shell.h"

/* --- Widgets --- */

namespace {

// Object-data keys on the creation popup's window. The chooser and confirm handlers reach the name
// entry, the image label and the chosen path from the window or button they are given, not from
// the s_create_ variables below.
constexpr char kNameEntryKey[] = "space-name-entry";
constexpr char kImageLabelKey[] = "space-image-label";
constexpr char kImagePathKey[] = "space-image-path";

// The null entry ends the list. The array is static, so the pointer stored in the chooser request
// stays valid after on_select_space_image_clicked has returned.
const char* const kImageMimeTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif", nullptr};

// Kept only for the texts of an open popup.
GtkWidget* s_options_window = nullptr;
GtkWidget* s_options_title = nullptr;
GtkWidget* s_options_join_btn = nullptr;
GtkWidget* s_options_create_btn = nullptr;
GtkWidget* s_options_cancel_btn = nullptr;
GtkWidget* s_create_window = nullptr;
GtkWidget* s_create_title = nullptr;
GtkWidget* s_create_name_entry = nullptr;
GtkWidget* s_create_hint = nullptr;
GtkWidget* s_create_image_btn = nullptr;
GtkWidget* s_create_image_label = nullptr;
GtkWidget* s_create_cancel_btn = nullptr;
GtkWidget* s_create_btn = nullptr;

// In this file kind is 1 when the name or image is refused before a request starts, and 3 when the
// request itself came back as failed.
void show_space_message(const char* text, int kind) { GUI_ShowMessage(tr("msg_title_space"), text, kind); }

}  // namespace

/* --- Building --- */

void show_hub_add_space_popup() {
    UI_ASSERT_UI_THREAD();
    // The window is also the handler data of the two option buttons, so each handler can destroy
    // this popup before it opens the next one.
    const HubPopup popup =
        hub_popup_new("hub_add_space_popup_title", 360, 180, &s_options_window, &s_options_title);
    ui_keep_widget(&s_options_join_btn,
                   hub_popup_button("hub_add_space_join_option", "btn-primary",
                                    G_CALLBACK(on_hub_show_join_code_popup_clicked), popup.window));
    gtk_box_append(GTK_BOX(popup.content), s_options_join_btn);
    ui_keep_widget(&s_options_create_btn,
                   hub_popup_button("hub_add_space_create_option", "suggested-action",
                                    G_CALLBACK(on_hub_show_create_space_popup_clicked), popup.window));
    gtk_box_append(GTK_BOX(popup.content), s_options_create_btn);
    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_options_cancel_btn, hub_popup_cancel_button(row, popup.window));
    // There is no entry to type in here, so no widget is named for the focus; the creation popup
    // passes its name entry instead.
    hub_popup_present(popup.window, nullptr);
}

void show_create_space_popup() {
    UI_ASSERT_UI_THREAD();
    const HubPopup popup =
        hub_popup_new("ctx_create_space_popup_title", 460, 240, &s_create_window, &s_create_title);
    GtkWidget* entry = ui_keep_widget(&s_create_name_entry, gtk_entry_new());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), tr("hub_space_name_placeholder"));
    // GTK counts characters here, not bytes, and pasted text is held to the same limit.
    gtk_entry_set_max_length(GTK_ENTRY(entry), 64);
    gtk_box_append(GTK_BOX(popup.content), entry);
    ui_keep_widget(&s_create_hint,
                   hub_popup_label(popup.content, tr("hub_space_name_locked_hint"), "settings-option-desc"));
    // Wrapping lets a long translation run over several lines instead of widening the popup.
    gtk_label_set_wrap(GTK_LABEL(s_create_hint), TRUE);

    GtkWidget* image_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    ui_keep_widget(&s_create_image_btn, hub_popup_button("hub_space_image_btn", "btn-primary",
                                                         G_CALLBACK(on_select_space_image_clicked), popup.window));
    gtk_box_append(GTK_BOX(image_row), s_create_image_btn);
    GtkWidget* image_label = hub_popup_label(image_row, tr("hub_space_image_none"), "settings-option-desc");
    ui_keep_widget(&s_create_image_label, image_label);
    // The label takes the width the button leaves. With the ellipsis in the middle, a long file
    // name still shows its beginning and its extension.
    gtk_widget_set_hexpand(image_label, TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(image_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(popup.content), image_row);

    GtkWidget* row = hub_popup_button_row(popup.content);
    ui_keep_widget(&s_create_cancel_btn, hub_popup_cancel_button(row, popup.window));
    // The button carries the window and the entry with it. on_create_space_popup_confirm reads
    // both back from the button, so a click and the Enter key need nothing but that button.
    GtkWidget* create = ui_keep_widget(&s_create_btn, hub_popup_confirm_button(row, "hub_create_space_btn",
                                                                               G_CALLBACK(on_create_space_popup_confirm),
                                                                               popup.window, entry));

    // Both are plain pointers without a destroy function: the widgets belong to the window's own
    // tree, so the window must not try to free them through these keys.
    g_object_set_data(G_OBJECT(popup.window), kNameEntryKey, entry);
    g_object_set_data(G_OBJECT(popup.window), kImageLabelKey, image_label);
    // Enter in the entry passes the create button as data, so both ways of confirming meet the
    // same check for a request under way.
    g_signal_connect(entry, "activate", G_CALLBACK(on_create_space_popup_entry_activate), create);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_create_space_popup_key_pressed), popup.window);
    // The window takes ownership of the controller, so it is not unreferenced here.
    gtk_widget_add_controller(popup.window, keys);
    hub_popup_present(popup.window, entry);
}

/* --- Handlers --- */

void on_hub_plus_clicked(GtkButton*, gpointer) { show_hub_add_space_popup(); }

void on_hub_show_create_space_popup_clicked(GtkButton*, gpointer optionsPopup) {
    UI_ASSERT_UI_THREAD();
    // The options popup goes first, so the two popups are not open together. Nothing after this
    // line uses optionsPopup.
    if (optionsPopup && GTK_IS_WINDOW(optionsPopup)) gtk_window_destroy(GTK_WINDOW(optionsPopup));
    show_create_space_popup();
}

void on_select_space_image_clicked(GtkButton*, gpointer popupWindow) {
    UI_ASSERT_UI_THREAD();
    if (!popupWindow || !GTK_IS_WINDOW(popupWindow)) return;
    // The empty braces initialize the whole request, so a field this handler does not set holds no
    // leftover stack data.
    FileChooserRequest request{};
    request.title = tr("hub_space_image_btn");
    request.accept_label = tr("hub_space_image_btn");
    request.cancel_label = tr("btn_cancel");
    request.filter_name = "Images";
    request.mime_types = kImageMimeTypes;
    // This only starts the choice; the file arrives later in on_space_image_file_dialog_response.
    // The image is not read at that point either, but when the user confirms.
    file_chooser_open(GTK_WINDOW(popupWindow), request, on_space_image_file_dialog_response);
}

void on_space_image_file_dialog_response(GFile* file, gpointer popupWindow) {
    UI_ASSERT_UI_THREAD();
    if (!popupWindow || !GTK_IS_WINDOW(popupWindow)) return;
    // g_file_get_path gives null for a file without a local path. Such a file is treated like a
    // cancelled choice: the earlier path and label stay.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
        // The path is stored as the raw bytes that will open the file; the display name made below
        // is for the label and must not be used as a path. The window keeps its own copy, so path
        // can be freed here.
        hub_popup_set_text(popupWindow, kImagePathKey, path);
        // File names are bytes; the label needs UTF-8.
        char* shown = g_filename_display_basename(path);
        GtkWidget* label = hub_popup_widget(popupWindow, kImageLabelKey);
        if (label) gtk_label_set_text(GTK_LABEL(label), shown && shown[0] ? shown : tr("hub_space_image_none"));
        g_free(shown);
        g_free(path);
    }
    hub_popup_present(GTK_WIDGET(popupWindow), hub_popup_widget(popupWindow, kNameEntryKey));
}

namespace {

// The creation's request.
RequestLane s_create_lane;

// The list was reloaded with nothing selected: highlight the new space (it
// is not opened) and close the popup (when the user has not already).
void finish_space_creation(GtkWidget* popup, const char* name, const char* image_path) {
    // The new space is made the selection before the list is refreshed, so the refreshed rows can
    // show it highlighted.
    select_created_hub_space(name, image_path);
    refresh_hub_server_list();
    if (popup) gtk_window_destroy(GTK_WINDOW(popup));
    if (image_path) {
        // The native chooser may have left the focus elsewhere.
        g_idle_add(restore_main_window_focus_idle, nullptr);
        // The pointer carries the number 4 itself, so there is nothing to free. Together with the
        // idle call above, the focus is restored up to five times.
        g_timeout_add(80, restore_main_window_focus_retry, GINT_TO_POINTER(4));
    }
}

}  // namespace

// Whatever can be refused here is refused before hub_popup_request_begin, so the early returns
// have nothing to undo and leave the popup as it was. From the begin on, the backend's callback
// must end the request and hide the loading popup, whatever the outcome.
void on_create_space_popup_confirm(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    GtkWidget* popup = hub_popup_window_of(button);
    GtkWidget* entry = hub_popup_entry_of(button);
    // The last test stops a second click or Enter from creating the space twice while the first
    // request is still waiting for its answer.
    if (!popup || !entry || hub_popup_request_under_way(button)) return;
    char name[128];
    Text_Copy(name, sizeof(name), get_sanitized_editable_text(GTK_EDITABLE(entry), sanitize_space_name));
    // hub_name_problem returns the key of a text, not the text, hence the tr() below; null means
    // the name is accepted.
    if (const char* problem = hub_name_problem(name, "msg_create_space_name_required")) {
        show_space_message(tr(problem), 1);
        return;
    }

    // The window owns the chosen path; it goes with the window below.
    char image_path[1024];
    // Without a chosen file this copies an empty string. The image is then skipped, image_base64
    // stays null and the space is created without a picture.
    Text_Copy(image_path, sizeof(image_path), hub_popup_text(popup, kImagePathKey));
    char* image_base64 = nullptr;
    char image_mime[64] = "";
    char error[256] = "";
    // The file is read now and not when it was chosen, so a file deleted in between is reported
    // here. The loader's own message is preferred, with the general text used when it gave none.
    if (image_path[0] &&
        !load_space_image_as_base64(image_path, &image_base64, image_mime, sizeof(image_mime), error, sizeof(error))) {
        show_space_message(error[0] ? error : tr("msg_space_image_invalid"), 1);
        return;
    }

    show_loading_popup(tr("msg_creating_space"));
    HubPopupRequest* request = hub_popup_request_begin(GTK_WIDGET(button));
    // Noted now because image_base64 is freed before the callback can rely on it. The path and
    // name are copied into strings for the same reason: the local buffers are gone once this
    // function returns.
    const bool image_sent = image_base64 != nullptr;
    std::string chosen_path = image_sent ? image_path : "";
    std::string created_name = name;
    backend_create_space_async(s_create_lane, name, image_base64, image_mime[0] ? image_mime : nullptr,
                               [request, image_sent, chosen_path, created_name](bool created, const char* failure) {
                                   // The loading popup is hidden first, so it does not cover a
                                   // failure message. The window is read from the request before
                                   // the request is ended, and is null when the user closed the
                                   // popup in the meantime.
                                   hide_loading_popup();
                                   GtkWidget* window = hub_popup_request_window(request);
                                   hub_popup_request_end(request);
                                   // On failure the popup is not destroyed, so the name and the
                                   // chosen image are there for another try.
                                   if (!created) {
                                       show_space_message(failure[0] ? failure : tr("msg_create_space_failed"), 3);
                                       return;
                                   }
                                   // A null path tells finish_space_creation that no image was
                                   // sent; it then leaves out the focus calls meant for after the
                                   // native chooser.
                                   finish_space_creation(window, created_name.c_str(),
                                                         image_sent ? chosen_path.c_str() : nullptr);
                               });
    // This runs as soon as the call has returned, possibly long before the answer. The callback
    // therefore works from its own captures and must not touch image_base64.
    g_free(image_base64);
}

void on_create_space_popup_entry_activate(GtkEntry*, gpointer createButton) {
    if (createButton && GTK_IS_BUTTON(createButton)) on_create_space_popup_confirm(GTK_BUTTON(createButton), nullptr);
}

gboolean on_create_space_popup_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                           gpointer popupWindow) {
    // FALSE lets any other key travel on to the focused widget, so typing in the name entry works.
    // Escape is reported as handled, which stops it from going further.
    if (keyval != GDK_KEY_Escape) return FALSE;
    if (popupWindow && GTK_IS_WINDOW(popupWindow)) gtk_window_destroy(GTK_WINDOW(popupWindow));
    return TRUE;
}

/* --- Focus --- */

namespace {

void RestoreMainWindowFocus() {
    // A popup still open is where the user works: a message closed over it
    // must not leave the keyboard on the main window, which the popup blocks.
    if (GtkWidget* popup = hub_popup_open()) {
        gtk_window_present(GTK_WINDOW(popup));
        return;
    }
    // The window may not exist when a delayed call arrives, so both globals are checked at each
    // run instead of being captured when the timer is set.
    if (!g_window) return;
    gtk_window_present(GTK_WINDOW(g_window));
    if (g_servers_list) gtk_widget_grab_focus(g_servers_list);
}

}  // namespace

gboolean restore_main_window_focus_idle(gpointer) {
    RestoreMainWindowFocus();
    return G_SOURCE_REMOVE;
}

// Window managers may hand the focus to the closing dialog's parent late, so
// the window is brought forward a few more times.
gboolean restore_main_window_focus_retry(gpointer count) {
    RestoreMainWindowFocus();
    const int remaining = GPOINTER_TO_INT(count);
    // Each run sets a new timer with a smaller count, as the count travels in the pointer. Started
    // with 4 after 80 ms, it runs with 4, 3, 2 and 1, at about 80, 200, 320 and 440 ms, then
    // stops. A count of 1 or less runs once.
    if (remaining >= 2) g_timeout_add(120, restore_main_window_focus_retry, GINT_TO_POINTER(remaining - 1));
    return G_SOURCE_REMOVE;
}

/* --- Texts --- */

namespace {

// The rows hold the addresses of the variables, not the widgets, so one constant table serves
// every popup opened later. A new translated widget needs a variable, a ui_keep_widget call and a
// row here. The image label has no row because its text depends on the chosen file.
const UiTextRow kSpaceCreatePopupTexts[] = {
    {&s_options_window, "hub_add_space_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_options_title, "hub_add_space_popup_title", UI_TEXT_LABEL},
    {&s_options_join_btn, "hub_add_space_join_option", UI_TEXT_BUTTON},
    {&s_options_create_btn, "hub_add_space_create_option", UI_TEXT_BUTTON},
    {&s_options_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_create_window, "ctx_create_space_popup_title", UI_TEXT_WINDOW_TITLE},
    {&s_create_title, "ctx_create_space_popup_title", UI_TEXT_LABEL},
    {&s_create_name_entry, "hub_space_name_placeholder", UI_TEXT_PLACEHOLDER},
    {&s_create_hint, "hub_space_name_locked_hint", UI_TEXT_LABEL},
    {&s_create_image_btn, "hub_space_image_btn", UI_TEXT_BUTTON},
    {&s_create_cancel_btn, "btn_cancel", UI_TEXT_BUTTON},
    {&s_create_btn, "hub_create_space_btn", UI_TEXT_BUTTON},
};

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what makes this one visible elsewhere.
const UiTextTable g_space_create_popup_texts = UI_TEXT_TABLE(kSpaceCreatePopupTexts);

// The image label names the chosen file once there is one.
void apply_space_create_popup_language() {
    ui_apply_text_table(g_space_create_popup_texts);
    // The chosen path on the window decides, not the label's text. With a path set the label shows
    // a file name, which has no translation and must not be overwritten. The window is checked
    // first because the path is read from it.
    if (s_create_image_label && s_create_window && !hub_popup_text(s_create_window, kImagePathKey)[0]) {
        gtk_label_set_text(GTK_LABEL(s_create_image_label), tr("hub_space_image_none"));
    }
}
