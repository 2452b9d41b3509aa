// The hub's chat panel (see hub_chat_panel.h). UI thread only.
#include "ui/hub/hub_chat_panel.h"

#include <cstring>
#include <ctime>

#include "platform/text.h"
#include "ui/hub/hub_page.h"
#include "ui/i18n/localization.h"

/* --- Rows --- */

namespace {

GtkWidget* new_row_label(const char* text, const char* css_class, bool wrap) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, css_class);
    if (wrap) {
        // Starts at the start edge and wraps at the row's width, not at its own.
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    }
    return label;
}

}  // namespace

void clear_hub_chat_list() {
    UI_ASSERT_UI_THREAD();
    if (!g_hub_chat_list) return;
    while (GtkWidget* row = gtk_widget_get_first_child(g_hub_chat_list)) {
        gtk_list_box_remove(GTK_LIST_BOX(g_hub_chat_list), row);
    }
}

// History rows, time stamps from the server and sending come with the chat panel.
void append_hub_chat_message_row(const char* sender, const char* text) {
    UI_ASSERT_UI_THREAD();
    if (!g_hub_chat_list) return;
    const char* shown_sender = sender && sender[0] ? sender : "-";
    char header[196];
    if (strcmp(shown_sender, "-") == 0) {
        Text_Copy(header, sizeof(header), shown_sender);
    } else {
        char now[32] = "";
        const time_t seconds = time(nullptr);
        struct tm local {};
        localtime_r(&seconds, &local);
        strftime(now, sizeof(now), "%Y-%m-%d-%H:%M:%S", &local);
        Text_Format(header, sizeof(header), "%s [%s]", shown_sender, now);
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_add_css_class(box, "settings-section");
    ui_set_margins(box, 6, 6, 4, 4);
    gtk_box_append(GTK_BOX(box), new_row_label(header, "settings-option-title", false));
    gtk_box_append(GTK_BOX(box), new_row_label(text ? text : "", "settings-option-desc", true));
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    gtk_list_box_append(GTK_LIST_BOX(g_hub_chat_list), row);
}

/* --- Handlers --- */

// Sending with Enter, the send button and older pages come with the chat panel.
gboolean on_hub_chat_key_pressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer) { return FALSE; }
void on_hub_chat_send_clicked(GtkButton*, gpointer) {}
void show_hub_space_info_view_for_index(int) {}
void clear_hub_chat_pagination_state() {}
void on_hub_chat_scroll_changed(GtkAdjustment*, gpointer) {}

/* --- Screen share --- */

// The share state and its button come with the screen-share signalling.
void show_hub_room_chat_view() {}
void clear_hub_stream_state_for_space_change() {}
void on_hub_space_user_stream_action_clicked(GtkButton*, gpointer) {}

/* --- Texts --- */

namespace {

const UiTextRow kChatPanelTexts[] = {
    {&g_hub_chat_loading_label, "hub_chat_loading_history", UI_TEXT_LABEL},
    {&g_hub_chat_input_view, "hub_chat_input_placeholder", UI_TEXT_TOOLTIP},
    {&g_hub_chat_send_btn, "hub_chat_send_btn", UI_TEXT_BUTTON},
};

}  // namespace

const UiTextTable g_hub_chat_panel_texts = UI_TEXT_TABLE(kChatPanelTexts);

// The title keeps an open chat's name; until chats open here it is the default.
void apply_hub_chat_panel_language() {
    ui_apply_text_table(g_hub_chat_panel_texts);
    if (g_hub_chat_title_label) gtk_label_set_text(GTK_LABEL(g_hub_chat_title_label), tr("hub_chat_default_title"));
}
