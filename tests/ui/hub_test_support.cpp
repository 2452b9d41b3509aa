// Filling the hub's model in UI tests (see hub_test_support.h).
#include "hub_test_support.h"

#include <cstring>

#include "gtk_test_support.h"
#include "platform/text.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_users_state.h"

// Each call replaces the whole presence list, since the count restarts at zero and the entries are
// written from the front again.
void SetPresence(const char* room_id, std::initializer_list<const char*> people) {
    Text_Copy(g_hub_presence_room_id, sizeof(g_hub_presence_room_id), room_id);
    g_hub_room_presence_count = 0;
    for (const char* person : people) {
        HubRoomPresence& entry = g_hub_room_presence[g_hub_room_presence_count++];
        // A leading star is the speaking mark and not part of the name: "*Ana" is stored as "Ana"
        // with speaking true, "Ana" as it stands with speaking false.
        entry.speaking = person[0] == '*';
        Text_Copy(entry.name, sizeof(entry.name), entry.speaking ? person + 1 : person);
    }
}

void ClearHubModel() {
    reset_hub_space_list();
    SetPresence("", {});
}

GtkWidget* HubListRow(int index, int room_index) {
    for (GtkWidget* row : ListRows(g_servers_list)) {
        // The rows carry one-based numbers. Index 0 with room_index 2 looks for 1 and 3, while the
        // default room_index of -1 becomes 0, which no room row carries, so the space's own row
        // matches.
        if (hub_row_space_index(row) == index + 1 && hub_row_room_index(row) == room_index + 1) return row;
    }
    return nullptr;
}

bool OpenSpaceAsClicked(int index) {
    GtkWidget* row = HubListRow(index);
    if (!row || !SelectRow(row)) return false;
    return PumpUntil([] { return !g_hub_chat_loading_history; }, 5000);
}

GtkWidget* ChatRowPart(GtkWidget* row, const char* name) {
    // GTK returns the type's name for a widget that was given none, so strcmp never gets a null
    // here.
    return FindWidget(row, [name](GtkWidget* widget) { return strcmp(gtk_widget_get_name(widget), name) == 0; });
}

ShownChatRow ReadChatRow(GtkWidget* row) {
    auto text_of = [](GtkWidget* label) { return std::string(label ? gtk_label_get_text(GTK_LABEL(label)) : ""); };
    GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row));
    std::string header;
    // A notice is settled first, so its header starts with "-" whatever else the row holds. A row
    // with neither notice nor sender keeps an empty header, to which a delivery mark is still
    // added.
    if (box && gtk_widget_has_css_class(box, "chat-notice")) header = "-";
    else if (GtkWidget* sender = ChatRowPart(row, "chat-sender"))
        header = text_of(sender) + " [" + text_of(ChatRowPart(row, "chat-time")) + "]";
    if (GtkWidget* delivery = ChatRowPart(row, "chat-delivery")) header += " · " + text_of(delivery);
    return {header, text_of(ChatRowPart(row, "chat-text"))};
}

std::string ImageBytes(int width, int height, guint32 rgba, const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
    // Built with the explicit size, because image data holds zero bytes that would end a plain C
    // string early.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}
