// The progress popups over the real window: their form, one at a time, the
// text, and nothing without a main window.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_test_support.h"
#include "gtk_test_support.h"
#include "ui/views/google_sign_in.h"
#include "ui/kit/loading_popup.h"
#include "ui/shell/gui_shell.h"

namespace {

// Counts the visible toplevels other than the main window. The model belongs to GTK and is not
// released here, but g_list_model_get_item hands out a reference for each window, which the loop
// drops again.
int OpenPopups() {
    int count = 0;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        if (window != g_window && gtk_widget_get_visible(window)) ++count;
        g_object_unref(window);
    }
    return count;
}

using ProgressPopupTest = AccountWindowTest;

// Takes the popup through show, show again, hide and hide again, then puts the Google popup beside
// it. An empty text and a null one both end as "Cargando canal...".
TEST_F(ProgressPopupTest, OnePopupAtATimeWithItsText) {
    RunInsideApplication([] {
        show_loading_popup("");
        // A failed assertion returns from the lambda here, because the lines below read the popup
        // through this pointer.
        ASSERT_NE(g_loading_popup, nullptr);
        GtkWindow* popup = GTK_WINDOW(g_loading_popup);
        EXPECT_TRUE(gtk_widget_get_mapped(g_loading_popup));  // drawn before the caller goes on
        EXPECT_EQ(gtk_window_get_transient_for(popup), GTK_WINDOW(g_window));
        EXPECT_TRUE(gtk_window_get_modal(popup));
        EXPECT_FALSE(gtk_window_get_decorated(popup));
        EXPECT_FALSE(gtk_window_get_resizable(popup));
        int width = 0, height = 0;
        gtk_window_get_default_size(popup, &width, &height);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 120);
        GtkWidget* box = gtk_window_get_child(popup);
        EXPECT_TRUE(gtk_widget_has_css_class(box, "login-container"));
        EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 10);
        EXPECT_EQ(gtk_widget_get_margin_top(box), 20);
        GtkWidget* spinner = gtk_widget_get_first_child(box);
        ASSERT_TRUE(GTK_IS_SPINNER(spinner));
        EXPECT_TRUE(gtk_spinner_get_spinning(GTK_SPINNER(spinner)));
        EXPECT_EQ(LabelTexts(box), std::vector<std::string>{"Cargando canal..."});

        show_loading_popup("Entrando en la sala...");  // the first popup and its text stay
        EXPECT_EQ(GTK_WINDOW(g_loading_popup), popup);
        EXPECT_EQ(LabelTexts(box), std::vector<std::string>{"Cargando canal..."});
        EXPECT_EQ(OpenPopups(), 1);

        // One hide closes what two shows asked for: the calls are not counted in pairs.
        hide_loading_popup();
        EXPECT_EQ(g_loading_popup, nullptr);
        EXPECT_EQ(OpenPopups(), 0);
        hide_loading_popup();  // nothing shown: nothing happens

        show_loading_popup(nullptr);
        EXPECT_EQ(LabelTexts(gtk_window_get_child(GTK_WINDOW(g_loading_popup))),
                  std::vector<std::string>{"Cargando canal..."});
        // The Google popup is a second one of the same form, with its own text.
        show_google_connecting_popup();
        show_google_connecting_popup();
        ASSERT_NE(g_google_connecting_popup, nullptr);
        EXPECT_EQ(LabelTexts(gtk_window_get_child(GTK_WINDOW(g_google_connecting_popup))),
                  std::vector<std::string>{"Conectando con Google..."});
        // One loading popup and one Google popup: the repeated Google call adds no third window.
        EXPECT_EQ(OpenPopups(), 2);
        hide_google_connecting_popup();
        hide_loading_popup();
        EXPECT_EQ(OpenPopups(), 0);
    });
}

// Runs outside RunInsideApplication, so there is no window for a popup to belong to. Both shows
// must leave their pointers null, and the hide must cope with a popup that was not made.
TEST_F(ProgressPopupTest, NothingWithoutAMainWindow) {
    ASSERT_EQ(g_window, nullptr);
    show_loading_popup("Cargando...");
    show_google_connecting_popup();
    EXPECT_EQ(g_loading_popup, nullptr);
    EXPECT_EQ(g_google_connecting_popup, nullptr);
    hide_loading_popup();
}

// The main window is destroyed without a hide first. g_loading_popup has to be null afterwards, or
// it would be left pointing at a window that is gone.
TEST_F(ProgressPopupTest, APopupStillUpGoesWithTheMainWindow) {
    RunInsideApplication([] {
        show_loading_popup("Cargando...");
        gtk_window_destroy(GTK_WINDOW(g_window));
        EXPECT_EQ(g_loading_popup, nullptr);
        EXPECT_EQ(OpenPopups(), 0);
    });
}

}  // namespace
