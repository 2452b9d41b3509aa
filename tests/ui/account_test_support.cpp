// Shared fixture of the account screens' tests (see account_test_support.h).
#include "account_test_support.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <cstdlib>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "ui/views/login_page.h"
#include "ui/shell/gui_shell.h"

// Sets up the account screens' tests and drives the real window for them. SetUp and TearDown clear
// the application's global account state, and a test then picks its backend, either a real server
// process or a scripted HTTP one, whose address goes into VELTO_BACKEND_URL. The free functions
// type, click and resize through the application's global widgets and read back what is shown.
LocalServiceOptions AccountServiceOptions() {
    LocalServiceOptions options;
    options.demo = true;  // the demo account with its spaces
    return options;
}

void AccountWindowTest::SetUp() {
    WindowTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be checked here
    // as well.
    if (IsSkipped()) return;
    g_language = 0;
    // These buffers outlive a test, so one test's sign-in would otherwise be visible to the next.
    // A zero first byte makes each an empty string.
    g_display_name[0] = '\0';
    g_server_address[0] = '\0';  // no server chosen on an earlier test's page
    g_username[0] = g_user_email[0] = g_user_id[0] = g_session_token[0] = '\0';
}

void AccountWindowTest::TearDown() {
    if (m_service.pid > 0) LocalService_Stop(&m_service);
    m_scripted.Stop();
    g_username[0] = g_user_email[0] = g_user_id[0] = g_session_token[0] = '\0';
    g_language = 0;
}

bool AccountWindowTest::StartService() {
    if (!LocalService_Start(&m_service, AccountServiceOptions())) return false;
    // Set after the start, because the address is drawn there.
    setenv("VELTO_BACKEND_URL", m_service.BackendUrl().c_str(), 1);
    return true;
}

bool AccountWindowTest::UseScriptedBackend(ScriptedHttpServer::Handler handler) {
    if (!m_scripted.Start(std::move(handler))) return false;
    setenv("VELTO_BACKEND_URL", m_scripted.BaseUrl().c_str(), 1);
    return true;
}

std::string AccountWindowTest::SessionFile() const { return m_data.File("TolvanePro/auth_session.txt"); }

bool AccountWindowTest::SessionStored() const { return FileExists(SessionFile()); }

// True once the width is within 24 px of the request: 800 accepts 776 to 824. The height is not
// checked. Without a window or off X11 it returns false and records no test failure itself.
bool ResizeMainWindow(int width, int height) {
    if (!g_window) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(g_window));
    GdkDisplay* display = gtk_widget_get_display(g_window);
    if (!GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    XResizeWindow(xdisplay, gdk_x11_surface_get_xid(surface), width, height);
    // Xlib buffers requests, so the resize is sent out before the wait begins.
    XFlush(xdisplay);
    // The X window also holds the shadow that GTK draws around the window
    // itself, a few pixels on each side.
    const bool done = PumpUntil([&] { return std::abs(gtk_widget_get_width(g_window) - width) <= 24; }, 3000);
    if (!done) ADD_FAILURE() << "the window stays " << gtk_widget_get_width(g_window) << " px wide";
    return done;
}

// Stops at the first step that fails. The page is read once after the click, with no wait of its
// own here.
bool SignInThroughTheLoginPage(const char* email, const char* password) {
    return TypeText(g_username_entry, email) && TypeText(g_password_entry, password) && ClickButton(g_login_btn) &&
           VisiblePage() == "hub";
}

std::string VisiblePage() {
    const char* page = g_main_stack ? gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)) : nullptr;
    return page ? page : "";
}

void ExpectOneDialog(const DialogRecorder& dialogs, const std::string& title, const std::string& text, int kind) {
    // ASSERT_EQ leaves this function on a mismatch, so Last() is not read when there is no dialog.
    // The calling test goes on.
    ASSERT_EQ(dialogs.Count(), 1u);
    EXPECT_EQ(dialogs.Last().title, title);
    EXPECT_EQ(dialogs.Last().text, text);
    EXPECT_EQ(dialogs.Last().kind, kind);
}

// Gives a readable text for any widget, so a failed comparison tells what was there; types not
// handled here give their type name.
std::string ShownText(GtkWidget* widget) {
    if (!widget) return "(none)";
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        return label ? label : "";
    }
    if (GTK_IS_EDITABLE(widget)) {
        const std::string text = gtk_editable_get_text(GTK_EDITABLE(widget));
        // The brackets tell a hint from typed text: an empty field with the placeholder "Email"
        // gives "[Email]".
        return text.empty() ? "[" + Placeholder(widget) + "]" : text;
    }
    return G_OBJECT_TYPE_NAME(widget);
}

std::string Placeholder(GtkWidget* editable) {
    gchar* placeholder = nullptr;
    // g_object_get hands out a copy of the string, which the caller has to free.
    g_object_get(editable, "placeholder-text", &placeholder, nullptr);
    std::string text = placeholder ? placeholder : "";
    g_free(placeholder);
    return text;
}
