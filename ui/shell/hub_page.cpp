// The hub page (see hub_page.h): the widget tree of the spaces tab, built
// step by step from the outside in, and the redraw the backend loaders ask
// for. UI thread only.
#include "ui/shell/hub_page.h"

#include "ui/views/session_lifecycle.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_page_state.h"
#include "ui/views/hub_selection.h"
#include "ui/views/room_popups.h"
#include "ui/views/space_create_popup.h"
#include "ui/views/space_invite_popups.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/localization.h"
#include "ui/views/connection_banner.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"
#include "ui/views/call_bar.h"

/* --- Widgets --- */

GtkWidget* g_hub_notebook = nullptr;
GtkWidget* g_hub_servers_tab = nullptr;
GtkWidget* g_hub_tab_label = nullptr;
GtkWidget* g_settings_tab = nullptr;
GtkWidget* g_hub_settings_tab_label = nullptr;
GtkWidget* g_hub_title_label = nullptr;
GtkWidget* g_hub_subtitle_label = nullptr;
GtkWidget* g_hub_user_name_label = nullptr;
GtkWidget* g_hub_user_name_entry = nullptr;
GtkWidget* g_hub_user_edit_btn = nullptr;
GtkWidget* g_hub_user_email_label = nullptr;
GtkWidget* g_hub_pending_invites_btn = nullptr;
GtkWidget* g_hub_servers_title_label = nullptr;
GtkWidget* g_hub_add_space_action_btn = nullptr;
GtkWidget* g_hub_invite_space_code_btn = nullptr;
GtkWidget* g_servers_list = nullptr;
GtkWidget* g_empty_spaces_box = nullptr;
GtkWidget* g_hub_chat_title_label = nullptr;
GtkWidget* g_hub_chat_loading_label = nullptr;
GtkWidget* g_hub_center_stack = nullptr;
GtkWidget* g_hub_chat_page = nullptr;
GtkWidget* g_hub_chat_scroll = nullptr;
GtkWidget* g_hub_chat_list = nullptr;
GtkWidget* g_hub_chat_input_box = nullptr;
GtkWidget* g_hub_chat_input_view = nullptr;
GtkWidget* g_hub_chat_send_btn = nullptr;
GtkWidget* g_hub_space_users_title_label = nullptr;
GtkWidget* g_hub_space_users_empty_label = nullptr;
GtkWidget* g_hub_space_users_list = nullptr;

namespace {

// Only the texts need it: the notice of the empty spaces box.
GtkWidget* s_empty_spaces_label = nullptr;

/* --- Building blocks --- */

GtkWidget* new_box(GtkOrientation orientation, int spacing, const char* css_class = nullptr) {
    // A null class adds no CSS class. The plain containers that only arrange other widgets use
    // this, while the panes and the card pass "settings-section" to get their frame.
    GtkWidget* box = gtk_box_new(orientation, spacing);
    if (css_class) gtk_widget_add_css_class(box, css_class);
    return box;
}

// Start alignment gives the label only its natural width at the start edge. A label that has to
// wrap across its whole pane must set the alignment back to fill afterwards, as build_users_pane
// does for its empty notice.
GtkWidget* new_label(const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    if (css_class) gtk_widget_add_css_class(label, css_class);
    return label;
}

// The third argument is a translation key, not a text. It is looked up once, here, so a later
// change of language reaches the tooltip only if some area's apply function sets it again.
GtkWidget* new_icon_button(const char* icon, const char* css_class, const char* tooltip_key) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_add_css_class(button, css_class);
    ui_set_tooltip_name(button, tr(tooltip_key));
    return button;
}

// Horizontal scrolling off, vertical as needed, as every pane scrolls.
GtkWidget* new_vertical_scroller(GtkWidget* child) {
    // With GTK_POLICY_NEVER the child's minimum width becomes the scroller's own minimum. A row
    // that can neither wrap nor ellipsize therefore widens the whole pane instead of bringing up a
    // horizontal scroll bar.
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
    return scroller;
}

GtkWidget* new_list(const char* css_class) {
    GtkWidget* list = gtk_list_box_new();
    gtk_widget_add_css_class(list, css_class);
    return list;
}

// Passing false is not the same as leaving the flag unset. GTK hands a child's expand flag up to
// its parents unless the parent has set its own, so an explicit false is what stops an expanding
// title or scroller from making the whole pane expand.
void expand(GtkWidget* widget, bool horizontally, bool vertically) {
    gtk_widget_set_hexpand(widget, horizontally);
    gtk_widget_set_vexpand(widget, vertically);
}

/* --- Building --- */

GtkWidget* build_user_card() {
    GtkWidget* card = new_box(GTK_ORIENTATION_VERTICAL, 4, "settings-section");
    gtk_widget_set_halign(card, GTK_ALIGN_END);
    gtk_widget_set_valign(card, GTK_ALIGN_START);
    // The request is a minimum, not a limit: the card may grow past 280 pixels, and -1 leaves the
    // height to its content.
    gtk_widget_set_size_request(card, 280, -1);

    GtkWidget* name_row = new_box(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(name_row, GTK_ALIGN_START);
    // The reference is filled by this call and the next lines already use it, so the keeping has
    // to come before any set-up that goes through the global name. The other builders follow the
    // same order.
    ui_keep_widget(&g_hub_user_name_label, new_label("-", "hub-user-name"));
    gtk_widget_set_hexpand(g_hub_user_name_label, TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(g_hub_user_name_label), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(name_row), g_hub_user_name_label);

    // The label and the editor share one row, and only one of them is meant to be seen at a time.
    // The editor therefore starts hidden, while the label shows "-" until a name is known.
    ui_keep_widget(&g_hub_user_name_entry, gtk_entry_new());
    gtk_widget_set_hexpand(g_hub_user_name_entry, TRUE);
    // GTK counts characters here, not bytes. 32 characters can take up to 128 bytes in UTF-8, so a
    // buffer that receives this text must not be sized at 33.
    gtk_entry_set_max_length(GTK_ENTRY(g_hub_user_name_entry), 32);
    gtk_widget_set_visible(g_hub_user_name_entry, FALSE);
    g_signal_connect(g_hub_user_name_entry, "activate", G_CALLBACK(on_hub_user_name_entry_activate), nullptr);
    // GTK 4 reports focus through a controller, so the leave handler gets the controller as its
    // first argument, not the entry. Leave also fires when the entry is hidden while it holds the
    // focus, so one edit can reach both the activate and the leave handler. The widget takes
    // ownership of the controller when it is added, and nothing has to be released here.
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "leave", G_CALLBACK(on_hub_user_name_entry_focus_leave), nullptr);
    gtk_widget_add_controller(g_hub_user_name_entry, focus);
    gtk_box_append(GTK_BOX(name_row), g_hub_user_name_entry);

    ui_keep_widget(&g_hub_user_edit_btn, new_icon_button("document-edit-symbolic", "flat", "hub_user_edit_name"));
    g_signal_connect(g_hub_user_edit_btn, "clicked", G_CALLBACK(on_hub_user_edit_clicked), nullptr);
    gtk_box_append(GTK_BOX(name_row), g_hub_user_edit_btn);

    ui_keep_widget(&g_hub_pending_invites_btn, new_icon_button("preferences-system-notifications-symbolic",
                                                               "btn-primary", "hub_pending_invites_tooltip"));
    // No invitations are loaded at this point, so the button starts greyed out and its tooltip is
    // the plain text without a count.
    gtk_widget_set_sensitive(g_hub_pending_invites_btn, FALSE);
    g_signal_connect(g_hub_pending_invites_btn, "clicked", G_CALLBACK(on_hub_pending_invites_clicked), nullptr);
    gtk_box_append(GTK_BOX(name_row), g_hub_pending_invites_btn);
    gtk_box_append(GTK_BOX(card), name_row);

    ui_keep_widget(&g_hub_user_email_label, new_label("-", "hub-user-email"));
    gtk_label_set_ellipsize(GTK_LABEL(g_hub_user_email_label), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(card), g_hub_user_email_label);
    return card;
}

GtkWidget* build_header() {
    GtkWidget* header = new_box(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_widget_set_hexpand(header, TRUE);
    GtkWidget* titles = new_box(GTK_ORIENTATION_VERTICAL, 6);
    // The titles take all the spare width, which pushes the user card to the far end of the
    // header. The wrapping subtitle can give up width by using more lines, so a narrow window does
    // not force the header wider by the length of that text.
    gtk_widget_set_hexpand(titles, TRUE);
    GtkWidget* title_row = new_box(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(title_row, GTK_ALIGN_START);
    ui_keep_widget(&g_hub_title_label, new_label(tr("hub_title"), "settings-title"));
    gtk_box_append(GTK_BOX(title_row), g_hub_title_label);
    gtk_box_append(GTK_BOX(titles), title_row);
    ui_keep_widget(&g_hub_subtitle_label, new_label(tr("hub_subtitle"), "settings-description"));
    gtk_label_set_wrap(GTK_LABEL(g_hub_subtitle_label), TRUE);
    gtk_box_append(GTK_BOX(titles), g_hub_subtitle_label);
    gtk_box_append(GTK_BOX(header), titles);
    gtk_box_append(GTK_BOX(header), build_user_card());
    return header;
}

GtkWidget* build_spaces_pane() {
    GtkWidget* pane = new_box(GTK_ORIENTATION_VERTICAL, 12, "settings-section");
    gtk_widget_set_size_request(pane, 360, -1);
    // The title row and its label expand horizontally. The explicit false keeps that inside the
    // pane, so the spare width of the body goes to the chat pane.
    expand(pane, false, true);

    GtkWidget* title_row = new_box(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_hexpand(title_row, TRUE);
    ui_keep_widget(&g_hub_servers_title_label, new_label(tr("hub_spaces_available"), "settings-option-title"));
    gtk_widget_set_hexpand(g_hub_servers_title_label, TRUE);
    gtk_box_append(GTK_BOX(title_row), g_hub_servers_title_label);
    ui_keep_widget(&g_hub_add_space_action_btn, gtk_button_new_with_label("+"));
    gtk_widget_add_css_class(g_hub_add_space_action_btn, "btn-primary");
    ui_set_tooltip_name(g_hub_add_space_action_btn, tr("hub_create_or_join_btn"));
    g_signal_connect(g_hub_add_space_action_btn, "clicked", G_CALLBACK(on_hub_plus_clicked), nullptr);
    gtk_box_append(GTK_BOX(title_row), g_hub_add_space_action_btn);
    ui_keep_widget(&g_hub_invite_space_code_btn,
                   new_icon_button("mail-send-symbolic", "btn-primary", "hub_invite_space_code_btn"));
    gtk_widget_set_sensitive(g_hub_invite_space_code_btn, FALSE);
    g_signal_connect(g_hub_invite_space_code_btn, "clicked", G_CALLBACK(on_hub_invite_space_code_clicked), nullptr);
    gtk_box_append(GTK_BOX(title_row), g_hub_invite_space_code_btn);
    gtk_box_append(GTK_BOX(pane), title_row);

    ui_keep_widget(&g_servers_list, new_list("peer-list"));
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(g_servers_list), GTK_SELECTION_SINGLE);
    // With this off, a single click only selects a row and emits "row-selected", and a double
    // click or Enter emits "row-activated". With it on, one click would run both handlers, and
    // looking at an entry could not be told apart from opening it.
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(g_servers_list), FALSE);
    g_signal_connect(g_servers_list, "row-selected", G_CALLBACK(on_server_row_selected), nullptr);
    g_signal_connect(g_servers_list, "row-activated", G_CALLBACK(on_server_row_activated), nullptr);
    // A click gesture listens to the primary button unless told otherwise, so the button has to be
    // set. The gesture sits on the list rather than on its rows: it survives each redraw of the
    // rows, and its handler receives the position in the list's coordinates and has to find the
    // row from it.
    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed", G_CALLBACK(on_servers_list_secondary_pressed), nullptr);
    gtk_widget_add_controller(g_servers_list, GTK_EVENT_CONTROLLER(secondary));
    GtkWidget* scroller = new_vertical_scroller(g_servers_list);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(pane), scroller);

    ui_keep_widget(&g_empty_spaces_box, new_box(GTK_ORIENTATION_VERTICAL, 8, "settings-section"));
    // The label is kept only so that the text table can change its language. Whether the notice
    // shows is decided on the box around it, by update_hub_empty_state at the end of the tab's
    // construction.
    ui_keep_widget(&s_empty_spaces_label, new_label(tr("hub_empty_spaces"), "settings-description"));
    gtk_box_append(GTK_BOX(g_empty_spaces_box), s_empty_spaces_label);
    gtk_box_append(GTK_BOX(pane), g_empty_spaces_box);
    return pane;
}

GtkWidget* build_chat_pane() {
    GtkWidget* pane = new_box(GTK_ORIENTATION_VERTICAL, 12, "settings-section");
    // This is the only one of the three panes that expands horizontally, so it gets what the
    // others leave. In a tab 1280 pixels wide, the margins take 2 x 24, the side panes 360 and 280
    // at their requested widths and the two gaps 2 x 16, which leaves 560 for the chat.
    expand(pane, true, true);
    ui_keep_widget(&g_hub_chat_title_label, new_label(tr("hub_chat_default_title"), "settings-title"));
    gtk_box_append(GTK_BOX(pane), g_hub_chat_title_label);
    ui_keep_widget(&g_hub_chat_loading_label, new_label(tr("hub_chat_loading_history"), "settings-option-desc"));
    gtk_widget_set_visible(g_hub_chat_loading_label, FALSE);
    gtk_box_append(GTK_BOX(pane), g_hub_chat_loading_label);

    ui_keep_widget(&g_hub_center_stack, gtk_stack_new());
    expand(g_hub_center_stack, true, true);
    // The order matters: the scroller wraps the list, and the second name is copied from the
    // first, so each reference must be filled before the next line reads it.
    ui_keep_widget(&g_hub_chat_list, new_list("peer-list"));
    ui_keep_widget(&g_hub_chat_page, new_vertical_scroller(g_hub_chat_list));
    ui_keep_widget(&g_hub_chat_scroll, g_hub_chat_page);
    expand(g_hub_chat_page, true, true);
    // "value-changed" fires for every move of the scroll position, including moves made by code,
    // so the handler cannot take it as proof that the user scrolled. Rows added below the visible
    // part change the adjustment's range and do not emit it by themselves.
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll));
    g_signal_connect(vertical, "value-changed", G_CALLBACK(on_hub_chat_scroll_changed), nullptr);
    gtk_stack_add_named(GTK_STACK(g_hub_center_stack), g_hub_chat_page, "hub-room-chat");
    // The stack finds its page by name, so the page must have been added first and both strings
    // must stay the same.
    gtk_stack_set_visible_child_name(GTK_STACK(g_hub_center_stack), "hub-room-chat");
    gtk_box_append(GTK_BOX(pane), g_hub_center_stack);
    gtk_box_append(GTK_BOX(pane), build_hub_chat_new_messages_marker());
    gtk_box_append(GTK_BOX(pane), build_hub_chat_input());
    return pane;
}

GtkWidget* build_users_pane() {
    GtkWidget* pane = new_box(GTK_ORIENTATION_VERTICAL, 12, "settings-section");
    // As in the spaces pane, the explicit false holds back the expand flag of the scroller below,
    // which would otherwise make this pane compete with the chat for width.
    expand(pane, false, true);
    gtk_widget_set_size_request(pane, 280, -1);
    ui_keep_widget(&g_hub_space_users_title_label, new_label(tr("hub_space_users_title"), "settings-option-title"));
    gtk_box_append(GTK_BOX(pane), g_hub_space_users_title_label);
    ui_keep_widget(&g_hub_space_users_empty_label, new_label(tr("hub_space_users_empty"), "settings-option-desc"));
    // Without wrapping, the notice's minimum width would be its whole line, and a long translation
    // would push the pane past its 280 pixels.
    gtk_label_set_wrap(GTK_LABEL(g_hub_space_users_empty_label), TRUE);
    // Once the label fills the pane, its text would be centred by GTK's default of 0.5, so the
    // alignment inside the label has to be set as well.
    gtk_label_set_xalign(GTK_LABEL(g_hub_space_users_empty_label), 0.0f);
    // The text starts at the start edge and wraps at the pane's width, not at its own.
    gtk_widget_set_halign(g_hub_space_users_empty_label, GTK_ALIGN_FILL);
    gtk_box_append(GTK_BOX(pane), g_hub_space_users_empty_label);
    ui_keep_widget(&g_hub_space_users_list, new_list("peer-list"));
    GtkWidget* scroller = new_vertical_scroller(g_hub_space_users_list);
    expand(scroller, true, true);
    gtk_box_append(GTK_BOX(pane), scroller);
    return pane;
}

/* --- Redrawing after the loaders --- */

void redraw_hub_after_change(HubChange change) {
    // Each kind of change redraws only what depends on it. Replaced spaces make the open chat and
    // its users stale, so these are reset too; a changed list leaves chat and users alone, and
    // replaced members touch only the users pane. A value without a case redraws nothing, so a new
    // kind of change needs its own case here.
    switch (change) {
        case HUB_SPACES_REPLACED:
            refresh_hub_server_list();
            if (g_hub_chat_title_label) {
                gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), tr("hub_chat_default_title"));
            }
            // Clearing has to come first: the notice is itself a row of the chat list and would be
            // removed with the old messages if the order were turned round.
            clear_hub_chat_list();
            append_hub_chat_message_row("-", tr("hub_chat_empty"));
            clear_hub_space_users();
            break;
        case HUB_LIST_CHANGED:
            refresh_hub_server_list();
            break;
        case HUB_MEMBERS_REPLACED:
            refresh_hub_space_users_list();
            break;
    }
}

}  // namespace

GtkWidget* create_hub_servers_tab() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* tab = new_box(GTK_ORIENTATION_VERTICAL, 0);
    expand(tab, true, true);
    GtkWidget* content = new_box(GTK_ORIENTATION_VERTICAL, 16);
    // The margin belongs to the content inside the scroller, so it scrolls along and the scroll
    // bar stays at the edge of the tab.
    ui_set_margin_all(content, 24);
    GtkWidget* scroller = new_vertical_scroller(content);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(tab), scroller);
    gtk_box_append(GTK_BOX(content), build_header());

    GtkWidget* body = new_box(GTK_ORIENTATION_HORIZONTAL, 16);
    expand(body, true, true);
    // All three panes are built before any of them is filled, because the notice row, the input
    // height and the users list below need the widgets that the builders keep.
    GtkWidget* spaces = build_spaces_pane();
    GtkWidget* chat = build_chat_pane();
    GtkWidget* users = build_users_pane();
    // The panes start as an empty hub: the chat's notice, the input sized
    // for the window, the users pane as its (empty) records say.
    append_hub_chat_message_row("-", tr("hub_chat_empty"));
    // The height can be 0 here, either because there is no window yet or because GTK has not laid
    // it out. The height rule therefore has to accept 0 as an ordinary argument.
    update_hub_chat_input_layout_for_height(g_window ? gtk_widget_get_height(g_window) : 0);
    refresh_hub_space_users_list();
    gtk_box_append(GTK_BOX(body), spaces);
    gtk_box_append(GTK_BOX(body), chat);
    gtk_box_append(GTK_BOX(body), users);
    gtk_box_append(GTK_BOX(content), body);
    update_hub_empty_state();
    return tab;
}

GtkWidget* create_hub_page() {
    UI_ASSERT_UI_THREAD();
    GtkWidget* page = new_box(GTK_ORIENTATION_VERTICAL, 0);
    expand(page, true, true);
    ui_keep_widget(&g_hub_notebook, gtk_notebook_new());
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(g_hub_notebook), GTK_POS_TOP);
    expand(g_hub_notebook, true, true);
    ui_keep_widget(&g_hub_tab_label, gtk_label_new(tr("tab_spaces")));
    ui_keep_widget(&g_hub_servers_tab, create_hub_servers_tab());
    // Pages are numbered in the order they are appended: spaces is page 0 and is shown first,
    // settings is page 1. Code that picks a tab by number depends on this order.
    gtk_notebook_append_page(GTK_NOTEBOOK(g_hub_notebook), g_hub_servers_tab, g_hub_tab_label);
    ui_keep_widget(&g_hub_settings_tab_label, gtk_label_new(tr("tab_settings")));
    ui_keep_widget(&g_settings_tab, create_settings_tab());
    gtk_notebook_append_page(GTK_NOTEBOOK(g_hub_notebook), g_settings_tab, g_hub_settings_tab_label);
    // The banner sits outside the notebook, above it, so it stays visible whichever tab is open.
    gtk_box_append(GTK_BOX(page), build_connection_banner());
    gtk_box_append(GTK_BOX(page), g_hub_notebook);
    gtk_box_append(GTK_BOX(page), create_call_bar());  // under both tabs
    // The callback is registered only after every widget exists, so a redraw that arrives through
    // it never meets a half-built page.
    hub_set_view_callback(redraw_hub_after_change);
    connect_hub_chat_panel();
    return page;
}

/* --- Layout --- */

void update_hub_chat_input_layout_for_height(int window_height) {
    // The calculation and its effect are kept apart: one function turns the window height into an
    // input height, the other applies it.
    set_hub_chat_input_height(hub_chat_input_height_for_window_height(window_height));
}

/* --- Texts --- */

namespace {

// Each row holds the address of the global reference, not the widget, so the table can be constant
// and complete before any widget exists. The keys must match those used by the builders, or a text
// would change its meaning at the first change of language. The add button has a tooltip row only,
// since its "+" needs no translation.
const UiTextRow kHubPageTexts[] = {
    {&g_hub_tab_label, "tab_spaces", UI_TEXT_LABEL},
    {&g_hub_settings_tab_label, "tab_settings", UI_TEXT_LABEL},
    {&g_hub_title_label, "hub_title", UI_TEXT_LABEL},
    {&g_hub_subtitle_label, "hub_subtitle", UI_TEXT_LABEL},
    {&g_hub_servers_title_label, "hub_spaces_available", UI_TEXT_LABEL},
    {&g_hub_add_space_action_btn, "hub_create_or_join_btn", UI_TEXT_TOOLTIP},
    {&g_hub_invite_space_code_btn, "hub_invite_space_code_btn", UI_TEXT_TOOLTIP},
    {&s_empty_spaces_label, "hub_empty_spaces", UI_TEXT_LABEL},
    {&g_hub_space_users_title_label, "hub_space_users_title", UI_TEXT_LABEL},
};

}  // namespace

// A const object at namespace scope is private to its source file by default. The extern
// declaration in hub_page.h, included above, is what lets language_ui.cpp refer to this table.
const UiTextTable g_hub_page_texts = UI_TEXT_TABLE(kHubPageTexts);

// The pending button's tooltip carries the count: it comes from the model.
void apply_hub_page_language() {
    ui_apply_text_table(g_hub_page_texts);
    update_hub_space_actions();
}
