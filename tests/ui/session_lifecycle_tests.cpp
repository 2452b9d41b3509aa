// The signed-in session in a real window against the local service: the
// user card, the display-name editor (and the users list taking the name at
// once), and signing out with its confirmation, as a person does it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_test_support.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/http_client.h"
#include "backend/local_files.h"
#include "ui/flows/spaces_api.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "platform/text.h"
#include "ui/views/login_page.h"
#include "ui/views/session_lifecycle.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/language_ui.h"
#include "ui/shell/gui_shell.h"

namespace {

// The focus leaving a widget, as its focus controller reports it.
void LeaveFocus(GtkWidget* widget) {
    // gtk_widget_observe_controllers returns a new model that the caller owns, and each item comes
    // with a reference too, so both are released. The signal is emitted directly, because it needs
    // no real change of focus.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_FOCUS(controller)) g_signal_emit_by_name(controller, "leave");
        g_object_unref(controller);
    }
    g_object_unref(controllers);
}

// GTK gives null for a widget without a tooltip, and a std::string must not be built from null.
std::string Tooltip(GtkWidget* widget) {
    const char* text = gtk_widget_get_tooltip_text(widget);
    return text ? text : "";
}

// The demo space's members, as the users pane loads them.
void LoadVeltoLoungeMembers() {
    for (int i = 0; i < g_hub_server_count; ++i) {
        // Found by name, so the helper does not depend on the order in which the service lists the
        // spaces.
        if (std::string(g_hub_servers[i].name) != "Velto Lounge") continue;
        char error[256];
        // A failed assertion leaves this helper only, not the test that called it. The caller
        // notices missing members through LocalMemberIndex.
        ASSERT_TRUE(backend_load_space_members(g_hub_servers[i].space_id, error, sizeof(error))) << error;
        return;
    }
    FAIL() << "no Velto Lounge";
}

// Keeps the order of g_hub_space_users, so an index from LocalMemberIndex fits this list as well.
std::vector<std::string> MemberDisplayNames() {
    std::vector<std::string> names;
    for (int i = 0; i < g_hub_space_user_count; ++i) names.push_back(g_hub_space_users[i].display_name);
    return names;
}

// Finds the signed-in demo user by email, since the display name is what the tests change. Gives
// -1 when the members are not loaded.
int LocalMemberIndex() {
    for (int i = 0; i < g_hub_space_user_count; ++i) {
        if (std::string(g_hub_space_users[i].email) == kLocalServiceDemoEmail) return i;
    }
    return -1;
}

// The service's answer to a restore with token (asked directly, so nothing of
// the signed-in identity is written): 200 while it holds the session.
uint32_t RestoreStatus(const std::string& token) {
    std::string url = std::string(g_backend_url) + "/api/auth/session/restore";
    std::string body = "{\"sessionToken\":\"" + token + "\"}";
    // Starts at 0, which equals neither the 200 nor the 401 a caller looks for.
    uint32_t status = 0;
    http_post_json(url.c_str(), body.c_str(), &status, nullptr, 0);
    return status;
}

// Starts the local service for each test and reads the display name back from the settings file,
// so the tests can compare what the card shows with what was stored.
class SessionLifecycleTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(StartService());
    }
    std::string StoredDisplayName() const {
        for (const std::string& line : ReadLines(m_data.File("TolvanePro/settings.txt"))) {
            // "display_name=" is 13 characters long, so substr(13) is the value, which may be
            // empty. "(none)" below is kept for a file without that line, so the two cases stay
            // distinct.
            if (line.rfind("display_name=", 0) == 0) return line.substr(13);
        }
        return "(none)";
    }
};

/* --- User card and display name --- */

TEST_F(SessionLifecycleTest, TheCardShowsTheUserAndTheEditorSavesTheSanitizedName) {
    // Takes the editor through its ways of finishing (Enter, lost focus, the button again) and
    // after each compares the places that hold the name: the card, the users list and the settings
    // file.
    RunInsideApplication([&] {
        EXPECT_EQ(ShownText(g_hub_user_name_label), "-");  // nobody signed in yet
        EXPECT_EQ(ShownText(g_hub_user_email_label), "-");
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        // Copied, because it serves as the expected text for the rest of the test.
        const std::string userName = g_username;
        EXPECT_EQ(ShownText(g_hub_user_name_label), userName);
        EXPECT_EQ(ShownText(g_hub_user_email_label), kLocalServiceDemoEmail);
        LoadVeltoLoungeMembers();
        // The local user's place in the members list, used below to expect a change in that one
        // entry.
        const int self = LocalMemberIndex();
        ASSERT_GE(self, 0);
        const std::vector<std::string> before = MemberDisplayNames();

        // Begin: the entry with the shown name, all selected; the label hidden.
        ASSERT_TRUE(ClickButton(g_hub_user_edit_btn));
        EXPECT_TRUE(g_hub_user_name_editing);
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_user_name_label));
        ASSERT_TRUE(gtk_widget_get_visible(g_hub_user_name_entry));
        EXPECT_EQ(ShownText(g_hub_user_name_entry), userName);
        int start = 0, end = 0;
        EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(g_hub_user_name_entry), &start, &end));
        // The bounds count characters and size() counts bytes, so this comparison suits a user
        // name in plain ASCII.
        EXPECT_EQ(end - start, static_cast<int>(userName.size()));
        // The edit button doubles as the save button while the editor is open, and its tooltip
        // says so.
        EXPECT_EQ(Tooltip(g_hub_user_edit_btn), "Guardar nombre visible");

        // Enter: saved as the sanitizer leaves it, shown at once in the card
        // and in the local user's entry of the users list.
        TypeText(g_hub_user_name_entry, "Ana Lopez");
        ActivateEntry(g_hub_user_name_entry);
        EXPECT_FALSE(g_hub_user_name_editing);
        EXPECT_TRUE(gtk_widget_get_visible(g_hub_user_name_label));
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_user_name_entry));
        EXPECT_EQ(ShownText(g_hub_user_name_label), "AnaLopez");
        EXPECT_EQ(Tooltip(g_hub_user_edit_btn), "Editar nombre visible");
        // The whole list is compared, so a change to another member's name would show too.
        std::vector<std::string> expected = before;
        expected[self] = "AnaLopez";
        EXPECT_EQ(MemberDisplayNames(), expected);
        EXPECT_EQ(StoredDisplayName(), "AnaLopez");

        // The focus leaving afterwards finds the editor closed: nothing happens.
        gtk_editable_set_text(GTK_EDITABLE(g_hub_user_name_entry), "Other");
        LeaveFocus(g_hub_user_name_entry);
        EXPECT_EQ(ShownText(g_hub_user_name_label), "AnaLopez");
        EXPECT_EQ(StoredDisplayName(), "AnaLopez");

        // The button toggles; the focus leaving finishes too; an empty name
        // brings the user name back.
        ClickButton(g_hub_user_edit_btn);
        // Two blanks sanitize to nothing. An empty name is stored, while the card and the users
        // list fall back to the user name.
        TypeText(g_hub_user_name_entry, "  ");
        LeaveFocus(g_hub_user_name_entry);
        EXPECT_FALSE(g_hub_user_name_editing);
        EXPECT_EQ(ShownText(g_hub_user_name_label), userName);
        EXPECT_EQ(StoredDisplayName(), "");
        EXPECT_EQ(MemberDisplayNames()[self], userName);
        ClickButton(g_hub_user_edit_btn);
        TypeText(g_hub_user_name_entry, "Demo-1");
        // The second press saves. The hyphen and the digit of "Demo-1" pass the sanitizer
        // unchanged.
        ClickButton(g_hub_user_edit_btn);
        EXPECT_EQ(ShownText(g_hub_user_name_label), "Demo-1");
    });
}

// The tooltip depends on two states, the language and whether the editor is open, and a change of
// either must give the right one of the texts.
TEST_F(SessionLifecycleTest, TheEditButtonsTooltipFollowsTheLanguageAndTheEditor) {
    RunInsideApplication([] {
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        // 1 gives the English texts and 0 the Spanish ones; the widgets change when
        // apply_language_to_ui runs.
        g_language = 1;
        apply_language_to_ui();
        EXPECT_EQ(Tooltip(g_hub_user_edit_btn), "Edit display name");
        begin_hub_user_name_edit();
        // The language changes while the editor is open, so the new text must be that of saving
        // and not of editing.
        g_language = 0;
        apply_language_to_ui();
        EXPECT_EQ(Tooltip(g_hub_user_edit_btn), "Guardar nombre visible");
        finish_hub_user_name_edit();
        finish_hub_user_name_edit();  // twice: nothing more
        EXPECT_EQ(Tooltip(g_hub_user_edit_btn), "Editar nombre visible");
    });
}

/* --- Signing out --- */

int g_leave_calls = 0;
void CountLeave() { ++g_leave_calls; }

// Declines the question in two ways and checks that nothing has changed, then accepts it and
// checks what sign-out clears: the room, the session in memory, on disk and at the service, the
// entries and the space list.
TEST_F(SessionLifecycleTest, NoEscapeAndClosingKeepTheSessionAndYesSignsOut) {
    // The counter outlives a test, so it starts from zero here.
    g_leave_calls = 0;
    GUI_SetLeaveRoomCallback(CountLeave);
    DialogRecorder dialogs;
    RunInsideApplication([&] {
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        // Gives the settings file a name that the check after the sign-out can look for.
        set_display_name_from_raw_input("DemoD");
        for (const bool dismiss : {false, true}) {
            SCOPED_TRACE(dismiss ? "Escape or closing" : "No");
            dialogs.Clear();
            if (dismiss) {
                dialogs.AnswerByDismissing();
            } else {
                dialogs.AnswerWith(0);
            }
            on_logout_clicked(nullptr, nullptr);
            // Lets the main loop run, so a sign-out started in spite of the answer would show in
            // the checks below.
            PumpFor(50);
            ExpectOneDialog(dialogs, "Cerrar sesión", "¿Deseas cerrar la sesión actual?", 2);
            EXPECT_EQ(dialogs.Last().buttons, (std::vector<std::string>{"No", "Sí"}));
            EXPECT_EQ(VisiblePage(), "hub");
            EXPECT_STRNE(g_session_token, "");
            EXPECT_TRUE(SessionStored());
        }
        // Declining must not take the user out of a room either.
        EXPECT_EQ(g_leave_calls, 0);

        // Copied before signing out, which empties g_session_token; the service is asked about the
        // old token afterwards.
        const std::string token = g_session_token;
        dialogs.Clear();
        dialogs.AnswerWith(1);
        on_logout_clicked(nullptr, nullptr);
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "login"; }, 2000));
        EXPECT_EQ(g_leave_calls, 1);
        EXPECT_FALSE(SessionStored());
        // The service forgets the session too: the old token is refused.
        EXPECT_TRUE(PumpUntil([&] { return RestoreStatus(token) == 401u; }, 5000));
        for (const char* field : {g_session_token, g_username, g_user_email, g_user_id, g_display_name}) {
            EXPECT_STREQ(field, "");
        }
        // The entries are back to their hints, so neither the email nor the password of the last
        // user stays on the page.
        EXPECT_EQ(ShownText(g_username_entry), "[usuario@example.com]");
        EXPECT_EQ(ShownText(g_password_entry), "[Contraseña...]");
        // The data, the selection and the drawn rows are checked apart from each other, as each
        // could be left over on its own.
        EXPECT_EQ(g_hub_server_count, 0);
        EXPECT_EQ(g_selected_server_index, -1);
        EXPECT_TRUE(ListRows(g_servers_list).empty());
    });
    // Taken back outside the lambda, so it also runs when an assertion has left the lambda early,
    // and the counter is not called from later tests.
    GUI_SetLeaveRoomCallback(nullptr);
    // The settings file keeps the display name for the next start.
    EXPECT_EQ(StoredDisplayName(), "DemoD");
}

// The real dialog (GTK 4.8's message dialog): Escape and closing it answer
// its cancel button, "No"; "Sí" signs out.
GtkWidget* OpenLogoutDialog() {
    on_logout_clicked(nullptr, nullptr);
    GtkWidget* dialog = nullptr;
    PumpUntil(
        [&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !dialog; ++i) {
                auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
                // The dialog is any mapped toplevel besides the main window. The reference from
                // the model is dropped at once, so the returned pointer is borrowed and null after
                // 2 seconds without a dialog.
                if (window != g_window && gtk_widget_get_mapped(window)) dialog = window;
                g_object_unref(window);
            }
            return dialog != nullptr;
        },
        2000);
    return dialog;
}

// Uses GTK's own dialog instead of the recorder, to check how Escape and closing the window turn
// into an answer.
TEST_F(SessionLifecycleTest, TheRealDialogKeepsTheSessionOnEscapeAndClosing) {
    RunInsideApplication([] {
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        // "Sí" stands last because it ends the session that the cases before it need. "close" is
        // the signal GtkDialog emits for Escape.
        const struct {
            const char* how;
            void (*answer)(GtkWidget* dialog);
            bool signedOut;
        } cases[] = {
            {"Escape", [](GtkWidget* dialog) { g_signal_emit_by_name(dialog, "close"); }, false},
            {"closing", [](GtkWidget* dialog) { gtk_window_close(GTK_WINDOW(dialog)); }, false},
            {"Sí", [](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), 1); }, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.how);
            GtkWidget* dialog = OpenLogoutDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(g_window));
            // Response 0 is "No" and 1 is "Sí", the numbers that AnswerWith uses for the recorded
            // dialogs as well.
            GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
            EXPECT_EQ(ShownText(no), "No");
            EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), no);  // Enter answers No
            // GObject sets dialog to null once the widget is finalized, which is what the wait
            // below looks for. Without it the pointer would keep its old value.
            g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
            c.answer(dialog);
            EXPECT_TRUE(PumpUntil([&] { return dialog == nullptr; }, 2000)) << "the dialog stays";
            // A dialog that is still alive would later write null into this local variable, which
            // ends with the loop round, so the registration is taken back first.
            if (dialog) g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
            PumpFor(50);
            EXPECT_EQ(VisiblePage(), c.signedOut ? "login" : "hub");
            EXPECT_EQ(g_session_token[0] == '\0', c.signedOut);
        }
    });
    EXPECT_FALSE(SessionStored());
}

// Two accounts use the same settings file in turn. The name kept there for the first must not
// appear on the second one's card.
TEST_F(SessionLifecycleTest, TheNextUserSeesTheirOwnNameUntilTheyChooseOne) {
    DialogRecorder dialogs;
    // Answers "Sí" to the sign-out question, which would otherwise hold up the change of user.
    dialogs.AnswerWith(1);
    RunInsideApplication([&] {
        ASSERT_TRUE(SignInThroughTheLoginPage(kLocalServiceDemoEmail, kLocalServiceDemoPassword));
        set_display_name_from_raw_input("DemoD");
        on_logout_clicked(nullptr, nullptr);
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "login"; }, 2000));
        ASSERT_TRUE(SignInThroughTheLoginPage("maria@velto.local", kLocalServiceDemoPassword));
        EXPECT_EQ(ShownText(g_hub_user_name_label), g_username);
        EXPECT_NE(ShownText(g_hub_user_name_label), "DemoD");
        EXPECT_EQ(ShownText(g_hub_user_email_label), "maria@velto.local");
    });
    // The second sign-in has neither used nor overwritten the stored name.
    EXPECT_EQ(StoredDisplayName(), "DemoD");
}

// Called outside RunInsideApplication, where no window could carry the question, so the session
// ends without asking.
TEST_F(SessionLifecycleTest, WithoutAWindowSigningOutAsksNothing) {
    // No sign-in takes place: the session is put in memory here and on disk in the next line, so
    // that there is something to clear in both.
    Text_Copy(g_session_token, sizeof(g_session_token), "token");
    ASSERT_TRUE(save_local_session(m_service.BackendUrl().c_str(), "demo", "token"));
    DialogRecorder dialogs;
    on_logout_clicked(nullptr, nullptr);
    // Checked straight after the call, without running a main loop: the session is gone when
    // on_logout_clicked returns.
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_FALSE(SessionStored());
    EXPECT_STREQ(g_session_token, "");
}

// One user's whole path over two application runs. The chosen name is absent after signing in
// again in the same run, and is back in the next run, which starts from the stored session.
TEST_F(SessionLifecycleTest, ANewUserRegistersSignsInNamesThemselvesSignsOutAndIsBackAtTheNextStart) {
    constexpr const char* kEmail = "nueva@example.com";
    constexpr const char* kPassword = "Nueva-Usuaria-2026!";
    DialogRecorder dialogs;
    dialogs.AnswerWith(1);  // "Yes" when asked to sign out
    RunInsideApplication([&] {
        ClickButton(g_register_btn);
        TypeText(g_register_username_entry, kEmail);
        TypeText(g_register_password_entry, kPassword);
        TypeText(g_register_confirm_password_entry, kPassword);
        ClickButton(g_register_create_btn);
        ASSERT_EQ(VisiblePage(), "login");
        ASSERT_TRUE(SignInThroughTheLoginPage(kEmail, kPassword));
        // The name the service gave the account, kept for the comparison after the second sign-in.
        const std::string userName = g_username;

        ClickButton(g_hub_user_edit_btn);
        TypeText(g_hub_user_name_entry, "Nueva Usuaria");
        ActivateEntry(g_hub_user_name_entry);
        EXPECT_EQ(ShownText(g_hub_user_name_label), "NuevaUsuaria");

        on_logout_clicked(nullptr, nullptr);
        ASSERT_TRUE(PumpUntil([] { return VisiblePage() == "login"; }, 2000));
        // Signs in again, so the first run ends with a stored session for the next one to restore.
        ASSERT_TRUE(SignInThroughTheLoginPage(kEmail, kPassword));
        EXPECT_EQ(ShownText(g_hub_user_name_label), userName);  // chosen again only at the next start
    });
    // Stands in for a new process: the identity in memory is emptied, so the hub and the names
    // below must come from what was saved.
    g_username[0] = g_session_token[0] = g_display_name[0] = '\0';
    RunInsideApplication([&] {
        EXPECT_EQ(VisiblePage(), "hub");  // the stored session, without typing anything
        EXPECT_EQ(ShownText(g_hub_user_name_label), "NuevaUsuaria");
        EXPECT_EQ(ShownText(g_hub_user_email_label), kEmail);
    });
}

}  // namespace
