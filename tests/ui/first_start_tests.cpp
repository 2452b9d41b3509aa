// A first start as a new user meets it: no settings file, so the system's
// language (the test runs under LANG=es_ES.UTF-8 and again under
// en_US.UTF-8); every screen and the local service's refusal in it; and the
// other language picked on the sign-in page, before signing in, turns every
// screen, reaches the hub and is remembered.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "backend/local_files.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "language_check.h"
#include "ui/views/login_page.h"
#include "ui/shell/hub_page.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"

namespace {

class FirstStartTest : public AccountWindowTest {
protected:
    void SetUp() override {
        m_language_at_start = g_language;  // nothing in this test process has set it yet
        AccountWindowTest::SetUp();
        g_language = m_language_at_start;
    }
    int m_language_at_start = -1;
};

using Words = std::vector<std::string>;

TEST_F(FirstStartTest, SpeaksTheSystemsLanguageUntilTheUserPicksAnother) {
    const char* lang = getenv("LANG");
    const int system = lang && strncmp(lang, "es", 2) == 0 ? 0 : 1;
    EXPECT_EQ(m_language_at_start, system) << "LANG=" << (lang ? lang : "");
    ASSERT_TRUE(StartService());
    DialogRecorder dialogs;
    const int other = 1 - system;
    RunInsideApplication([&] {
        const Words shown = ShownTexts(g_window);
        EXPECT_EQ(WordsOfTheOtherLanguage(shown, system), Words{});
        EXPECT_TRUE(HasWord(shown, system == 1 ? "Password" : "Contraseña"));
        EXPECT_EQ(ShownText(g_login_btn), system == 1 ? "Log in" : "Ingresar");
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(LoginLanguageDropDown())), guint(system));

        // The service's refusal in the same language.
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, "Wrong-Password-1!");
        ClickButton(g_login_btn);
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() > 0; }, 3000));
        EXPECT_EQ(dialogs.Last().text, system == 1 ? "Invalid e-mail or password." : "Email o contraseña no válidos.");

        // The other language, before signing in.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(LoginLanguageDropDown()), other);
        EXPECT_EQ(g_language, other);
        const Words switched = ShownTexts(g_window);
        EXPECT_EQ(WordsOfTheOtherLanguage(switched, other), Words{});
        EXPECT_TRUE(HasWord(switched, other == 1 ? "Password" : "Contraseña"));

        TypeText(g_password_entry, kLocalServiceDemoPassword);
        ClickButton(g_login_btn);
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "hub" && !ListRows(g_servers_list).empty(); }, 5000));
        // What users wrote (chat lines) is theirs; the rest is the interface's.
        EXPECT_EQ(WordsOfTheOtherLanguage(ShownTexts(g_window, g_hub_chat_list), other), Words{});
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(g_language_combo)), guint(other));
    });
    EXPECT_NE(ReadWholeFile(m_data.File("TolvanePro/settings.txt")).find(other == 1 ? "language=en" : "language=es"),
              std::string::npos);
}

}  // namespace
