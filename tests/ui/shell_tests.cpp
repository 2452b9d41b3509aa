// The application shell in a real window: the window and its pages, the
// style sheet and icon lookup, message dialogs and the focus coming back,
// the join popup rule of the connection state, and the language choice.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "dialog_recorder.h"
#include "gtk_test_support.h"
#include "file_checks.h"
#include "temp_dir.h"
#include "ui/kit/loading_popup.h"
#include "ui/shell/hub_page.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "ui/kit/alert_dialog.h"
#include "ui/shell/gui_shell.h"

namespace {

// Receives everything g_print writes while CapturePrint is installed. The text is only appended,
// so a capture starts with clear(); otherwise an exact comparison would also see the line of an
// earlier load.
std::string g_printed;

void CapturePrint(const gchar* text) { g_printed += text; }

// Lists the toplevel windows apart from g_window; while g_window is null, that means all of them.
// The pointers are borrowed, so a caller asks again after running the main loop instead of keeping
// an old list.
std::vector<GtkWindow*> OtherToplevels() {
    std::vector<GtkWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        if (GTK_WIDGET(window) != g_window) windows.push_back(window);
        // g_list_model_get_item hands over a new reference, which is dropped here; GTK's own
        // reference keeps an open window alive.
        g_object_unref(window);
    }
    return windows;
}

class ShellTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Set after the base SetUp so that this value is the one the test starts with. 0 is
        // Spanish and 1 is English.
        g_language = 0;  // in Spanish
    }
};

TEST_F(ShellTest, WindowStartsSignedOutOnTheLoginPage) {
    // An ASSERT inside the lambda returns from the lambda alone, so the checks after the
    // application has quit still run.
    const int status = RunInsideApplication([] {
        ASSERT_NE(g_window, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(g_window)), "Velto Voice Chat");
        int width = 0, height = 0;
        gtk_window_get_default_size(GTK_WINDOW(g_window), &width, &height);
        // 900 × 650 is asked for; GTK widens it to the hub's three panes
        // when no window manager maximizes it.
        EXPECT_GE(width, 900);
        // Room for a small widening: 999 passes, while pages that need 1000 pixels or more fail
        // here.
        EXPECT_LT(width, 1000);
        EXPECT_EQ(height, 650);
        GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(g_window));
        ASSERT_TRUE(GTK_IS_HEADER_BAR(titlebar));
        EXPECT_TRUE(gtk_widget_has_css_class(titlebar, "app-titlebar"));

        // Fatal on a mismatch, because the page checks below all go through g_main_stack.
        ASSERT_EQ(gtk_window_get_child(GTK_WINDOW(g_window)), g_main_stack);
        GtkStack* stack = GTK_STACK(g_main_stack);
        EXPECT_EQ(gtk_stack_get_transition_type(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
        EXPECT_EQ(gtk_stack_get_transition_duration(stack), 200u);
        EXPECT_EQ(gtk_stack_get_child_by_name(stack, "login"), g_login_page);
        EXPECT_EQ(gtk_stack_get_child_by_name(stack, "register"), g_register_page);
        EXPECT_EQ(gtk_stack_get_child_by_name(stack, "hub"), g_hub_page);
        EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "login");

        GtkSettings* settings = gtk_settings_get_default();
        gboolean dark = FALSE;
        // The property is written as a gboolean, which is int-sized, so the variable must not be a
        // C++ bool.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        EXPECT_TRUE(dark);

        // The hub always opens on its spaces tab.
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
        // Tab 1 was made current just before, so finding tab 0 afterwards shows that the switch
        // itself resets the notebook.
        switch_to_hub_page();
        EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "hub");
        EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(g_hub_notebook)), 0);
        switch_to_register_page();
        EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "register");
        switch_to_login_page();
        EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "login");
    });
    EXPECT_EQ(status, 0);
    // The window is gone with the application; the facade must not reach for it.
    EXPECT_EQ(g_window, nullptr);
    // There is no result to compare: the check is that the call returns while g_window is null.
    GUI_ShowMessage("after", "quit", 0);
}

TEST_F(ShellTest, StyleSheetIsTheFirstCandidateFoundOrTheBuiltInOne) {
    struct Case {
        std::vector<std::string> files;  // created under the working directory
        const char* printed;
    };
    // The last two rows fix the order of the search: style.css is taken when it stands alone, but
    // resources/style.css wins when both exist.
    const Case cases[] = {
        {{}, "Using fallback CSS\n"},
        {{"style.css"}, "CSS loaded from: style.css\n"},
        {{"style.css", "resources/style.css"}, "CSS loaded from: resources/style.css\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that the files of one case cannot be candidates in the
        // next.
        TempDir dir;
        for (const std::string& file : c.files) {
            g_mkdir_with_parents(g_path_get_dirname(dir.File(file).c_str()), 0700);
            ASSERT_TRUE(g_file_set_contents(dir.File(file).c_str(), "window { color: white; }", -1, nullptr));
        }
        // Declared after dir and therefore destroyed before it, while the folder still exists.
        WorkingDirectoryGuard cwd(dir.Path());
        g_printed.clear();
        // The handler is swapped for the load alone and put back before the expectation, so other
        // output goes where it went before.
        GPrintFunc previous = g_set_print_handler(CapturePrint);
        load_css();
        g_set_print_handler(previous);
        EXPECT_EQ(g_printed, c.printed);
    }
    // The parent folder's resources count too (the program run from build/).
    TempDir parent;
    g_mkdir_with_parents(parent.File("resources").c_str(), 0700);
    // The content does not matter for the search: an empty sheet still counts as found.
    ASSERT_TRUE(g_file_set_contents(parent.File("resources/style.css").c_str(), "", -1, nullptr));
    g_mkdir_with_parents(parent.File("build").c_str(), 0700);
    // build/ holds no sheet of its own, so the search has to go on to ../resources/style.css.
    WorkingDirectoryGuard cwd(parent.File("build"));
    g_printed.clear();
    GPrintFunc previous = g_set_print_handler(CapturePrint);
    load_css();
    g_set_print_handler(previous);
    EXPECT_EQ(g_printed, "CSS loaded from: ../resources/style.css\n");
}

TEST_F(ShellTest, AppIconFallsBackToTheThemedHeadset) {
    // A new widget has a floating reference and no parent here. Sinking it makes the test its
    // owner, and the unref below then destroys it.
    GtkWidget* themed = g_object_ref_sink(create_app_icon_image(20));
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(themed)), GTK_IMAGE_ICON_NAME);
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(themed)), "audio-headset-symbolic");
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(themed)), 20);
    g_object_unref(themed);

    // The link is made only now, after the fallback was checked, and lets the second lookup find
    // the real resources.
    ASSERT_EQ(symlink(VELTO_RESOURCES_DIR, m_work.File("resources").c_str()), 0);
    GtkWidget* fromFile = g_object_ref_sink(create_app_icon_image(72));
    // How a loaded picture is stored is left open. It must be neither the themed name, which is
    // the fallback, nor empty, which would mean that nothing was loaded.
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(fromFile)), GTK_IMAGE_ICON_NAME);
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(fromFile)), GTK_IMAGE_EMPTY);
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(fromFile)), 72);
    g_object_unref(fromFile);
}

TEST_F(ShellTest, MessageBeforeTheWindowExistsShowsNothing) {
    ASSERT_EQ(g_window, nullptr);
    DialogRecorder dialogs;
    GUI_ShowMessage("Error", "No se pudo conectar", 3);
    // Gives a dialog that was merely postponed to the main loop the time to appear before the
    // counts are read.
    PumpFor(100);
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_TRUE(OtherToplevels().empty());
}

// -2 means that no choice has arrived yet; it differs from the button indices 0 and 1 used below.
int g_chosen = -2;
void RememberChoice(int button, gpointer) { g_chosen = button; }

TEST_F(ShellTest, RecordedDialogsKeepTitleTextKindAndTakeTheTestsAnswer) {
    RunInsideApplication([] {
        DialogRecorder dialogs;
        GUI_ShowMessage("Sala", "No se pudo crear la sala", 3);
        GUI_ShowMessage("Room", "Room created successfully.", 0);
        // Fatal, because the indexing below needs both entries.
        ASSERT_EQ(dialogs.Count(), 2u);
        EXPECT_EQ(dialogs.Dialogs()[0].title, "Sala");
        EXPECT_EQ(dialogs.Dialogs()[0].text, "No se pudo crear la sala");
        EXPECT_EQ(dialogs.Dialogs()[0].kind, 3);
        EXPECT_EQ(dialogs.Last().kind, 0);
        EXPECT_TRUE(OtherToplevels().empty()) << "no window opens while a recorder watches";

        // A question: dismissed without an answer, else the chosen button,
        // delivered from the main loop as a real dialog's choice is.
        const char* const buttons[] = {"No", "Yes", nullptr};
        g_chosen = -2;
        alert_dialog_show(GTK_WINDOW(g_window), 2, "Sign out", "Sure?", buttons, 0, 0, RememberChoice, nullptr);
        EXPECT_EQ(g_chosen, -2);
        EXPECT_TRUE(PumpUntil([] { return g_chosen != -2; }, 1000));
        // With no answer prepared, the callback gets 0, here the index of "No".
        EXPECT_EQ(g_chosen, 0);
        // From here on the recorder answers with index 1, "Yes". g_chosen goes back to -2 as well;
        // otherwise the wait would end at once on the earlier 0.
        dialogs.AnswerWith(1);
        g_chosen = -2;
        alert_dialog_show(GTK_WINDOW(g_window), 2, "Sign out", "Sure?", buttons, 0, 0, RememberChoice, nullptr);
        EXPECT_TRUE(PumpUntil([] { return g_chosen != -2; }, 1000));
        EXPECT_EQ(g_chosen, 1);
        EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"No", "Yes"}));
    });
}

TEST_F(ShellTest, ClosingAMessageBringsTheMainWindowBackWithTheSpaceListFocused) {
    RunInsideApplication([] {
        switch_to_hub_page();
        PumpFor(300);  // the crossfade
        // Starts without a focus widget, so that finding the list focused later is the work of the
        // closing message.
        gtk_window_set_focus(GTK_WINDOW(g_window), nullptr);

        // The title is text, never a format.
        GUI_ShowMessage("100% %s %n", "detail text", 0);
        std::vector<GtkWindow*> dialogs;
        // A window is listed as a toplevel before it is on screen, so the wait also asks for it to
        // be mapped. The list is fetched again on each try and the last one stays in dialogs.
        ASSERT_TRUE(PumpUntil(
            [&] {
                dialogs = OtherToplevels();
                return !dialogs.empty() && gtk_widget_get_mapped(GTK_WIDGET(dialogs[0]));
            },
            3000));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]), GTK_WINDOW(g_window));
        EXPECT_TRUE(gtk_window_get_modal(dialogs[0]));
        gchar* text = nullptr;
        g_object_get(dialogs[0], "text", &text, nullptr);
        // Used as a format, the title would lose its percent signs and ask for arguments that
        // nobody passed.
        EXPECT_STREQ(text, "100% %s %n");
        g_free(text);
        // The main window gets no focus widget while the message is still open.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(g_window)), nullptr);

        // Sends the response that the dialog's close button would send.
        gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CLOSE);
        EXPECT_TRUE(PumpUntil([] { return OtherToplevels().empty(); }, 2000));
        // Focus comes back at once and is held through the retries (~440 ms).
        EXPECT_TRUE(PumpUntil([] { return gtk_window_get_focus(GTK_WINDOW(g_window)) == g_servers_list; }, 1000));
        // Takes away the focus that has just come back, so that only a later retry can restore it.
        gtk_window_set_focus(GTK_WINDOW(g_window), nullptr);
        EXPECT_TRUE(PumpUntil([] { return gtk_window_get_focus(GTK_WINDOW(g_window)) == g_servers_list; }, 1000))
            << "the retries give the focus back again";
        EXPECT_TRUE(gtk_widget_get_visible(g_window));
    });
}

TEST_F(ShellTest, JoinPopupGoesOnceTheConnectionSettles) {
    RunInsideApplication([] {
        struct Case {
            bool joinPopupUp;
            int state;
            bool popupRemains;
        };
        // State 7 matches none of the named states and leaves the popup alone. The last row has a
        // popup that does not belong to a join, and it survives even a finished connection.
        const Case cases[] = {
            {true, STATE_DISCONNECTED, false}, {true, STATE_CONNECTING, true}, {true, STATE_CONNECTED, false},
            {true, STATE_IN_ROOM, false},      {true, 7, true},                {false, STATE_CONNECTED, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "state " << c.state << " join popup " << c.joinPopupUp);
            show_loading_popup(tr("msg_joining_room"));
            ASSERT_NE(g_loading_popup, nullptr);
            // The flag is what ties the popup to a join, so it is set separately from showing the
            // popup.
            g_room_join_loading_active = c.joinPopupUp;
            GUI_UpdateConnectionState(c.state);
            EXPECT_EQ(g_loading_popup != nullptr, c.popupRemains);
            // The flag falls together with the popup: connected during a join gives true && false,
            // so false. While connecting, both stay true.
            EXPECT_EQ(g_room_join_loading_active, c.joinPopupUp && c.popupRemains);
            // Resets both for the next case. Where the popup has already gone, this call runs
            // without one and must cope with that.
            hide_loading_popup();
            g_room_join_loading_active = false;
        }
    });
}

TEST_F(ShellTest, ChoosingTheLanguageRelabelsAndSavesOnlyOnAChange) {
    RunInsideApplication([this] {
        const char* const names[] = {"Español", "English", nullptr};
        GtkWidget* dropDown = g_object_ref_sink(gtk_drop_down_new_from_strings(names));
        g_signal_connect(dropDown, "notify::selected", G_CALLBACK(on_language_selected), nullptr);
        const std::string settings = m_data.File("TolvanePro/settings.txt");

        // A new drop-down has item 0 selected already, so this raises no notify::selected; the
        // handler is therefore called by hand.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(dropDown), 0);  // already Spanish
        on_language_selected(G_OBJECT(dropDown), nullptr, nullptr);
        EXPECT_FALSE(FileExists(settings)) << "the current language writes nothing";
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_tab_label)), "Espacios");

        // Here the selection really changes, so the signal runs the handler before the call
        // returns and the results can be checked without pumping.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(dropDown), 1);
        EXPECT_EQ(g_language, 1);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_tab_label)), "Spaces");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_settings_tab_label)), "Settings");
        EXPECT_NE(ReadWholeFile(settings).find("language=en\n"), std::string::npos);

        // Deletes the saved file, so that its presence afterwards could only come from a second
        // save.
        ASSERT_EQ(remove(settings.c_str()), 0);
        on_language_selected(G_OBJECT(dropDown), nullptr, nullptr);  // English again
        EXPECT_FALSE(FileExists(settings));

        // Going back to Spanish is a change again, so the deleted file is written anew.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(dropDown), 0);
        EXPECT_EQ(g_language, 0);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(g_hub_tab_label)), "Espacios");
        EXPECT_NE(ReadWholeFile(settings).find("language=es\n"), std::string::npos);
        g_object_unref(dropDown);
    });
}

}  // namespace
