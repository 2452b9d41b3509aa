// The login and registration pages in a real window: the cards as designed
// in both languages, the compact card of narrow windows, and the sign-in and
// registration flows against the local service (or a scripted backend for
// answers the service never gives), with every message and what is stored.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "backend/local_files.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "ui/views/google_sign_in.h"
#include "ui/views/login_page.h"
#include "ui/shell/hub_page.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"

namespace {

// Drives the login and registration pages through their global widgets and compares what shows
// with literal text. The account tests first pick a backend, StartService for the real local
// service or UseScriptedBackend for fixed replies, and then run their steps in
// RunInsideApplication. Typing and clicking change the visible page, the session globals and the
// stored session, while a DialogRecorder collects the messages. What is on disk, or how many
// connections arrived, is mostly checked after the application has returned. The card tests need
// no backend and turn widgets into strings with Describe, so that a whole card compares as one
// list.
constexpr const char* kNewPassword = "Fresh-Account-2026!";

// A child as the design names it: widget type, what it shows, its classes.
std::string Describe(GtkWidget* widget) {
    // The order of this table decides the order in the description, whatever order the widget
    // holds its classes in. A class that is not listed here is left out, so extra classes do not
    // fail a card test.
    static const char* const kDesignClasses[] = {"login-container", "app-title", "login-title",
                                                 "subtitle",        "input-label", "login-entry",
                                                 "suggested-action", "btn-primary", "login-btn"};
    std::string text = G_OBJECT_TYPE_NAME(widget);
    // A button whose child is a widget of its own has a null label, so it is described by type and
    // classes alone. That is why the Google button reads "GtkButton .btn-primary .login-btn" in
    // the list below, while "Ingresar" is quoted for the sign-in button.
    if (GTK_IS_LABEL(widget) || GTK_IS_EDITABLE(widget) || (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))) {
        text += " \"" + ShownText(widget) + "\"";
    }
    for (const char* name : kDesignClasses) {
        if (gtk_widget_has_css_class(widget, name)) text += std::string(" .") + name;
    }
    return text;
}

// Goes one level deep only: a nested box appears as a plain "GtkBox" and its contents need a call
// of their own, as for the Google button.
std::vector<std::string> DescribeChildren(GtkWidget* box) {
    std::vector<std::string> children;
    for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
        children.push_back(Describe(child));
    }
    return children;
}

// The index counts from zero, so Child(card, 3) steps three siblings past the first child. Running
// past the last child ends the loop with null, which is what the caller then gets.
GtkWidget* Child(GtkWidget* box, int index) {
    GtkWidget* child = gtk_widget_get_first_child(box);
    while (child && index-- > 0) child = gtk_widget_get_next_sibling(child);
    return child;
}

// GTK reports -1 when no width was requested, and the compact card is recognised by exactly that
// value.
int WidthRequest(GtkWidget* widget) {
    int width = 0;
    gtk_widget_get_size_request(widget, &width, nullptr);
    return width;
}

// Reads the global login card, so it does not serve for the registration card, whose margins are
// checked in that card's own test.
void ExpectCardMargins(int margin) {
    EXPECT_EQ(gtk_widget_get_margin_start(g_login_container), margin);
    EXPECT_EQ(gtk_widget_get_margin_end(g_login_container), margin);
    EXPECT_EQ(gtk_widget_get_margin_top(g_login_container), margin);
    EXPECT_EQ(gtk_widget_get_margin_bottom(g_login_container), margin);
}

using LoginPageTest = AccountWindowTest;

/* --- The cards --- */

TEST_F(LoginPageTest, LoginCardAsDesigned) {
    RunInsideApplication([] {
        // The card, centred in an outer box that takes the whole page.
        GtkWidget* outer = gtk_widget_get_parent(g_login_container);
        // An ASSERT returns from the enclosing function, here the lambda, so it skips the
        // remaining card checks but not what follows RunInsideApplication.
        ASSERT_TRUE(GTK_IS_BOX(outer));
        EXPECT_EQ(gtk_widget_get_halign(outer), GTK_ALIGN_CENTER);
        EXPECT_EQ(gtk_widget_get_valign(outer), GTK_ALIGN_CENTER);
        EXPECT_TRUE(gtk_widget_get_hexpand(outer) && gtk_widget_get_vexpand(outer));
        EXPECT_TRUE(gtk_widget_is_ancestor(outer, g_login_page));
        EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(g_login_container)), 20);
        EXPECT_TRUE(gtk_widget_has_css_class(g_login_container, "login-container"));
        ExpectCardMargins(32);

        // Comparing the whole list catches a missing, added or swapped child at once. The
        // positions used further down follow from it: 3 is the spacer box, 10 the "--- or ---"
        // label and 13 the separator. Inserting a child means moving those numbers too.
        const std::vector<std::string> expected = {
            "GtkImage",
            "GtkLabel \"Velto\" .app-title .login-title",
            "GtkLabel \"Voice Chat\" .subtitle",
            "GtkBox",
            "GtkLabel \"Email:\" .input-label",
            "GtkEntry \"[usuario@example.com]\" .login-entry",
            "GtkLabel \"Contraseña:\" .input-label",
            "GtkPasswordEntry \"[Contraseña...]\" .login-entry",
            "GtkLabel \"Inicia sesión para continuar, o regístrate si aún no tienes una cuenta.\" .subtitle",
            "GtkButton \"Ingresar\" .suggested-action .login-btn",
            "GtkLabel \"--- or ---\" .subtitle",
            "GtkButton \"Registrarse\" .btn-primary .login-btn",
            "GtkButton .btn-primary .login-btn",
            "GtkSeparator",
            "GtkBox",  // the server field
        };
        EXPECT_EQ(DescribeChildren(g_login_container), expected);

        int spacerHeight = 0;
        // The spacer is an empty-looking box known by its requested height; the width is not asked
        // for, hence the null pointer.
        gtk_widget_get_size_request(Child(g_login_container, 3), nullptr, &spacerHeight);
        EXPECT_EQ(spacerHeight, 20);
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(g_username_entry)), 128);
        for (GtkWidget* label : {g_login_username_label, g_login_password_label, g_login_hint_label}) {
            EXPECT_EQ(gtk_widget_get_halign(label), GTK_ALIGN_START);
        }
        for (GtkWidget* button : {g_login_btn, g_register_btn, g_google_login_btn}) {
            EXPECT_EQ(WidthRequest(button), 220);
        }
        EXPECT_EQ(gtk_widget_get_margin_top(g_login_btn), 12);
        GtkWidget* orLabel = Child(g_login_container, 10);
        EXPECT_EQ(gtk_widget_get_halign(orLabel), GTK_ALIGN_CENTER);
        EXPECT_EQ(gtk_widget_get_margin_top(orLabel), 4);
        EXPECT_EQ(gtk_widget_get_margin_bottom(orLabel), 4);
        GtkWidget* separator = Child(g_login_container, 13);
        EXPECT_EQ(gtk_widget_get_margin_top(separator), 12);
        EXPECT_EQ(gtk_widget_get_margin_bottom(separator), 12);

        // The Google button: icon and label side by side, centred.
        GtkWidget* content = gtk_button_get_child(GTK_BUTTON(g_google_login_btn));
        ASSERT_TRUE(GTK_IS_BOX(content));
        EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(content)), 8);
        EXPECT_EQ(gtk_widget_get_halign(content), GTK_ALIGN_CENTER);
        // This label is expected in English although the rest of the card is in Spanish here; the
        // English test expects the same words.
        EXPECT_EQ(DescribeChildren(content), (std::vector<std::string>{"GtkImage", "GtkLabel \"Sign in with Google\""}));
        EXPECT_EQ(Child(content, 1), g_google_login_btn_label);
    });
}

TEST_F(LoginPageTest, RegistrationCardAsDesigned) {
    RunInsideApplication([] {
        // The registration card is reached as the parent of its e-mail entry, so the entry has to
        // stay a direct child of the card.
        GtkWidget* card = gtk_widget_get_parent(g_register_username_entry);
        EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(card)), 16);
        EXPECT_EQ(gtk_widget_get_margin_start(card), 32);
        EXPECT_EQ(gtk_widget_get_margin_bottom(card), 32);
        const std::vector<std::string> expected = {
            "GtkLabel \"Crear cuenta\" .app-title .login-title",
            "GtkLabel \"Email:\" .input-label",
            "GtkEntry \"[usuario@example.com]\" .login-entry",
            "GtkLabel \"Contraseña:\" .input-label",
            "GtkPasswordEntry \"[Mínimo 12 chars, mayúscula, minúscula, número y símbolo]\" .login-entry",
            "GtkLabel \"Confirmar contraseña:\" .input-label",
            "GtkPasswordEntry \"[Repite la contraseña...]\" .login-entry",
            "GtkButton \"Crear cuenta\" .suggested-action .login-btn",
            "GtkButton \"Volver al Login\" .btn-primary .login-btn",
        };
        EXPECT_EQ(DescribeChildren(card), expected);
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(g_register_username_entry)), 128);
        EXPECT_EQ(gtk_widget_get_margin_top(g_register_create_btn), 12);
    });
}

TEST_F(LoginPageTest, EnglishRelabelsEveryWidgetOfBothPagesButTheFixedTexts) {
    RunInsideApplication([] {
        GtkWidget* registerTitle = gtk_widget_get_first_child(gtk_widget_get_parent(g_register_username_entry));
        // Setting the number alone changes no widget: it selects English, and apply_language_to_ui
        // then rewrites the texts of pages that already exist.
        g_language = 1;
        apply_language_to_ui();
        const struct {
            GtkWidget* widget;
            std::string shown;
        } cases[] = {
            {g_login_title_label, "Velto"},
            {g_login_subtitle_label, "Voice Chat"},
            {g_login_username_label, "Email:"},
            {g_username_entry, "[user@example.com]"},
            {g_login_password_label, "Password:"},
            {g_password_entry, "[Password...]"},
            {g_login_hint_label, "Log in to continue, or register if you don't have an account yet."},
            {g_login_btn, "Log in"},
            {g_register_btn, "Register"},
            {g_google_login_btn_label, "Sign in with Google"},
            {g_register_username_label, "Email:"},
            {g_register_username_entry, "[user@example.com]"},
            {g_register_password_label, "Password:"},
            {g_register_password_entry, "[Min 12 chars, uppercase, lowercase, number and symbol]"},
            {g_register_confirm_password_label, "Confirm password:"},
            {g_register_confirm_password_entry, "[Repeat password...]"},
            {g_register_create_btn, "Create account"},
            {g_register_back_btn, "Volver al Login"},  // Spanish in both languages
            {Child(g_login_container, 10), "--- or ---"},
            {registerTitle, "Crear cuenta"},  // takes the language when the page is built
        };
        for (const auto& c : cases) EXPECT_EQ(ShownText(c.widget), c.shown);
        // The table above has 20 cases; without its last two, the divider and the registration
        // title, 18 remain, the count expected here. Giving another widget a translated row means
        // raising this number and adding a case for it.
        EXPECT_EQ(g_login_page_texts.count, 18u);  // every translated widget of the two pages has its row
    });
}

TEST_F(LoginPageTest, GoogleIconFromResourcesOrTheThemedBrowserIcon) {
    // The working folder has no resources: the themed icon at its own size.
    GtkWidget* themed = g_object_ref_sink(create_google_icon_image());
    // The new image has no parent, so g_object_ref_sink turned its floating reference into one the
    // test owns. The matching g_object_unref below releases it; the second image is handled the
    // same way.
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(themed)), GTK_IMAGE_ICON_NAME);
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(themed)), "web-browser-symbolic");
    // -1 means that no pixel size was set, which leaves the size to the theme.
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(themed)), -1);
    g_object_unref(themed);

    g_mkdir_with_parents(m_work.File("resources").c_str(), 0700);
    // The link needs its folder to exist, so the folder is made first. Only the one icon is
    // linked, at the relative path resources/google-auth.svg inside the work folder.
    ASSERT_EQ(symlink(VELTO_RESOURCES_DIR "/google-auth.svg", m_work.File("resources/google-auth.svg").c_str()), 0);
    GtkWidget* file = g_object_ref_sink(create_google_icon_image());
    // Checks only that the themed name was not used, so the test does not depend on which image
    // storage GTK picks for a loaded file.
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(file)), GTK_IMAGE_ICON_NAME);
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(file)), 18);
    g_object_unref(file);
}

/* --- Compact card --- */

TEST_F(LoginPageTest, CompactCardBelow560Pixels) {
    RunInsideApplication([] {
        const struct {
            int width;
            int margin;
            int buttonWidth;
        } steps[] = {{559, 16, -1}, {560, 32, 220}, {320, 16, -1}, {0, 32, 220}, {0, 32, 220}, {1, 16, -1}};
        // The steps run in order on the same card, so each one also tests the change from the step
        // before. 559 is the last compact width and 560 the first wide one. A width of 0 counts as
        // wide, and the repeated 0 must leave the card as it is, while 1 is compact again. A
        // button width of -1 means that no width is requested.
        for (const auto& step : steps) {
            SCOPED_TRACE(step.width);
            update_login_layout_for_width(step.width);
            ExpectCardMargins(step.margin);
            for (GtkWidget* button : {g_login_btn, g_register_btn, g_google_login_btn}) {
                EXPECT_EQ(WidthRequest(button), step.buttonWidth);
            }
        }
        // The tick follows the window: a narrow window gets the compact card
        // within a tick, a wide one the wide card again.
        ASSERT_TRUE(ResizeMainWindow(540, 650));
        // The tick runs only while the main loop does, so the test pumps for up to 1000 ms until
        // the mode flips. 540 lies below the limit of 560 and 900 above it.
        EXPECT_TRUE(PumpUntil([] { return g_login_compact_mode; }, 1000));
        ExpectCardMargins(16);
        ASSERT_TRUE(ResizeMainWindow(900, 650));
        EXPECT_TRUE(PumpUntil([] { return !g_login_compact_mode; }, 1000));
        ExpectCardMargins(32);
    });
}

/* --- Signing in --- */

TEST_F(LoginPageTest, SignInOpensTheHubAndStoresTheSession) {
    ASSERT_TRUE(StartService());
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        EXPECT_EQ(VisiblePage(), "login");
        TypeText(g_username_entry, "  Demo@Velto.Local ");  // trimmed and lower-cased before it is sent
        TypeText(g_password_entry, kLocalServiceDemoPassword);
        // The expectations follow without a wait of their own, so they rely on ClickButton coming
        // back after the answer was handled. The test with the slow answer emits the signal itself
        // to see the time in between.
        ClickButton(g_login_btn);
        EXPECT_EQ(VisiblePage(), "hub");
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_STREQ(g_user_email, "demo@velto.local");
        EXPECT_STRNE(g_username, "");
        EXPECT_STRNE(g_session_token, "");
        // The password leaves the field after a successful sign-in; after a refusal it stays, as
        // the refusal tests check.
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_password_entry)), "");
        // The hub shows the user's spaces and the user.
        std::vector<std::string> spaces;
        // The space's name is taken from the first label of its row, so a label placed before it
        // would change what is collected here.
        for (GtkWidget* row : ListRows(g_servers_list)) spaces.push_back(LabelTexts(row)[0]);
        EXPECT_EQ(spaces, (std::vector<std::string>{"Velto Lounge", "Study Group", "Book Club"}));
        EXPECT_EQ(ShownText(g_hub_user_name_label), g_username);
        EXPECT_EQ(ShownText(g_hub_user_email_label), "demo@velto.local");
    });
    // Compared as a whole, so the order of the three lines, the absence of others and the final
    // newline all count. The name and token come from the globals, which must still hold their
    // values once the application has ended.
    EXPECT_EQ(ReadWholeFile(SessionFile()), "backend_url=" + m_service.BackendUrl() + "\nusername=" + g_username +
                                                "\nsession_token=" + g_session_token + "\n");
}

TEST_F(LoginPageTest, TheWindowRunsWhileTheServiceAnswersAndASecondClickSendsNothing) {
    constexpr int kAnswerMs = 400;
    // Atomic because the scripted backend's handler adds to it while the test body runs the main
    // loop and reads it afterwards.
    std::atomic<int> logins{0};
    ASSERT_TRUE(UseScriptedBackend([&](const RecordedRequest& request) {
        // Other requests, such as the one for the spaces after the sign-in, get an empty list at
        // once and are neither delayed nor counted.
        if (request.target != "/api/auth/login") return HttpReply(200, "[]");
        ++logins;
        g_usleep(kAnswerMs * 1000);
        return HttpReply(200, R"({"username":"ana","sessionToken":"t"})");
    }));
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_username_entry, "ana@example.com");
        TypeText(g_password_entry, "Secret-pass1!");
        // Created after the typing, so that it measures the main loop from the first click
        // onwards.
        MainLoopWatchdog watchdog;
        // Two clicks and an Enter in quick succession, as an impatient person does.
        g_signal_emit_by_name(g_login_btn, "clicked");
        EXPECT_FALSE(gtk_widget_get_sensitive(g_login_btn)) << "the button shows the request is under way";
        // Emitting the signal directly reaches the handler even though the button is insensitive,
        // and Enter in the e-mail does not go through the button at all. One login request at the
        // end therefore shows that the sign-in itself ignores repeats, not just that the button is
        // greyed out.
        g_signal_emit_by_name(g_login_btn, "clicked");
        g_signal_emit_by_name(g_username_entry, "activate");
        EXPECT_EQ(VisiblePage(), "login") << "nothing happens before the answer";
        ASSERT_TRUE(WaitForAnswers());
        // The limit is 400 / 2 = 200 ms. A request made on the main loop would stall it for the
        // full 400 ms, while ordinary drawing stays well below the limit.
        EXPECT_LT(watchdog.LongestStallMs(), kAnswerMs / 2) << "the main loop ran while the service answered";
        EXPECT_EQ(logins.load(), 1);
        EXPECT_EQ(VisiblePage(), "hub");
        EXPECT_EQ(dialogs.Count(), 0u);
        EXPECT_TRUE(gtk_widget_get_sensitive(g_login_btn));
    });
}

TEST_F(LoginPageTest, ASignInWhoseSpacesDoNotLoadStillOpensTheHub) {
    ASSERT_TRUE(UseScriptedBackend([](const RecordedRequest& request) {
        if (request.target == "/api/auth/login") return HttpReply(200, R"({"username":"ana","sessionToken":"t"})");
        // Everything but the login fails, which separates a valid sign-in from the loading that
        // follows it. The error text in the body is what the dialog must show.
        return HttpReply(500, R"({"error":"Spaces are resting"})");
    }));
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_username_entry, "ana@example.com");
        TypeText(g_password_entry, "Secret-pass1!");
        ClickButton(g_login_btn);
        ExpectOneDialog(dialogs, "Espacios", "Spaces are resting", 1);
        EXPECT_EQ(VisiblePage(), "hub");
        EXPECT_TRUE(ListRows(g_servers_list).empty());
    });
    // The session is kept although the spaces failed to load, because the login itself had
    // succeeded.
    EXPECT_TRUE(SessionStored());
}

TEST_F(LoginPageTest, EnterInTheEmailSignsInAndEnterInThePasswordDoesNothing) {
    ASSERT_TRUE(StartService());
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, kLocalServiceDemoPassword);
        ActivateEntry(g_password_entry);
        // There is no event to wait for when nothing should happen, so the loop runs for 100 ms to
        // give a wrongly started sign-in time to show itself.
        PumpFor(100);
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_STREQ(g_session_token, "");
        ActivateEntry(g_username_entry);
        EXPECT_EQ(VisiblePage(), "hub");
        EXPECT_EQ(dialogs.Count(), 0u);
    });
    EXPECT_TRUE(SessionStored());
}

TEST_F(LoginPageTest, TypedCredentialsAreRefusedBeforeAnythingIsSent) {
    // The reply does not matter: the test ends by expecting no connection at all, so a check that
    // came only after contacting the backend would fail it.
    ASSERT_TRUE(UseScriptedBackend([](const RecordedRequest&) { return HttpReply(500, ""); }));
    g_language = 1;
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        const struct {
            const char* email;
            const char* password;
            const char* text;
        } cases[] = {
            {"ana@example", "Secret-pass1!", "Please enter a valid email."},
            {"", "Secret-pass1!", "Please enter a valid email."},
            {"ana@example.com", "\t\x01\x7f", "Please enter a password."},  // only control characters
            {"ana@example.com", "", "Please enter a password."},
        };
        // An empty password and one made only of control characters must give the same message, so
        // the check has to look at the text after such characters are removed. The fields
        // themselves keep exactly what was typed.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            dialogs.Clear();
            TypeText(g_username_entry, c.email);
            TypeText(g_password_entry, c.password);
            ClickButton(g_login_btn);
            ExpectOneDialog(dialogs, "Error", c.text, 1);
            EXPECT_EQ(VisiblePage(), "login");
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_username_entry)), c.email);
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_password_entry)), c.password);
        }
    });
    EXPECT_EQ(m_scripted.Connections(), 0);
    EXPECT_FALSE(SessionStored());
}

TEST_F(LoginPageTest, AServiceRefusalIsShownAsItStands) {
    ASSERT_TRUE(StartService());
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, "Wrong-Password-1!");
        ClickButton(g_login_btn);
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Count() > 0; }, 2000));
        // The service's own sentence appears unchanged in English, although the pages are in
        // Spanish in this test. Only the password was wrong, yet the message names both fields.
        ExpectOneDialog(dialogs, "Login", "Invalid e-mail or password.", 3);
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_password_entry)), "Wrong-Password-1!");
    });
    EXPECT_FALSE(SessionStored());
    EXPECT_STREQ(g_session_token, "");
}

TEST_F(LoginPageTest, GarbageSilenceAndNoServiceEndInTheLoginMessage) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        // Null marks a case that must sign in instead of ending in a message.
        const char* text;
    };
    ScriptedReply silence;
    silence.hang = true;
    // A 200 without usable JSON fails for lack of a token, and a 503 with an empty body falls back
    // to a message that carries the status. A dropped connection and a hanging one give the same
    // text. The case without a user name succeeds, with the typed e-mail as the name.
    const Case cases[] = {
        {"garbage", HttpReply(200, "<html>proxy error</html>", "text/html"), "Backend no devolvió sessionToken"},
        {"refused without a text", HttpReply(503, ""), "Login rechazado (HTTP 503)"},
        {"token without a name", HttpReply(200, R"({"sessionToken":"t"})"), nullptr},  // succeeds: typed e-mail stands in
        {"connection dropped", ScriptedReply{}, "No se pudo conectar al backend auth"},
        {"silence", silence, "No se pudo conectar al backend auth"},
    };
    // The handler captures this by reference and reads it when a request arrives. The loop below
    // uses the same variable as its counter, so the reply and the expectations always belong to
    // the same case.
    size_t next = 0;
    ASSERT_TRUE(UseScriptedBackend([&](const RecordedRequest&) { return cases[next].reply; }));
    // Shorter limits than the ones set at the end, so that the reply that hangs runs out of time
    // within the test.
    http_set_timeouts(2000, 1);
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        for (next = 0; next < sizeof(cases) / sizeof(cases[0]); ++next) {
            const Case& c = cases[next];
            SCOPED_TRACE(c.name);
            dialogs.Clear();
            // The successful case leaves the hub open, so every round goes back to the login page
            // before typing.
            switch_to_login_page();
            TypeText(g_username_entry, "ana@example.com");
            TypeText(g_password_entry, "Secret-pass1!");
            ClickButton(g_login_btn);
            if (!c.text) {
                EXPECT_EQ(VisiblePage(), "hub");
                EXPECT_STREQ(g_username, "ana@example.com");
                EXPECT_STREQ(g_user_email, "ana@example.com");
                // Both copies of the session have to go, the stored one and the token in memory,
                // because the cases after this one expect to find neither.
                clear_local_session();
                g_session_token[0] = '\0';
                continue;
            }
            ExpectOneDialog(dialogs, "Login", c.text, 3);
            EXPECT_EQ(VisiblePage(), "login");
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_password_entry)), "Secret-pass1!");
            EXPECT_FALSE(SessionStored());
            EXPECT_STREQ(g_session_token, "");
        }
        // And with nothing listening at all.
        m_scripted.Stop();
        // The loop has ended with next at 5, one past the five cases. The backend was stopped
        // before the click below, so the handler is not asked for a reply that does not exist.
        dialogs.Clear();
        // The fields still hold the credentials of the last case, so the click passes the checks
        // on the input and gets as far as connecting.
        ClickButton(g_login_btn);
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "No se pudo conectar al backend auth");
    });
    // The limits belong to the process and not to this test, so later tests would inherit the
    // short ones without this line. A failed ASSERT inside the lambda still gets here.
    http_set_timeouts(10000, 30);
}

/* --- Registering --- */

TEST_F(LoginPageTest, RegistrationSendsTheUserBackToSignInWithTheEmail) {
    ASSERT_TRUE(StartService());
    // Leaves a session on disk that the service does not know. Start-up must end on the login page
    // in spite of it, and it must be gone after the registration.
    ASSERT_TRUE(save_local_session(m_service.BackendUrl().c_str(), "someone", "old-token"));
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        ASSERT_EQ(VisiblePage(), "login");  // the old token is refused at start-up
        TypeText(g_username_entry, "  New.User@Example.COM ");
        ClickButton(g_register_btn);
        ASSERT_EQ(VisiblePage(), "register");
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_register_username_entry)), "new.user@example.com");
        TypeText(g_register_password_entry, kNewPassword);
        TypeText(g_register_confirm_password_entry, kNewPassword);
        ClickButton(g_register_create_btn);

        // The last argument is the kind of dialog: 0 for this success, while the tests here expect
        // 1 for input refused before sending and 3 for a failed login or registration request.
        ExpectOneDialog(dialogs, "Registro", "Cuenta creada. Ahora inicia sesión con tu email y contraseña.", 0);
        EXPECT_EQ(VisiblePage(), "login");
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_username_entry)), "new.user@example.com");
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_password_entry)), "");
        // Creating an account does not sign the user in: no session is stored and the token stays
        // empty until the sign-in below.
        EXPECT_FALSE(SessionStored());
        EXPECT_STREQ(g_session_token, "");

        // The new account signs in.
        TypeText(g_password_entry, kNewPassword);
        ClickButton(g_login_btn);
        EXPECT_EQ(VisiblePage(), "hub");
        EXPECT_STREQ(g_user_email, "new.user@example.com");
    });
    EXPECT_TRUE(SessionStored());
}

TEST_F(LoginPageTest, RegistrationRefusals) {
    ASSERT_TRUE(StartService());
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        ClickButton(g_register_btn);
        // The first three rows are stopped on the page, with the title "Error" and kind 1; in the
        // third, the confirmation lacks only the final "!". The last two pass those checks and are
        // refused by the service, with the title "Registro", kind 3 and the service's English
        // text. "short" therefore shows that the page leaves the password rules to the service.
        const struct {
            const char* email;
            const char* password;
            const char* confirmation;
            const char* title;
            const char* text;
            int kind;
        } cases[] = {
            {"bea@example", kNewPassword, kNewPassword, "Error", "Introduce un email válido.", 1},
            {"bea@example.com", "\n", "\n", "Error", "Introduce una contraseña.", 1},
            {"bea@example.com", kNewPassword, "Fresh-Account-2026", "Error",
             "La contraseña y la confirmación no coinciden.", 1},
            {"bea@example.com", "short", "short", "Registro",
             "Password must have at least 12 characters, with uppercase, lowercase, a number and a symbol.", 3},
            {kLocalServiceDemoEmail, kNewPassword, kNewPassword, "Registro", "An account with this e-mail already exists.",
             3},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            dialogs.Clear();
            TypeText(g_register_username_entry, c.email);
            TypeText(g_register_password_entry, c.password);
            TypeText(g_register_confirm_password_entry, c.confirmation);
            ClickButton(g_register_create_btn);
            ExpectOneDialog(dialogs, c.title, c.text, c.kind);
            EXPECT_EQ(VisiblePage(), "register");
            // Both passwords stay in place after a refusal, so the user can correct one of them
            // without typing everything again.
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_register_password_entry)), c.password);
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_register_confirm_password_entry)), c.confirmation);
        }
        ClickButton(g_register_back_btn);
        EXPECT_EQ(VisiblePage(), "login");
    });
    EXPECT_FALSE(SessionStored());
}

TEST_F(LoginPageTest, AMismatchSendsNothing) {
    // The scripted answer would be a success, so a request sent in spite of the mismatch would not
    // be hidden behind an error message.
    ASSERT_TRUE(UseScriptedBackend([](const RecordedRequest&) { return HttpReply(201, R"({"sessionToken":"t"})"); }));
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        TypeText(g_username_entry, "bea@example.com");
        ClickButton(g_register_btn);
        // What was typed before is gone when the page opens again.
        TypeText(g_register_password_entry, "One-Password-1!");
        TypeText(g_register_confirm_password_entry, "Other-Password-1!");
        ClickButton(g_register_create_btn);
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "La contraseña y la confirmación no coinciden.");
        ClickButton(g_register_back_btn);
        ClickButton(g_register_btn);
        // Leaving with the back button and returning must empty both password fields, although the
        // refusal just before had kept them.
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_register_password_entry)), "");
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(g_register_confirm_password_entry)), "");
    });
    EXPECT_EQ(m_scripted.Connections(), 0);
}

}  // namespace
