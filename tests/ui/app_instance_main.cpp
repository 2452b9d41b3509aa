// One whole app instance for the tests that need two of them: the real
// window (start-up, stored session restored from $APPDATA, hub page, chat
// panel, chat connection), driven as a person would through commands on
// standard input. Run it under the display wrapper, so each instance has its
// own display and session bus. One line each, fields separated by tabs;
// every reply is one flushed line (the hub log's echo is mixed in). A line
// break inside a text travels as U+2424 (the symbol for newline), both ways.
//
//   in:  open <space name>   clicks the space; answers once its page is drawn
//        send <text>         types into the chat input and presses Enter
//        rows                what the chat list shows
//        scroll              where the chat list is scrolled to
//        banner              what the connection banner says
//        shot <png path>     the window as drawn, for people to look at
//        quit
//   out: ready <visible page> | open <chat title> <rows> | send <text left in the input>
//        rows <header>|<text> ...                           one field per row, top to bottom
//        scroll <value> <end>                                 in pixels; end = upper - page size
//        banner <text>                                        empty when hidden
//        shot 1|0
//        row <monotonic us> <header> <text>                  each row as it enters the list
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chat_peer.h"
#include "gtk_test_support.h"
#include "hub_test_support.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/views/connection_banner.h"
#include "ui/shell/gui_shell.h"

namespace {

GListModel* g_rows_model = nullptr;

constexpr const char kLineBreakSymbol[] = "\u2424";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void reply(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + replace_all(field, "\n", kLineBreakSymbol);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Header and text of a row of the chat list.
std::vector<std::string> row_texts(GtkWidget* row) {
    ShownChatRow shown = ReadChatRow(row);
    return {shown.header, shown.text};
}

void on_rows_changed(GListModel* model, guint position, guint, guint added, gpointer) {
    const std::string now = std::to_string(g_get_monotonic_time());
    for (guint i = position; i < position + added; ++i) {
        GtkWidget* row = GTK_WIDGET(g_list_model_get_item(model, i));
        std::vector<std::string> texts = row_texts(row);
        reply({"row", now, texts[0], texts[1]});
        g_object_unref(row);
    }
}

// Renders the window with its own renderer into a PNG file.
bool save_window_png(const std::string& path) {
    PumpFor(300);  // the last changes drawn
    GdkPaintable* paintable = gtk_widget_paintable_new(g_window);
    const int width = gtk_widget_get_width(g_window), height = gtk_widget_get_height(g_window);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(g_window));
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = gdk_texture_save_to_png(texture, path.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
}

void count_paint(GdkFrameClock*, gpointer counter) { ++*static_cast<int*>(counter); }

// Waits for the window's next frame to be painted (what changed is then laid out and drawn).
void wait_for_painted_frame() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(g_window);
    if (!clock) return;
    int painted = 0;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(count_paint), &painted);
    gtk_widget_queue_draw(g_window);
    PumpUntil([&] { return painted > 0; }, 5000);
    g_signal_handler_disconnect(clock, handler);
}

int space_index_named(const std::string& name) {
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (name == g_hub_servers[i].name) return i;
    }
    return -1;
}

void run_command(const std::vector<std::string>& fields) {
    const std::string& command = fields[0];
    if (command == "open" && fields.size() == 2) {
        OpenSpaceAsClicked(space_index_named(fields[1]));
        wait_for_painted_frame();
        reply({"open", gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)),
               std::to_string(ListRows(g_hub_chat_list).size())});
    } else if (command == "send" && fields.size() == 2) {
        TypeIntoTextView(g_hub_chat_input_view, replace_all(fields[1], kLineBreakSymbol, "\n").c_str());
        PressKey(g_hub_chat_input_view, GDK_KEY_Return);
        WaitForAnswers();  // the message goes out without blocking
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_hub_chat_input_view));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        char* left = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        reply({"send", left});
        g_free(left);
    } else if (command == "rows") {
        std::vector<std::string> line = {"rows"};
        for (GtkWidget* row : ListRows(g_hub_chat_list)) {
            std::vector<std::string> texts = row_texts(row);
            line.push_back(texts[0] + "|" + texts[1]);
        }
        reply(line);
    } else if (command == "scroll") {
        GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll));
        reply({"scroll", std::to_string(gtk_adjustment_get_value(scroll)),
               std::to_string(gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll))});
    } else if (command == "banner") {
        reply({"banner", connection_banner_text_for_test()});
    } else if (command == "shot" && fields.size() == 2) {
        reply({"shot", save_window_png(fields[1]) ? "1" : "0"});
    } else if (command == "quit") {
        g_application_quit(G_APPLICATION(g_app));
    } else {
        reply({"unknown", command});
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_application_quit(G_APPLICATION(g_app));
        return G_SOURCE_REMOVE;
    }
    std::string text(line ? line : "", length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) run_command(SplitTabs(text));
    return G_SOURCE_CONTINUE;
}

gboolean start_driving(gpointer) {
    PumpUntil([] { return g_window && gtk_widget_get_mapped(g_window); }, 10000);
    WaitForAnswers();  // the stored session's restore
    g_rows_model = gtk_widget_observe_children(g_hub_chat_list);
    g_signal_connect(g_rows_model, "items-changed", G_CALLBACK(on_rows_changed), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    g_io_channel_unref(input);
    reply({"ready", gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack))});
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // The instance's session bus has no notification server: GIO would warn at every message.
    g_chat_notifications_enabled = false;
    g_idle_add(start_driving, nullptr);
    const int status = GUI_Init(argc, argv);
    if (g_rows_model) g_object_unref(g_rows_model);
    GUI_Cleanup();
    return status;
}
