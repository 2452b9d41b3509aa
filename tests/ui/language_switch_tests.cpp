// The language switched in the settings tab while signed in, a space open
// and a call's settings built: every screen of the window shows no word of
// the other language, device lists included, and a popup opened afterwards
// speaks the new language too.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/local_files.h"
#include "language_check.h"
#include "live_hub_support.h"
#include "ui/shell/hub_page.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"

namespace {

using LanguageSwitchTest = LiveHubTest;
using Words = std::vector<std::string>;

// The newest window other than the main one, or null.
GtkWidget* NewestPopup() {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWidget* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        if (window != g_window && gtk_widget_get_visible(window)) found = window;
        g_object_unref(window);
    }
    return found;
}

TEST_F(LanguageSwitchTest, EveryScreenFollowsTheSwitchAndKeepsThePickedDevice) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);  // the settings tab
        ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_language_combo); }, 2000));
        const guint device = gtk_drop_down_get_selected(GTK_DROP_DOWN(g_output_device_combo));
        for (int language : {0, 1}) {
            SCOPED_TRACE(language == 1 ? "English" : "Spanish");
            gtk_drop_down_set_selected(GTK_DROP_DOWN(g_language_combo), language);
            ASSERT_EQ(g_language, language);
            const Words shown = ShownTexts(g_window, g_hub_chat_list);
            EXPECT_EQ(WordsOfTheOtherLanguage(shown, language), Words{});
            // The walk sees the hub, the settings and the device lists.
            EXPECT_TRUE(HasWord(shown, language == 1 ? "Volume" : "Volumen"));
            EXPECT_TRUE(HasWord(shown, language == 1 ? "Send" : "Enviar"));
            EXPECT_TRUE(HasWord(shown, language == 1 ? "Default" : "Predeterminado"));
            EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(g_output_device_combo)), device);

            gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 0);
            ASSERT_TRUE(ClickButton(g_hub_add_space_action_btn));
            GtkWidget* popup = nullptr;
            ASSERT_TRUE(PumpUntil([&] { return (popup = NewestPopup()) != nullptr; }, 2000));
            const Words popup_texts = ShownTexts(popup);
            EXPECT_EQ(WordsOfTheOtherLanguage(popup_texts, language), Words{});
            EXPECT_TRUE(HasWord(popup_texts, language == 1 ? "Create" : "Crear"));
            gtk_window_destroy(GTK_WINDOW(popup));
            gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
        }
    });
}

}  // namespace
