// The hub's chat panel (see hub_chat_panel.h). Every change goes to the chat
// state first (hub_chat_state.h); the list then mirrors what the state says
// changed. UI thread only.
#include "ui/views/hub_chat_panel.h"

#include <cstring>
#include <string>

#include "ui/flows/rooms_api.h"
#include "chat/chat_ws.h"
#include "platform/text.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_gtk.h"

namespace {

constexpr const char kChatPageName[] = "hub-room-chat";
// A live row goes on screen at the end of the list while the list shows its
// end; "at the end" allows for a few pixels of rounding.
constexpr double kAtEndSlackPixels = 4.0;
// The narrowest a message text may be laid out, in characters.
constexpr int kTextMinimumChars = 8;

// Set when rows were added at the end while the list showed its end (or the
// user sent a message): whenever the list grows it is scrolled to its end,
// until the user scrolls up or the list is replaced.
bool s_follow_end = false;

/* --- Rows --- */

GtkWidget* new_row_label(const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, css_class);
    return label;
}

GtkWidget* build_row(const HubChatRow& row) {
    const bool live = row.style == HUB_CHAT_ROW_LIVE;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, live ? 4 : 2);
    gtk_widget_add_css_class(box, live ? "settings-section" : "peer-item");
    if (live) ui_set_margins(box, 6, 6, 4, 4);

    char header_text[196];
    format_hub_chat_row_header(&row, header_text, sizeof(header_text));
    GtkWidget* header = new_row_label(header_text, "settings-option-title");
    // A long name must not widen the chat pane.
    gtk_label_set_ellipsize(GTK_LABEL(header), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(box), header);

    GtkWidget* text = new_row_label(row.text, "settings-option-desc");
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    // Words longer than the row (links, long runs) break too. A minimum
    // width of its own spares GTK laying the text out one character per line
    // to find it, which made opening a busy chat several times slower.
    gtk_label_set_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_width_chars(GTK_LABEL(text), kTextMinimumChars);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    // Starts at the start edge and wraps at the row's width, not at its own.
    gtk_widget_set_halign(text, GTK_ALIGN_FILL);
    gtk_box_append(GTK_BOX(box), text);

    GtkWidget* list_row = gtk_list_box_row_new();
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(list_row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(list_row), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(list_row), box);
    return list_row;
}

GtkAdjustment* chat_adjustment() {
    return g_hub_chat_scroll ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll)) : nullptr;
}

bool list_shows_its_end() {
    GtkAdjustment* adjustment = chat_adjustment();
    if (!adjustment) return false;
    return gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment) >=
           gtk_adjustment_get_upper(adjustment) - kAtEndSlackPixels;
}

void remove_all_rows() {
    while (GtkWidget* row = gtk_widget_get_first_child(g_hub_chat_list)) {
        gtk_list_box_remove(GTK_LIST_BOX(g_hub_chat_list), row);
    }
}

// Mirrors a change of the state's rows in the list. Only rows added at the
// end may follow the end; a new page never moves the list.
void render_change(const HubChatRowsChange& change, bool follow_end = false) {
    if (!g_hub_chat_list) return;
    if (change.cleared || change.atTop) s_follow_end = false;
    else if (change.count > 0 && (follow_end || list_shows_its_end())) s_follow_end = true;
    if (change.cleared) remove_all_rows();
    for (int i = 0; i < change.count; ++i) {
        const HubChatRow* row = hub_chat_row(change.first + i);
        if (!row) break;
        if (change.atTop) gtk_list_box_insert(GTK_LIST_BOX(g_hub_chat_list), build_row(*row), i);
        else gtk_list_box_append(GTK_LIST_BOX(g_hub_chat_list), build_row(*row));
    }
}

guint s_follow_source = 0;

gboolean scroll_to_end_idle(gpointer) {
    s_follow_source = 0;
    if (GtkAdjustment* vertical = chat_adjustment()) {
        gtk_adjustment_set_value(vertical, gtk_adjustment_get_upper(vertical) - gtk_adjustment_get_page_size(vertical));
    }
    return G_SOURCE_REMOVE;
}

// The list grew (its rows were laid out): scrolled to the end when it follows
// it. The move waits for the layout to finish; set within it, the rows
// would stay where they were drawn.
void on_chat_list_upper_changed(GObject*, GParamSpec*, gpointer) {
    if (s_follow_end && !s_follow_source) s_follow_source = g_idle_add(scroll_to_end_idle, nullptr);
}

void set_chat_title(const char* title) {
    if (g_hub_chat_title_label) gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), title);
}

// The panel without a loaded chat: title, and one notice as the only row.
void show_chat_notice(const char* title, const char* notice) {
    clear_hub_chat_pagination_state();
    set_chat_title(title);
    show_hub_room_chat_view();
    clear_hub_chat_list();
    append_hub_chat_message_row("-", notice);
}

// The id the chat scope holds for a space (at most 63 bytes of it).
void space_chat_id(int index, char* out, size_t size) {
    Text_Copy(out, size, hub_space_index_is_valid(index) ? g_hub_servers[index].space_id : "");
}

/* --- Events of the chat connection --- */

const char* selected_space_id() { return g_selected_space_id; }

void on_chat_ws_rooms_event_idle() {
    if (!g_selected_space_id[0] || strcmp(g_selected_space_id, g_chat_ws_space_id) != 0) return;
    // A click on another space meanwhile drops the answer (the lane moves on).
    backend_load_rooms_async(g_hub_rooms_lane, g_selected_space_id, [](bool ok, const char*) {
        if (!ok) return;
        cache_selected_space_rooms();
        refresh_hub_server_list();
    });
}

void on_chat_ws_message_event_idle(const ChatWsMessageEvent* event) {
    HubChatRowsChange change{};
    if (hub_chat_apply_message_event(event, &change)) render_change(change);
}

void on_chat_ws_history_event_idle(const ChatWsHistoryEvent* event) {
    HubChatRowsChange change{};
    if (hub_chat_apply_history_event(event, &change)) render_change(change);
    set_hub_chat_loading_indicator(false);
}

void on_chat_ws_stream_status_event_idle(const ChatWsStreamStatusEvent* event) {
    if (hub_chat_apply_stream_status_event(event, g_selected_space_id)) refresh_hub_space_users_list();
}

}  // namespace

/* --- Wiring --- */

void connect_hub_chat_panel() {
    UI_ASSERT_UI_THREAD();
    chat_ws_set_selected_space_source(selected_space_id);
    chat_ws_set_rooms_event_callback(on_chat_ws_rooms_event_idle);
    chat_ws_set_message_event_callback(on_chat_ws_message_event_idle);
    chat_ws_set_history_event_callback(on_chat_ws_history_event_idle);
    chat_ws_set_stream_status_event_callback(on_chat_ws_stream_status_event_idle);
    if (GtkAdjustment* adjustment = chat_adjustment()) {
        g_signal_connect(adjustment, "notify::upper", G_CALLBACK(on_chat_list_upper_changed), nullptr);
    }
    // A new window shows no chat, whatever an earlier one showed.
    hub_chat_state_reset();
    show_chat_notice(tr("hub_chat_default_title"), tr("hub_chat_empty"));
}

/* --- Rows --- */

void clear_hub_chat_list() {
    UI_ASSERT_UI_THREAD();
    HubChatRowsChange change{};
    hub_chat_clear_rows(&change);
    render_change(change);
}

void append_hub_chat_message_row(const char* sender, const char* text) {
    UI_ASSERT_UI_THREAD();
    HubChatRowsChange change{};
    // The hub's "No messages yet." follows the language like the panel's own.
    if (sender && strcmp(sender, "-") == 0 && text && strcmp(text, tr("hub_chat_empty")) == 0) {
        hub_chat_append_empty_notice(&change);
    } else {
        hub_chat_append_live_row(sender, text, nullptr, &change);
    }
    render_change(change);
}

void append_hub_chat_message_row_with_timestamp(const char* sender, const char* text, const char* created_at) {
    UI_ASSERT_UI_THREAD();
    HubChatRowsChange change{};
    hub_chat_append_live_row(sender, text, created_at ? created_at : "", &change);
    render_change(change);
}

void append_hub_chat_message_row_internal(const char* sender, const char* text, const char* created_at,
                                          bool prepend) {
    UI_ASSERT_UI_THREAD();
    HubChatRowsChange change{};
    hub_chat_add_history_row(sender, text, created_at, prepend, &change);
    render_change(change);
}

/* --- Input and sending --- */

void get_hub_chat_input_text(char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!g_hub_chat_input_view) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    Text_CopyUtf8(out, size, text);
    g_free(text);
}

void clear_hub_chat_input_text() {
    if (!g_hub_chat_input_view) return;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view)), "", 0);
}

void on_hub_chat_send_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    char input[2048];
    get_hub_chat_input_text(input, sizeof(input));
    char error[256] = "";
    HubChatRowsChange change{};
    switch (hub_chat_send_input_text(input, error, sizeof(error), &change)) {
        case HUB_CHAT_SEND_NO_SCOPE:
            GUI_ShowMessage(tr("msg_title_room"), tr("msg_chat_select_first"), 1);
            break;
        case HUB_CHAT_SEND_EMPTY:
            GUI_ShowMessage(tr("msg_title_room"), tr("msg_chat_text_required"), 1);
            break;
        case HUB_CHAT_SEND_FAILED:
            GUI_ShowMessage(tr("msg_title_room"), error[0] ? error : tr("msg_chat_send_failed"), 3);
            break;
        case HUB_CHAT_SENT:
            // The user's own message is always brought into view.
            render_change(change, true);
            clear_hub_chat_input_text();
            break;
    }
}

gboolean on_hub_chat_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) {
    if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) return FALSE;
    if (state & GDK_SHIFT_MASK) return FALSE;  // a line break
    on_hub_chat_send_clicked(nullptr, nullptr);
    return TRUE;
}

/* --- History --- */

void show_hub_space_info_view_for_index(int index) {
    UI_ASSERT_UI_THREAD();
    if (!hub_space_index_is_valid(index)) {
        // No space: no chat is shown, so no message of the last one lands here.
        hub_chat_forget_scope();
        show_chat_notice(tr("hub_chat_default_title"), tr("hub_chat_empty"));
        return;
    }
    if (hub_space_chat_is_active_for_space_index(index)) {
        show_hub_room_chat_view();
        return;
    }
    load_space_chat_by_index(index);
}

bool hub_space_chat_is_active_for_space_index(int index) {
    char id[64];
    space_chat_id(index, id, sizeof(id));
    return id[0] && hub_chat_space_chat_is_loaded(id);
}

bool load_space_chat_by_index(int index) {
    UI_ASSERT_UI_THREAD();
    if (!hub_space_index_is_valid(index)) return false;
    char id[64];
    space_chat_id(index, id, sizeof(id));
    clear_hub_chat_pagination_state();
    set_chat_title(g_hub_servers[index].name);
    show_hub_room_chat_view();
    set_hub_chat_loading_indicator(true);
    std::string name = g_hub_servers[index].name;
    std::string space_id = id;
    hub_chat_open_space_chat_async(id, [name, space_id](bool requested, const HubChatRowsChange& change) {
        render_change(change);
        if (requested) return;
        set_hub_chat_loading_indicator(false);
        // Only while that space's chat is still the one on screen.
        if (space_id == g_hub_chat_scope_id) show_chat_notice(name.c_str(), "No se pudo cargar el chat del espacio");
    });
    return true;
}

void clear_hub_chat_pagination_state() {
    hub_chat_clear_pagination_state();
    set_hub_chat_loading_indicator(false);
}

void set_hub_chat_loading_indicator(bool visible) {
    if (!g_hub_chat_loading_label) return;
    gtk_label_set_text(GTK_LABEL(g_hub_chat_loading_label), tr("hub_chat_loading_history"));
    gtk_widget_set_visible(g_hub_chat_loading_label, visible);
}

void on_hub_chat_scroll_changed(GtkAdjustment* adjustment, gpointer) {
    if (!adjustment) return;
    // Scrolled up by the user: the list no longer follows its end.
    if (!list_shows_its_end()) s_follow_end = false;
    if (!hub_chat_wants_older_page(gtk_adjustment_get_value(adjustment))) return;
    set_hub_chat_loading_indicator(true);
    hub_chat_load_older_page_async([](bool) { set_hub_chat_loading_indicator(g_hub_chat_loading_history); });
}

/* --- Screen share --- */

void show_hub_room_chat_view() {
    if (g_hub_center_stack) gtk_stack_set_visible_child_name(GTK_STACK(g_hub_center_stack), kChatPageName);
    if (g_hub_chat_input_box) gtk_widget_set_visible(g_hub_chat_input_box, TRUE);
}

void clear_hub_stream_state_for_space_change() {
    // The users pane of the new space is drawn before the switch comes here:
    // a share button it drew as "Stop" is relabelled.
    const bool was_sharing = g_hub_local_streaming || g_hub_streaming_user_id[0];
    hub_stream_state_reset();
    if (was_sharing) refresh_hub_space_users_list();
    show_hub_room_chat_view();
}

void on_hub_space_user_stream_action_clicked(GtkButton* button, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (!button) return;
    const char* target = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "stream-user-id"));
    if (hub_stream_toggle_for_target(target, g_selected_space_id)) refresh_hub_space_users_list();
}

/* --- Texts --- */

namespace {

const UiTextRow kChatPanelTexts[] = {
    {&g_hub_chat_loading_label, "hub_chat_loading_history", UI_TEXT_LABEL},
    {&g_hub_chat_input_view, "hub_chat_input_placeholder", UI_TEXT_TOOLTIP},
    {&g_hub_chat_send_btn, "hub_chat_send_btn", UI_TEXT_BUTTON},
};

// The notices that follow the language get their new text in the list too.
void relabel_notice_rows() {
    hub_chat_relabel_notices();
    for (int i = 0; i < hub_chat_row_count(); ++i) {
        const HubChatRow* row = hub_chat_row(i);
        GtkListBoxRow* list_row = g_hub_chat_list ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(g_hub_chat_list), i)
                                                  : nullptr;
        if (!row->notice_key || !list_row) continue;
        GtkWidget* box = gtk_list_box_row_get_child(list_row);
        GtkWidget* text = box ? gtk_widget_get_last_child(box) : nullptr;
        if (text && GTK_IS_LABEL(text)) gtk_label_set_text(GTK_LABEL(text), row->text);
    }
}

}  // namespace

const UiTextTable g_hub_chat_panel_texts = UI_TEXT_TABLE(kChatPanelTexts);

// An open chat keeps its space's name as the title.
void apply_hub_chat_panel_language() {
    ui_apply_text_table(g_hub_chat_panel_texts);
    if (!g_hub_chat_scope_id[0]) set_chat_title(tr("hub_chat_default_title"));
    relabel_notice_rows();
}
