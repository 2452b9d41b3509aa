// The screens' shared helpers in a real GTK context: references that clear
// themselves, margins, the resource lookup order, the UI-thread check and
// the text-table applier.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>

#include "gtk_test_support.h"
#include "temp_dir.h"
#include "ui/model/localization.h"
#include "ui/kit/ui_kit.h"

namespace {

// Each test builds real widgets, turns their floating references into owned ones with
// g_object_ref_sink, calls a helper and reads the outcome back through GTK's own getters. Because
// the test holds the reference, its g_object_unref decides when a widget ends. The folder lookup
// and the thread check also touch process-wide state, the working directory and GLib's log
// settings, so they use a guard or undo the change at their end.
class UiKitTest : public GtkTest {};

TEST_F(UiKitTest, KeptReferenceEmptiesWithItsWidgetAndMovesOnReassignment) {
    GtkWidget* slot = nullptr;
    GtkWidget* first = g_object_ref_sink(gtk_label_new("a"));
    GtkWidget* second = g_object_ref_sink(gtk_label_new("b"));
    EXPECT_EQ(ui_keep_widget(&slot, first), first);
    ui_keep_widget(&slot, second);
    g_object_unref(first);  // no longer watched: the slot keeps the second
    EXPECT_EQ(slot, second);
    // This drops the last reference, so the label is finalized here and the watch has to write
    // null into the slot.
    g_object_unref(second);
    EXPECT_EQ(slot, nullptr);

    // Forgetting stops the watch: the widget's end no longer writes the slot.
    GtkWidget* third = g_object_ref_sink(gtk_label_new("c"));
    ui_keep_widget(&slot, third);
    ui_keep_widget(&slot, nullptr);
    GtkWidget* unrelated = g_object_ref_sink(gtk_label_new("d"));
    // Written directly, without ui_keep_widget: a watch still left on the third label would
    // overwrite this value with null when that label ends.
    slot = unrelated;
    g_object_unref(third);
    EXPECT_EQ(slot, unrelated);
    g_object_unref(unrelated);
}

TEST_F(UiKitTest, MarginsGoOnTheFourSides) {
    GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // Four different values, so two swapped sides cannot pass; the argument order is start, end,
    // top, bottom.
    ui_set_margins(box, 1, 2, 3, 4);
    EXPECT_EQ(gtk_widget_get_margin_start(box), 1);
    EXPECT_EQ(gtk_widget_get_margin_end(box), 2);
    EXPECT_EQ(gtk_widget_get_margin_top(box), 3);
    EXPECT_EQ(gtk_widget_get_margin_bottom(box), 4);
    ui_set_margin_all(box, 7);
    // Four sides of 7 give 28; the margins set before would give 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(gtk_widget_get_margin_start(box) + gtk_widget_get_margin_end(box) + gtk_widget_get_margin_top(box) +
                  gtk_widget_get_margin_bottom(box),
              28);
    g_object_unref(box);
}

TEST_F(UiKitTest, ResourceIsTheFirstOfTheThreeFoldersThatHoldsIt) {
    struct Case {
        std::vector<std::string> files;  // below <root>; the program runs in <root>/build
        const char* found;
    };
    // Each case adds one file to the case before, so a changed answer shows precedence: resources/
    // under the working directory wins over ../resources/, which wins over the working directory
    // itself. An empty path means not found.
    const Case cases[] = {
        {{}, ""},
        {{"build/x.svg"}, "x.svg"},
        {{"build/x.svg", "resources/x.svg"}, "../resources/x.svg"},
        {{"build/x.svg", "resources/x.svg", "build/resources/x.svg"}, "resources/x.svg"},
    };
    for (const Case& c : cases) {
        TempDir root;
        // Made in every case, because g_file_set_contents does not create parent folders and build
        // must exist to be entered.
        g_mkdir_with_parents(root.File("build/resources").c_str(), 0700);
        g_mkdir_with_parents(root.File("resources").c_str(), 0700);
        for (const std::string& file : c.files) ASSERT_TRUE(g_file_set_contents(root.File(file).c_str(), "", 0, nullptr));
        WorkingDirectoryGuard cwd(root.File("build"));
        // Filled beforehand, so the first case proves that a failed lookup empties the buffer.
        char path[64] = "stale";
        EXPECT_EQ(ui_find_resource("x.svg", path, sizeof(path)), c.found[0] != '\0');
        EXPECT_STREQ(path, c.found);
    }
    // Eight bytes hold seven characters and the terminator, while the name alone has 20.
    char tiny[8] = "stale";
    EXPECT_FALSE(ui_find_resource("a-very-long-name.svg", tiny, sizeof(tiny))) << "a cut path is no path";
    EXPECT_STREQ(tiny, "");
}

// Criticals are fatal in the UI tests; this one is caught instead.
int g_criticals = 0;
void CountCritical(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++g_criticals; }

TEST_F(UiKitTest, CallOffTheUiThreadIsReportedAsACritical) {
    // The default fatal mask leaves criticals out, so the one provoked below does not abort the
    // run; the previous mask is kept for the end.
    const GLogLevelFlags fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
    const guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, CountCritical, nullptr);
    g_criticals = 0;
    UI_ASSERT_UI_THREAD();
    EXPECT_EQ(g_criticals, 0);
    bool onUiThread = true;
    std::thread worker([&] {
        onUiThread = ui_is_ui_thread();
        UI_ASSERT_UI_THREAD();
    });
    // Joining first makes it sound to read the plain bool and the plain counter that the worker
    // wrote.
    worker.join();
    EXPECT_FALSE(onUiThread);
    EXPECT_EQ(g_criticals, 1);
    g_log_remove_handler(nullptr, handler);
    g_log_set_always_fatal(fatal);
}

TEST_F(UiKitTest, TextTableSetsEachKindAndSkipsWidgetsNotBuilt) {
    g_language = 1;
    GtkWidget* label = g_object_ref_sink(gtk_label_new(""));
    GtkWidget* button = g_object_ref_sink(gtk_button_new());
    GtkWidget* entry = g_object_ref_sink(gtk_entry_new());
    GtkWidget* password = g_object_ref_sink(gtk_password_entry_new());
    // Not sunk like the others: GTK itself owns a toplevel window, and gtk_window_destroy releases
    // it.
    GtkWidget* window = gtk_window_new();
    GtkWidget* missing = nullptr;
    // Rows hold the address of each widget pointer, not the widget, so a slot may still be null
    // when the table is applied. The button has two rows because its label and tooltip are
    // separate kinds.
    const UiTextRow rows[] = {
        {&label, "hub_title", UI_TEXT_LABEL},
        {&button, "hub_chat_send_btn", UI_TEXT_BUTTON},
        {&button, "hub_create_or_join_btn", UI_TEXT_TOOLTIP},
        {&entry, "hub_invite_code_placeholder", UI_TEXT_PLACEHOLDER},
        {&password, "login_pass_placeholder", UI_TEXT_PLACEHOLDER},
        {&window, "app_window_title", UI_TEXT_WINDOW_TITLE},
        {&missing, "hub_title", UI_TEXT_LABEL},
    };
    ui_apply_text_table(UI_TEXT_TABLE(rows));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Spaces");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Send");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(button), "Add / Join space");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "Invitation code");
    // The password entry offers its placeholder only as a property; g_object_get hands back a copy
    // that the caller frees.
    gchar* placeholder = nullptr;
    g_object_get(password, "placeholder-text", &placeholder, nullptr);
    EXPECT_STREQ(placeholder, "Password...");
    g_free(placeholder);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Velto Voice Chat");

    // Applying the same rows again after a language change must replace the texts already set: 1
    // gave English, 0 gives Spanish.
    g_language = 0;
    ui_apply_text_table(UI_TEXT_TABLE(rows));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Espacios");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Enviar");
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(label);
    g_object_unref(button);
    g_object_unref(entry);
    g_object_unref(password);
}

}  // namespace
