// The hub's chat panel (see hub_chat_panel.h). Every change goes to the chat
// state first (hub_chat_state.h); the list then mirrors what the state says
// changed. UI thread only.
#include "ui/views/hub_chat_panel.h"

#include <cstring>
#include <string>

#include "ui/flows/rooms_api.h"
#include "chat/chat_reconnect.h"
#include "chat/chat_ws.h"
#include "platform/text.h"
#include "backend/local_files.h"
#include "ui/model/hub_chat_links.h"
#include "ui/model/hub_chat_placement.h"
#include "ui/model/hub_chat_resume.h"
#include "ui/model/hub_chat_state.h"
#include "ui/views/connection_banner.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_gtk.h"
#include "ui/shell/gui_shell.h"

namespace {

constexpr const char kChatPageName[] = "hub-room-chat";
// The narrowest a message text may be laid out, in characters.
constexpr int kTextMinimumChars = 8;
// The input shows this many lines before it scrolls.
constexpr int kInputLines = 5;
// The counter under the input shows from this share of the limit on.
constexpr double kCounterShare = 0.9;
// A notification shows the start of a long message.
constexpr long kNotificationChars = 200;

// Where the list's view stands (hub_chat_placement.h), and the idle that
// applies it once the rows are laid out: set within the layout, the value
// would be overridden by the rows' own allocation.
ChatPlacement s_placement;
guint s_place_source = 0;
bool s_setting_value = false;  // the panel moves the view itself
// Rows went in that the list has not laid out yet: until it has, the view's
// numbers are those of the rows before, and the top is not "reached".
bool s_rows_pending_layout = false;

GtkWidget* s_new_messages_btn = nullptr;
GtkWidget* s_input_placeholder = nullptr;
GtkWidget* s_input_limit_label = nullptr;
GtkWidget* s_input_scroller = nullptr;
int s_input_least_height = 0;  // for the window, from the page's layout rule
bool s_sending = false;  // a message is on its way: Send waits for it

/* --- Rows --- */

GtkWidget* new_row_label(const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, css_class);
    return label;
}

gboolean on_chat_text_activate_link(GtkLabel*, const char* uri, gpointer) {
    // Only web addresses leave the app; the label never opens anything itself.
    if (!hub_chat_link_is_openable(uri)) return TRUE;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        GUI_ShowMessage(tr("msg_title_room"), tr("hub_chat_open_link_failed"), 3);
        g_clear_error(&error);
    }
    return TRUE;
}

// Name and time over the first message of a block; the full time as the
// time's tooltip.
GtkWidget* build_row_header(const HubChatRow& row) {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* name = new_row_label(row.sender[0] ? row.sender : "-", "settings-option-title");
    gtk_widget_set_name(name, "chat-sender");
    // A long name must not widen the chat pane.
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(header), name);
    char shown[48], full[64];
    format_chat_time_short(row.time, chat_time_now(), shown, sizeof(shown));
    format_chat_time_full(row.time, full, sizeof(full));
    GtkWidget* time = new_row_label(shown, "chat-row-time");
    gtk_widget_set_name(time, "chat-time");
    gtk_widget_set_tooltip_text(time, full);
    gtk_box_append(GTK_BOX(header), time);
    // An own message not known as delivered: "sending…", "not sent", ...
    if (const char* note = hub_chat_delivery_note_key(row.delivery)) {
        GtkWidget* delivery = new_row_label(tr(note), "chat-row-time");
        gtk_widget_set_name(delivery, "chat-delivery");
        gtk_box_append(GTK_BOX(header), delivery);
    }
    return header;
}

// One look for every message, live or from a page; a notice is its text alone.
void render_change(const HubChatRowsChange& change);

// A refused own message goes again when the user asks.
void on_chat_retry_clicked(GtkButton* button, gpointer) {
    HubChatRowsChange change{};
    auto local_id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "local-id"));
    if (hub_chat_resume_retry(local_id, &change)) render_change(change);
}

GtkWidget* build_retry_button(unsigned local_id) {
    GtkWidget* button = gtk_button_new_with_label(tr("hub_chat_retry"));
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_add_css_class(button, "flat");
    g_object_set_data(G_OBJECT(button), "local-id", GUINT_TO_POINTER(local_id));
    g_signal_connect(button, "clicked", G_CALLBACK(on_chat_retry_clicked), nullptr);
    return button;
}

GtkWidget* build_row(int index) {
    const HubChatRow& row = *hub_chat_row(index);
    const bool continues = hub_chat_row_continues(index);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_add_css_class(box, "chat-row");
    ui_set_margins(box, 6, 6, continues ? 0 : 6, 2);
    if (row.is_notice()) gtk_widget_add_css_class(box, "chat-notice");
    // An own message not known as delivered says so in its header.
    else if (!continues || row.delivery != HUB_CHAT_DELIVERED) gtk_box_append(GTK_BOX(box), build_row_header(row));

    GtkWidget* text = new_row_label("", "settings-option-desc");
    gtk_widget_set_name(text, "chat-text");
    gtk_label_set_markup(GTK_LABEL(text), hub_chat_text_markup(row.text.c_str()).c_str());
    gtk_label_set_selectable(GTK_LABEL(text), !row.is_notice());
    g_signal_connect(text, "activate-link", G_CALLBACK(on_chat_text_activate_link), nullptr);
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
    if (row.delivery == HUB_CHAT_SEND_REFUSED && row.local_id) gtk_box_append(GTK_BOX(box), build_retry_button(row.local_id));

    GtkWidget* list_row = gtk_list_box_row_new();
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(list_row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(list_row), FALSE);
    gtk_widget_set_focusable(list_row, FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(list_row), box);
    return list_row;
}

GtkAdjustment* chat_adjustment() {
    return g_hub_chat_scroll ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll)) : nullptr;
}

ChatListGeometry list_geometry() {
    GtkAdjustment* adjustment = chat_adjustment();
    if (!adjustment) return ChatListGeometry{0, 0, 0};
    return ChatListGeometry{gtk_adjustment_get_value(adjustment), gtk_adjustment_get_page_size(adjustment),
                            gtk_adjustment_get_upper(adjustment)};
}

// Where the row at index stands in the list, from the list's top; 0 when unknown.
double row_top(int index) {
    GtkListBoxRow* row = index >= 0 ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(g_hub_chat_list), index) : nullptr;
    graphene_rect_t bounds;
    if (!row || !gtk_widget_compute_bounds(GTK_WIDGET(row), g_hub_chat_list, &bounds)) return 0;
    return bounds.origin.y;
}

// The first row whose bottom is below the view's top: the one being read.
int row_at_view_top(double value) {
    int index = 0;
    for (GtkWidget* row = g_hub_chat_list ? gtk_widget_get_first_child(g_hub_chat_list) : nullptr; row;
         row = gtk_widget_get_next_sibling(row), ++index) {
        graphene_rect_t bounds;
        if (gtk_widget_compute_bounds(row, g_hub_chat_list, &bounds) && bounds.origin.y + bounds.size.height > value)
            return index;
    }
    return 0;
}

void remove_all_rows() {
    while (GtkWidget* row = gtk_widget_get_first_child(g_hub_chat_list)) {
        gtk_list_box_remove(GTK_LIST_BOX(g_hub_chat_list), row);
    }
}

void replace_row(int index) {
    GtkListBoxRow* old = gtk_list_box_get_row_at_index(GTK_LIST_BOX(g_hub_chat_list), index);
    if (!old || !hub_chat_row(index)) return;
    gtk_list_box_remove(GTK_LIST_BOX(g_hub_chat_list), GTK_WIDGET(old));
    gtk_list_box_insert(GTK_LIST_BOX(g_hub_chat_list), build_row(index), index);
}

// Mirrors a change of the state's rows in the list.
void render_change(const HubChatRowsChange& change) {
    if (!g_hub_chat_list) return;
    if (change.cleared) remove_all_rows();
    if (change.cleared || change.count > 0) s_rows_pending_layout = true;
    for (int i = 0; i < change.count; ++i) {
        const int index = change.first + i;
        if (!hub_chat_row(index)) break;
        if (change.atTop) gtk_list_box_insert(GTK_LIST_BOX(g_hub_chat_list), build_row(index), index);
        else gtk_list_box_append(GTK_LIST_BOX(g_hub_chat_list), build_row(index));
    }
    // The row below a page put on top may now continue its last message.
    if (change.atTop && change.count > 0 && !change.cleared) replace_row(change.first + change.count);
}

void update_new_messages_marker() {
    if (!s_new_messages_btn) return;
    gtk_widget_set_visible(s_new_messages_btn, s_placement.unseen > 0);
    if (s_placement.unseen <= 0) return;
    char label[96];
    Text_Format(label, sizeof(label), "\u2193 %s (%d)", tr("hub_chat_new_messages"), s_placement.unseen);
    gtk_button_set_label(GTK_BUTTON(s_new_messages_btn), label);
}

// At the top with older messages to fetch: the older page is asked for.
void load_older_when_at_top() {
    ChatListGeometry geometry = list_geometry();
    if (!chat_list_at_top(geometry) || !hub_chat_wants_older_page(geometry.value)) return;
    set_hub_chat_loading_indicator(true);
    hub_chat_load_older_page_async([](bool) { set_hub_chat_loading_indicator(g_hub_chat_loading_history); });
}

gboolean place_list_idle(gpointer) {
    s_place_source = 0;
    GtkAdjustment* adjustment = chat_adjustment();
    if (!adjustment) return G_SOURCE_REMOVE;
    ChatListGeometry geometry = list_geometry();
    const double value = chat_placement_relayout(&s_placement, geometry, row_top(s_placement.anchor_row));
    if (value != geometry.value) {
        s_setting_value = true;
        gtk_adjustment_set_value(adjustment, value);
        s_setting_value = false;
    }
    update_new_messages_marker();
    // A list that does not fill the view (or a page that left the view at
    // the top) asks for the next older page at once.
    if (!s_rows_pending_layout) load_older_when_at_top();
    return G_SOURCE_REMOVE;
}

void schedule_placement() {
    if (!s_place_source) s_place_source = g_idle_add(place_list_idle, nullptr);
}

// The list or the view changed height: the view is placed again after the
// layout (an idle queued before the next frame would see the old heights).
void on_chat_list_upper_changed(GObject*, GParamSpec*, gpointer) {
    s_rows_pending_layout = false;
    schedule_placement();
}

void on_chat_view_page_changed(GObject*, GParamSpec*, gpointer) { schedule_placement(); }

void on_new_messages_clicked(GtkButton*, gpointer) {
    chat_placement_jump_to_end(&s_placement);
    update_new_messages_marker();
    schedule_placement();
}

void set_chat_title(const char* title) {
    if (g_hub_chat_title_label) gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), title);
}

// The panel without a loaded chat: title, and one notice as the only row.
void show_chat_notice(const char* title, const char* notice) {
    chat_placement_first_page(&s_placement);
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

/* --- Notifications --- */

bool s_open_space_action_added = false;

// "app.open-space" of a notification: the space's row is selected as a click would.
void on_open_space_action(GSimpleAction*, GVariant* parameter, gpointer) {
    const char* space_id = parameter ? g_variant_get_string(parameter, nullptr) : "";
    if (g_window) gtk_window_present(GTK_WINDOW(g_window));
    if (g_hub_notebook && g_hub_servers_tab) {
        int page = gtk_notebook_page_num(GTK_NOTEBOOK(g_hub_notebook), g_hub_servers_tab);
        if (page >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), page);
    }
    const int index = find_hub_space_index_by_id(space_id);
    if (index < 0 || !g_servers_list) return;
    for (GtkWidget* row = gtk_widget_get_first_child(g_servers_list); row; row = gtk_widget_get_next_sibling(row)) {
        if (hub_row_space_index(row) == index + 1 && hub_row_room_index(row) == 0) {
            gtk_list_box_select_row(GTK_LIST_BOX(g_servers_list), GTK_LIST_BOX_ROW(row));
            return;
        }
    }
}

void add_open_space_action() {
    GApplication* app = g_application_get_default();
    if (!app || s_open_space_action_added) return;
    GSimpleAction* action = g_simple_action_new("open-space", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(on_open_space_action), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
    s_open_space_action_added = true;
}

// Someone else's message in a space not on screen, or while the window is
// in the background: a notification naming the space and the sender, one
// per space (the next replaces it), that opens the space when clicked.
void notify_message(const ChatWsMessageEvent* event, HubChatMessageKind kind) {
    if (kind == HUB_CHAT_MESSAGE_OWN || !g_chat_notifications_enabled) return;
    const bool window_active = g_window && gtk_window_is_active(GTK_WINDOW(g_window));
    if (kind == HUB_CHAT_MESSAGE_SHOWN && window_active) return;
    GApplication* app = g_application_get_default();
    const int index = find_hub_space_index_by_id(event->spaceId);
    if (!app || index < 0) return;
    const char* sender = event->senderDisplayName[0] ? event->senderDisplayName : "-";
    char title[256];
    Text_Format(title, sizeof(title), "%s · %s", sender, g_hub_servers[index].name);
    gchar* body = g_utf8_substring(event->text, 0, kNotificationChars);
    GNotification* notification = g_notification_new(title);
    g_notification_set_body(notification, body);
    g_notification_set_default_action_and_target(notification, "app.open-space", "s", event->spaceId);
    std::string id = std::string("chat-") + event->spaceId;
    g_application_send_notification(app, id.c_str(), notification);
    g_object_unref(notification);
    g_free(body);
}

void on_chat_ws_message_event_idle(const ChatWsMessageEvent* event) {
    const HubChatMessageKind kind = hub_chat_message_kind(event);
    const int unread_before = hub_chat_unread_count(event ? event->spaceId : nullptr);
    const ChatListGeometry before = list_geometry();
    HubChatRowsChange change{};
    if (hub_chat_apply_message_event(event, &change)) {
        if (change.cleared) chat_placement_first_page(&s_placement);
        else chat_placement_new_rows(&s_placement, before, change.count, false);
        render_change(change);
        update_new_messages_marker();
    }
    // The badge of the space it came to.
    if (hub_chat_unread_count(event ? event->spaceId : nullptr) != unread_before) refresh_hub_server_list();
    notify_message(event, kind);
}

void on_chat_ws_history_event_idle(const ChatWsHistoryEvent* event) {
    const bool prepend = g_hub_chat_pending_history_prepend;
    const ChatListGeometry before = list_geometry();
    HubChatRowsChange change{};
    if (hub_chat_apply_history_event(event, &change)) {
        if (prepend) {
            const int read = row_at_view_top(before.value);
            chat_placement_older_page(&s_placement, before, read + (change.atTop ? change.count : 0), row_top(read));
        }
        else chat_placement_first_page(&s_placement);
        render_change(change);
        update_new_messages_marker();
    }
    set_hub_chat_loading_indicator(false);
}

void on_chat_ws_stream_status_event_idle(const ChatWsStreamStatusEvent* event) {
    if (hub_chat_apply_stream_status_event(event, g_selected_space_id)) refresh_hub_space_users_list();
}

void on_chat_ws_send_refused_idle(const ChatWsSendRefusedEvent* event) {
    HubChatRowsChange change{};
    hub_chat_resume_note_refused(event, &change);
    render_change(change);
}

// The banner first: the rejoin below waits for the service's answers.
void on_chat_reconnect_changed(bool connected) {
    connection_banner_link_changed(CONNECTION_LINK_CHAT, connected);
    HubChatRowsChange change{};
    hub_chat_resume_connection_changed(connected, &change);
    render_change(change);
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
    chat_ws_set_send_refused_callback(on_chat_ws_send_refused_idle);
    chat_reconnect_enable(on_chat_reconnect_changed);
    if (GtkAdjustment* adjustment = chat_adjustment()) {
        g_signal_connect(adjustment, "notify::upper", G_CALLBACK(on_chat_list_upper_changed), nullptr);
        g_signal_connect(adjustment, "notify::page-size", G_CALLBACK(on_chat_view_page_changed), nullptr);
    }
    add_open_space_action();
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

namespace {

std::string input_text() {
    if (!g_hub_chat_input_view) return "";
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// The placeholder while the input is empty, the counter near the service's
// limit, and Send off over it or while a message is on its way.
void update_input_state() {
    const std::string text = input_text();
    if (s_input_placeholder) gtk_widget_set_visible(s_input_placeholder, text.empty());
    const HubChatInputCheck check = hub_chat_check_input(text.c_str());
    if (s_input_limit_label) {
        const bool near = static_cast<double>(check.chars) >= kCounterShare * static_cast<double>(check.limit);
        gtk_widget_set_visible(s_input_limit_label, near && check.chars > 0);
        char note[128];
        if (check.over()) Text_Format(note, sizeof(note), "%s: %zu / %zu", tr("hub_chat_too_long"), check.chars, check.limit);
        else Text_Format(note, sizeof(note), "%zu / %zu", check.chars, check.limit);
        gtk_label_set_text(GTK_LABEL(s_input_limit_label), note);
        if (check.over()) gtk_widget_add_css_class(s_input_limit_label, "error");
        else gtk_widget_remove_css_class(s_input_limit_label, "error");
    }
    if (g_hub_chat_send_btn) gtk_widget_set_sensitive(g_hub_chat_send_btn, !check.over() && !s_sending);
}

void on_input_changed(GtkTextBuffer*, gpointer) { update_input_state(); }

// About five lines of the input's font, and its margins.
int input_height_for_lines(GtkWidget* view, int lines) {
    PangoFontMetrics* metrics = pango_context_get_metrics(gtk_widget_get_pango_context(view), nullptr, nullptr);
    const int line = PANGO_PIXELS(pango_font_metrics_get_height(metrics));
    pango_font_metrics_unref(metrics);
    return lines * (line > 0 ? line : 18) + gtk_text_view_get_top_margin(GTK_TEXT_VIEW(view)) +
           gtk_text_view_get_bottom_margin(GTK_TEXT_VIEW(view));
}

}  // namespace

GtkWidget* build_hub_chat_new_messages_marker() {
    ui_keep_widget(&s_new_messages_btn, gtk_button_new_with_label(tr("hub_chat_new_messages")));
    gtk_widget_add_css_class(s_new_messages_btn, "chat-new-messages");
    gtk_widget_set_halign(s_new_messages_btn, GTK_ALIGN_CENTER);
    gtk_widget_set_visible(s_new_messages_btn, FALSE);
    g_signal_connect(s_new_messages_btn, "clicked", G_CALLBACK(on_new_messages_clicked), nullptr);
    return s_new_messages_btn;
}

GtkWidget* build_hub_chat_input() {
    ui_keep_widget(&g_hub_chat_input_box, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8));
    gtk_widget_add_css_class(g_hub_chat_input_box, "settings-section");
    gtk_widget_set_hexpand(g_hub_chat_input_box, TRUE);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_hexpand(column, TRUE);

    ui_keep_widget(&g_hub_chat_input_view, gtk_text_view_new());
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(g_hub_chat_input_view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(g_hub_chat_input_view), 6);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(g_hub_chat_input_view), 6);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(g_hub_chat_input_view), 6);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(g_hub_chat_input_view), 6);
    ui_set_tooltip_name(g_hub_chat_input_view, tr("hub_chat_input_placeholder"));
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_hub_chat_key_pressed), nullptr);
    gtk_widget_add_controller(g_hub_chat_input_view, keys);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view)), "changed",
                     G_CALLBACK(on_input_changed), nullptr);

    // The input grows with its text up to about five lines, then scrolls:
    // Send and the list keep their place however long the message.
    GtkWidget* scroller = ui_keep_widget(&s_input_scroller, gtk_scrolled_window_new());
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                               input_height_for_lines(g_hub_chat_input_view, kInputLines));
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), g_hub_chat_input_view);
    set_hub_chat_input_height(s_input_least_height);
    gtk_widget_add_css_class(scroller, "chat-input");

    // GTK 4.8's text view has no placeholder of its own: a label over it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), scroller);
    ui_keep_widget(&s_input_placeholder, new_row_label(tr("hub_chat_input_placeholder"), "chat-input-placeholder"));
    gtk_widget_set_valign(s_input_placeholder, GTK_ALIGN_START);
    ui_set_margins(s_input_placeholder, 8, 8, 6, 6);
    gtk_widget_set_can_target(s_input_placeholder, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), s_input_placeholder);
    gtk_box_append(GTK_BOX(column), overlay);

    ui_keep_widget(&s_input_limit_label, new_row_label("", "settings-option-desc"));
    gtk_widget_set_halign(s_input_limit_label, GTK_ALIGN_END);
    gtk_widget_set_visible(s_input_limit_label, FALSE);
    gtk_box_append(GTK_BOX(column), s_input_limit_label);
    gtk_box_append(GTK_BOX(g_hub_chat_input_box), column);

    ui_keep_widget(&g_hub_chat_send_btn, gtk_button_new_with_label(tr("hub_chat_send_btn")));
    gtk_widget_add_css_class(g_hub_chat_send_btn, "suggested-action");
    gtk_widget_set_valign(g_hub_chat_send_btn, GTK_ALIGN_END);
    g_signal_connect(g_hub_chat_send_btn, "clicked", G_CALLBACK(on_hub_chat_send_clicked), nullptr);
    gtk_box_append(GTK_BOX(g_hub_chat_input_box), g_hub_chat_send_btn);
    return g_hub_chat_input_box;
}

void set_hub_chat_input_height(int height) {
    s_input_least_height = height;
    if (!s_input_scroller || !g_hub_chat_input_view) return;
    // The box's own padding and the counter's line come on top of the text's.
    constexpr int kAroundText = 28;
    const int most = input_height_for_lines(g_hub_chat_input_view, kInputLines);
    int least = height - kAroundText;
    if (least > most) least = most;
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(s_input_scroller), least > 0 ? least : -1);
}

void get_hub_chat_input_text(char* out, size_t size) {
    if (!out || size == 0) return;
    Text_CopyUtf8(out, size, input_text().c_str());
}

void clear_hub_chat_input_text() {
    if (!g_hub_chat_input_view) return;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view)), "", 0);
}

void on_hub_chat_send_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (s_sending) return;  // one message at a time, in the order typed
    const std::string input = input_text();
    s_sending = true;
    update_input_state();
    hub_chat_send_input_text_async(input.c_str(), [input](HubChatSendResult result, const char* error,
                                                          const HubChatRowsChange& change) {
        s_sending = false;
        switch (result) {
            case HUB_CHAT_SEND_NO_SCOPE:
                GUI_ShowMessage(tr("msg_title_room"), tr("msg_chat_select_first"), 1);
                break;
            case HUB_CHAT_SEND_EMPTY:
                GUI_ShowMessage(tr("msg_title_room"), tr("msg_chat_text_required"), 1);
                break;
            case HUB_CHAT_SEND_TOO_LONG:
                GUI_ShowMessage(tr("msg_title_room"), tr("msg_chat_too_long"), 1);
                break;
            case HUB_CHAT_SEND_FAILED:
                GUI_ShowMessage(tr("msg_title_room"), error && error[0] ? error : tr("msg_chat_send_failed"), 3);
                break;
            case HUB_CHAT_SENT: {
                // The user's own message is always brought into view.
                chat_placement_new_rows(&s_placement, list_geometry(), change.count, true);
                render_change(change);
                update_new_messages_marker();
                // What was typed meanwhile stays.
                if (input_text() == input) clear_hub_chat_input_text();
                break;
            }
        }
        update_input_state();
    });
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
    // Opening the chat reads what it held.
    if (hub_chat_unread_count(id) > 0) {
        hub_chat_clear_unread(id);
        refresh_hub_server_list();
    }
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
    if (!adjustment || s_setting_value) return;
    // A layout moved the value: the placement idle decides where the view goes.
    if (!chat_placement_scrolled(&s_placement, list_geometry())) return;
    update_new_messages_marker();
    load_older_when_at_top();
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
    {&s_input_placeholder, "hub_chat_input_placeholder", UI_TEXT_LABEL},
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
        if (text && GTK_IS_LABEL(text)) gtk_label_set_text(GTK_LABEL(text), row->text.c_str());
    }
}

}  // namespace

const UiTextTable g_hub_chat_panel_texts = UI_TEXT_TABLE(kChatPanelTexts);

// An open chat keeps its space's name as the title.
void apply_hub_chat_panel_language() {
    ui_apply_text_table(g_hub_chat_panel_texts);
    if (!g_hub_chat_scope_id[0]) set_chat_title(tr("hub_chat_default_title"));
    relabel_notice_rows();
    update_new_messages_marker();
    update_input_state();
}
