// The hub's chat panel in a real window against the local service: the rows
// of history pages, live messages, own messages and notices; Enter, keypad
// Enter and Shift+Enter; the dialogs; older pages at 8 px from the top;
// opening (a click on the space's row), switching and failing to open a
// space's chat; the room list following the room events; the texts in both
// languages; the input's limit and placeholder, links opened through the
// desktop's handler (a stand-in registered in a private XDG folder before
// GTK starts), unread counts and notifications (a stand-in notification
// server on the test's session bus), local times. (The share button, which
// needs a voice room, is in hub_share_tests.cpp.) Bob, the other member, is
// a plain WebSocket of the test.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "ui/flows/spaces_api.h"
#include "chat/chat_ws.h"
#include "dialog_recorder.h"
#include "file_checks.h"
#include "gtk_test_support.h"
#include "hub_test_support.h"
#include "platform/text.h"
#include "service_client.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/shell/language_ui.h"
#include "ui/shell/gui_shell.h"
#include "ui/views/settings_tab.h"

namespace {

/* --- Stand-ins of the desktop --- */

// The desktop as GIO sees it, made before anything reads it (GIO reads the
// handlers once): http and https open a script that writes the address to
// a file. Icons, schemas, themes and MIME data still come from the system.
struct PrivateDesktop {
    std::string root, opened;
    PrivateDesktop() {
        gchar* made = g_dir_make_tmp("velto-chat-desktop-XXXXXX", nullptr);
        root = made ? made : "/tmp";
        g_free(made);
        opened = root + "/opened.txt";
        const std::string data = root + "/data", system = root + "/system", config = root + "/config";
        g_mkdir_with_parents((data + "/applications").c_str(), 0700);
        g_mkdir_with_parents(system.c_str(), 0700);
        g_mkdir_with_parents(config.c_str(), 0700);
        for (const char* shared : {"icons", "glib-2.0", "mime", "themes"})
            symlink((std::string("/usr/share/") + shared).c_str(), (system + "/" + shared).c_str());
        const std::string script = root + "/browser.sh";
        // The script appends, so an address opened twice would leave two lines and be noticed. The
        // quotes keep the address in one piece.
        g_file_set_contents(script.c_str(), ("#!/bin/sh\necho \"$1\" >> " + opened + "\n").c_str(), -1, nullptr);
        // A file written by g_file_set_contents is not executable, and the desktop entry below
        // runs the script directly.
        chmod(script.c_str(), 0700);
        // The %u in the Exec line is replaced by one address, which reaches the script as $1.
        const std::string desktop = "[Desktop Entry]\nType=Application\nName=Browser stand-in\nNoDisplay=true\nExec=" +
                                    script + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        g_file_set_contents((data + "/applications/velto-chat-browser.desktop").c_str(), desktop.c_str(), -1, nullptr);
        // The desktop entry declares what it can open; this list makes it the default for both
        // schemes.
        g_file_set_contents((config + "/mimeapps.list").c_str(),
                            "[Default Applications]\nx-scheme-handler/http=velto-chat-browser.desktop\n"
                            "x-scheme-handler/https=velto-chat-browser.desktop\n",
                            -1, nullptr);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", system.c_str(), 1);
    }
};
// Being at namespace scope, it is constructed before main and so before the suite's set-up
// initialises GTK. Building it in a fixture would set the XDG variables after GTK has started.
const PrivateDesktop g_desktop;

// The desktop's notification server on the test's session bus: it records
// what the app shows and clicks a notification's default action.
class FakeNotificationServer {
public:
    struct Shown {
        guint32 id;
        std::string summary, body;
    };
    std::vector<Shown> shown;

    // Puts the object on the bus before asking for the name, so that whoever sees the name owned
    // also finds something to call. False means there is no session bus or the name was not
    // obtained within 3 seconds.
    bool Start() {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};
        m_object = g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                     &kVTable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        m_owner = g_bus_own_name_on_connection(m_bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_acquired, nullptr, this, nullptr);
        // Ownership is reported through the main context, so on_acquired can set m_owned while the
        // loop is pumped here.
        return PumpUntil([this] { return m_owned; }, 3000);
    }
    // Undoes Start in reverse order, with the connection released last because the other two steps
    // need it. Each part is checked since Start can return before it exists.
    ~FakeNotificationServer() {
        if (m_owner) g_bus_unown_name(m_owner);
        if (m_object) g_dbus_connection_unregister_object(m_bus, m_object);
        if (m_bus) g_object_unref(m_bus);
    }
    // The person clicks the notification.
    void Click(guint32 id) {
        // Without a destination the signal is broadcast to whoever subscribed. "default" is the
        // key of the action that a click on the notification itself stands for.
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    }

private:
    static constexpr const char* kInterface =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "</interface></node>";

    static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<FakeNotificationServer*>(self)->m_owned = true;
    }
    // Each branch answers the invocation exactly once, as GDBus requires; a call left unanswered
    // would keep its sender waiting until a timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        if (strcmp(method, "Notify") == 0) {
            const gchar *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            // Children 1, 3 and 4 of the arguments are the replaced id, the summary and the body.
            // "&s" borrows the strings from parameters, so they are copied into shown before the
            // call ends.
            g_variant_get_child(parameters, 1, "u", &replaces);
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            // A non-zero replaced id is kept; otherwise ids count up from 1, because 0 means
            // "replaces nothing". Both cases add an entry to shown, so its size counts the Notify
            // calls and not the notifications on screen.
            const guint32 id = replaces ? replaces : ++self->m_next_id;
            self->shown.push_back({id, summary ? summary : "", body ? body : ""});
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (strcmp(method, "GetCapabilities") == 0) {
            const gchar* capabilities[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        } else if (strcmp(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velto", "1", "1.2"));
        } else {
            // The other method in the interface, CloseNotification, returns nothing, so an empty
            // reply is its whole answer.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GDBusConnection* m_bus = nullptr;
    guint m_object = 0, m_owner = 0;
    bool m_owned = false;
    guint32 m_next_id = 0;
};

class ChatPanelTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A skip in the base class returns from the base SetUp alone. Without this check the
        // service would be started for a test that is not going to run.
        if (IsSkipped()) return;
        // Language 1 is English, which most expected texts below assume; the language test
        // switches to 0, Spanish, and back.
        g_language = 1;
        ClearHubModel();
        ASSERT_TRUE(LocalService_Start(&service_));
        alice_ = SignUp(service_, "alice@example.com");
        bob_ = SignUp(service_, "bob@example.com");
        shared_ = CreateSpace(service_, alice_, "Shared");
        other_ = CreateSpace(service_, alice_, "Other");
        // Alice owns both spaces and Bob comes in by invite code, so he is a member of both and
        // can write in either from a connection of his own.
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, shared_));
        JoinByCode(service_, bob_, InviteCodeOf(service_, alice_, other_));
    }
    void TearDown() override {
        ClearHubModel();
        if (service_.pid > 0) LocalService_Stop(&service_);
        // These globals belong to the process, not to the fixture: left as they are, the next test
        // would begin with Alice signed in.
        g_session_token[0] = g_user_id[0] = g_username[0] = g_display_name[0] = '\0';
        g_language = 0;
    }

    std::string WsUrl() const { return "ws://" + service_.address + ":" + std::to_string(service_.wsPort) + "/"; }

    // Runs body on the hub of a real window, signed in as Alice with her spaces loaded.
    void OnHub(const std::function<void()>& body) {
        // The session is planted in the globals instead of going through the sign-in form. The
        // order matters: address and token come before the requests that need them, and the spaces
        // are loaded before the hub page is shown. Capturing by reference works because
        // RunInsideApplication returns after the body has run.
        RunInsideApplication([&] {
            Text_Copy(g_backend_url, sizeof(g_backend_url), service_.BackendUrl().c_str());
            sync_voice_server_from_backend_url(g_backend_url);
            Text_Copy(g_session_token, sizeof(g_session_token), alice_.token.c_str());
            Text_Copy(g_user_id, sizeof(g_user_id), alice_.id.c_str());
            Text_Copy(g_username, sizeof(g_username), alice_.username.c_str());
            char error[256] = "";
            ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
            // What our service offers beyond the base protocol (long messages among them).
            service_caps_discover(g_backend_url);
            switch_to_hub_page();
            // Switching the page does not put its widgets on screen at once, and the actions used
            // by the bodies refuse a widget that is not mapped.
            ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_hub_chat_list); }, 3000));
            body();
        });
    }

    static int IndexOf(const std::string& id) { return find_hub_space_index_by_id(id.c_str()); }

    // The assertion returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    static void ClickSpace(const std::string& id) { ASSERT_TRUE(OpenSpaceAsClicked(IndexOf(id))); }

    // Bob on a WebSocket of his own, in a space's chat.
    bool BobJoins(WsClient& bob, const std::string& space) {
        // Joining is tried only after the connection succeeded. The WsClient belongs to the test,
        // since one test keeps two of them open in different spaces.
        return bob.Connect(WsUrl()) && bob.AuthAndJoin(bob_.token, space);
    }
    // The text is spliced into the JSON as it stands, so a caller must escape quotes, backslashes
    // and line breaks itself. Waiting for the service's answer means the message has gone through
    // before the next step, though the window may not have received its copy yet.
    static void Says(WsClient& client, const TestUser& user, const std::string& space, const std::string& text) {
        client.Send(SessionMessage("message:send", space, user.token, ",\"text\":\"" + text + "\""));
        ASSERT_FALSE(client.WaitFor("message:new").empty());
    }

    LocalService service_;
    TestUser alice_, bob_;
    std::string shared_, other_;
};

/* --- Reading the panel --- */

using ShownRow = ShownChatRow;

GtkWidget* Named(GtkWidget* row, const char* name) { return ChatRowPart(row, name); }

std::string LabelText(GtkWidget* label) { return label ? gtk_label_get_text(GTK_LABEL(label)) : ""; }

// Reads the widgets anew at each call. The result is a snapshot, so tests call it again after
// pumping instead of keeping an old one.
std::vector<ShownRow> Rows() {
    std::vector<ShownRow> rows;
    for (GtkWidget* row : ListRows(g_hub_chat_list)) rows.push_back(ReadChatRow(row));
    return rows;
}

int RowsWithText(const std::string& text) {
    int count = 0;
    // The comparison adds 1 or 0 and needs the whole text to match, so a message contained in a
    // longer one is not counted.
    for (const ShownRow& row : Rows()) count += row.text == text;
    return count;
}

std::string InputText() {
    std::vector<char> text(64 * 1024);
    get_hub_chat_input_text(text.data(), text.size());
    return text.data();
}

// "name [14:05]": today's messages show their local time alone.
bool HeaderOf(const std::string& header, const std::string& sender) {
    // With sender "bob", "bob [14:05]" matches while "bob [9:05]" or a header with a date does
    // not. The name becomes part of the pattern, so it must hold no characters special to a
    // regular expression.
    return std::regex_match(header, std::regex(sender + R"( \[\d\d:\d\d\])"));
}

// Every row looks alike, whatever brought it; a message's text can be
// selected and copied, a notice's not.
void ExpectLook(GtkWidget* row, bool notice = false) {
    ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(row));
    EXPECT_FALSE(gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(row)));
    EXPECT_FALSE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row)));
    GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row));
    ASSERT_TRUE(GTK_IS_BOX(box));
    EXPECT_TRUE(gtk_widget_has_css_class(box, "chat-row"));
    EXPECT_EQ(gtk_widget_has_css_class(box, "chat-notice"), notice);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 2);
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), GTK_ORIENTATION_VERTICAL);
    GtkWidget* text = Named(row, "chat-text");
    ASSERT_TRUE(text);
    EXPECT_TRUE(gtk_widget_has_css_class(text, "settings-option-desc"));
    EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(text)));
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(text)), 0.0f);
    EXPECT_EQ(gtk_label_get_selectable(GTK_LABEL(text)), !notice);
    // Rows that continue a sender's block have no sender part, and for them these checks do not
    // apply. Where there is a sender, the time beside it must carry a tooltip.
    if (GtkWidget* sender = Named(row, "chat-sender")) {
        EXPECT_TRUE(gtk_widget_has_css_class(sender, "settings-option-title"));
        EXPECT_FALSE(std::string(gtk_widget_get_tooltip_text(Named(row, "chat-time"))).empty());
    }
}

/* --- Rows --- */

TEST_F(ChatPanelTest, HistoryLiveOwnAndNoticeRowsLookAlikeAndASenderShowsOncePerBlock) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    // In a raw string the escapes reach the service as JSON escapes, while the last word travels
    // as plain UTF-8. The row checked below must show both kinds decoded.
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, R"(quote \"here\", back\\slash, caf\u00e9 ñandú)"));
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "second"));
    OnHub([&] {
        // No chat open: the notice, with no time beside its "-".
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");
        ExpectLook(ListRows(g_hub_chat_list)[0], true);

        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Shared");
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        std::vector<ShownRow> rows = Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, "quote \"here\", back\\slash, café ñandú");
        EXPECT_EQ(rows[1].text, "second");
        for (GtkWidget* row : ListRows(g_hub_chat_list)) ExpectLook(row);
        EXPECT_TRUE(HeaderOf(rows[0].header, bob_.username)) << rows[0].header;
        EXPECT_EQ(rows[1].header, "");  // Bob again, a moment later

        Says(bob, bob_, shared_, "live one");
        // Says waited for Bob's copy of the message. The window has a connection of its own and
        // may get it later, hence the wait.
        ASSERT_TRUE(PumpUntil([] { return Rows().size() == 3; }, 3000));
        EXPECT_EQ(Rows()[2].text, "live one");
        EXPECT_EQ(Rows()[2].header, "");
        ExpectLook(ListRows(g_hub_chat_list)[2]);

        // Alice's own message shows at once under her name, and once: the
        // service's echo reaches her as it reaches Bob.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "mine"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ASSERT_EQ(Rows().size(), 4u);
        EXPECT_TRUE(HeaderOf(Rows()[3].header, alice_.username)) << Rows()[3].header;
        EXPECT_EQ(Rows()[3].text, "mine");
        ExpectLook(ListRows(g_hub_chat_list)[3]);
        EXPECT_EQ(InputText(), "");
        ASSERT_FALSE(bob.WaitFor("message:new").empty());
        // Bob has his copy by now; the extra 300 ms give the window's own echo time to arrive.
        // Counting earlier could miss a second "mine" row.
        PumpFor(300);
        EXPECT_EQ(RowsWithText("mine"), 1);
        EXPECT_EQ(Rows().size(), 4u);
        EXPECT_TRUE(chat_ws_connection_is_usable());
    });
    // The window's main loop has returned: the connection was stopped before anything was cleaned up.
    EXPECT_FALSE(chat_ws_connection_is_usable());
}

TEST_F(ChatPanelTest, EnterAndKeypadEnterSendShiftEnterBreaksTheLine) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const struct {
            guint key;
            GdkModifierType state;
            bool sends;
        } cases[] = {
            {GDK_KEY_Return, GdkModifierType(0), true},
            {GDK_KEY_KP_Enter, GdkModifierType(0), true},
            {GDK_KEY_Return, GDK_CONTROL_MASK, true},
            {GDK_KEY_KP_Enter, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK), true},
            {GDK_KEY_Return, GDK_SHIFT_MASK, false},
            {GDK_KEY_KP_Enter, GDK_SHIFT_MASK, false},
            {GDK_KEY_a, GdkModifierType(0), false},
        };
        // Numbering the cases gives each its own text, so a row left by an earlier case cannot be
        // mistaken for this one's.
        int n = 0;
        for (const auto& c : cases) {
            const std::string text = "key case " + std::to_string(n++);
            SCOPED_TRACE(text);
            ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, text.c_str()));
            bool handled = false;
            ASSERT_TRUE(PressKey(g_hub_chat_input_view, c.key, c.state, &handled));
            // Enter sends with Control or Alt held too; Shift is what prevents it. A key that does
            // not send must be reported as unhandled, so that the text view can treat it as
            // ordinary typing.
            EXPECT_EQ(handled, c.sends);
            EXPECT_EQ(RowsWithText(text), c.sends ? 1 : 0);
            // PressKey emits the controller's signal and no real key event, so the text view does
            // not insert anything by itself. That is why the Shift+Enter cases expect the text
            // unchanged, without a line break added.
            EXPECT_EQ(InputText(), c.sends ? "" : text);
        }
        // What Shift+Enter put in is a line break: our service takes it.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "line one\nline two"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        EXPECT_EQ(RowsWithText("line one\nline two"), 1);
    });
}

// The dialog a send gave: titled "Room", with its text and kind.
void ExpectRoomDialog(const DialogRecorder& dialogs, size_t count, const char* text, int kind) {
    // count is the total since the recorder was made, so a match also shows that no unexpected
    // dialog came in between. The assertion keeps Last from being read when there is none.
    ASSERT_EQ(dialogs.Count(), count);
    EXPECT_EQ(dialogs.Last().title, "Room");
    EXPECT_EQ(dialogs.Last().text, text);
    EXPECT_EQ(dialogs.Last().kind, kind);
}

TEST_F(ChatPanelTest, DialogsForNoChatNothingToSendAndAFailedSend) {
    OnHub([&] {
        DialogRecorder dialogs;
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "hello"));
        ASSERT_TRUE(ClickButton(g_hub_chat_send_btn));
        ExpectRoomDialog(dialogs, 1, "Select a room first.", 1);
        // A refused send leaves the text in the input, so nothing typed is lost. The two cases
        // below hold to the same rule.
        EXPECT_EQ(InputText(), "hello");

        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const size_t shown = Rows().size();
        // Spaces, tabs and line breaks alone count as nothing to send, and the input keeps them
        // untouched.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "  \n\t  "));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ExpectRoomDialog(dialogs, 2, "Write a message to send.", 1);
        EXPECT_EQ(InputText(), "  \n\t  ");
        EXPECT_EQ(Rows().size(), shown);

        // The service goes away while the chat is open, so this send gets past the earlier checks
        // and fails on the connection itself.
        LocalService_Stop(&service_);
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "lost"));
        ASSERT_TRUE(ClickButton(g_hub_chat_send_btn));
        ExpectRoomDialog(dialogs, 3, "No se pudo enviar mensaje por socket de chat", 3);
        EXPECT_EQ(InputText(), "lost");
        EXPECT_EQ(RowsWithText("lost"), 0);
    });
}

/* --- History --- */

// Text of about that many bytes in words, as people write.
std::string Words(size_t bytes) {
    // Adds 6 bytes at a time while they fit, then 3 more, so the result can go slightly over:
    // Words(2900) is 483 times 6, or 2898, plus 3, which makes 2901 bytes.
    std::string text;
    while (text.size() + 6 <= bytes) text += "words ";
    return text + "end";
}

GtkAdjustment* ChatScroll() { return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_hub_chat_scroll)); }
// The largest value the scroll position can take: content 1200 px high in a view of 400 px ends at
// 800.
double ChatEnd() { return gtk_adjustment_get_upper(ChatScroll()) - gtk_adjustment_get_page_size(ChatScroll()); }

// The end of the chat list's last row is laid out inside the visible part of the list.
bool LastRowIsInView() {
    std::vector<GtkWidget*> rows = ListRows(g_hub_chat_list);
    graphene_rect_t bounds;
    // The bounds are relative to the scrolled window, not to the list, so they already take the
    // scroll position into account. An empty list or a row that cannot be measured counts as not
    // in view.
    if (rows.empty() || !gtk_widget_compute_bounds(rows.back(), g_hub_chat_scroll, &bounds)) return false;
    const float bottom = bounds.origin.y + bounds.size.height;
    // Allows one pixel for rounding: in a view 400 px high, a bottom edge at 401 passes and one at
    // 402 does not. Zero or less means that the row lies above the view.
    return bottom > 0 && bottom <= gtk_widget_get_height(g_hub_chat_scroll) + 1;
}

// Where a row stands in the view, from its top edge.
float RowTop(GtkWidget* row) {
    graphene_rect_t bounds;
    // The fallback is far outside any view, so a row that could not be measured fails a comparison
    // instead of passing as 0.
    return gtk_widget_compute_bounds(row, g_hub_chat_scroll, &bounds) ? bounds.origin.y : -1e9f;
}

// The list has settled (its height no longer changes) and stands at its end.
bool SettledAtTheEnd() {
    double last = -1;
    // Compares readings 60 ms apart and stops when two agree, or after 50 rounds, about 3 seconds.
    // Starting from -1 makes sure that at least one wait takes place.
    for (int i = 0; i < 50 && last != ChatEnd(); ++i) {
        last = ChatEnd();
        PumpFor(60);
    }
    return gtk_adjustment_get_value(ChatScroll()) == ChatEnd();
}

GtkWidget* NewMessagesMarker() {
    // The search starts one level above the input box, because the marker is not looked for among
    // the input's own parts.
    return FindWidget(gtk_widget_get_parent(g_hub_chat_input_box),
                      [](GtkWidget* widget) { return gtk_widget_has_css_class(widget, "chat-new-messages"); });
}

TEST_F(ChatPanelTest, OpensAtTheNewestAndEachOlderPageKeepsTheReadingPlace) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    // Long texts make the service cut its pages by size: three pages.
    const int kMessages = 48;
    // Labels have a fixed width of three characters, "m07" or "m47", so that the first three
    // characters of a row's text give the label back.
    auto label_of = [](int i) { return "m" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
    // Each text is 3 + 1 + 2901 = 2905 bytes, so the 48 messages come to 139,440 bytes, too much
    // for the service to put in one page.
    for (int i = 0; i < kMessages; ++i)
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, label_of(i) + " " + Words(2900)));
    auto labels = [] {
        std::vector<std::string> shown;
        for (const ShownRow& row : Rows()) shown.push_back(row.text.substr(0, 3));
        return shown;
    };
    // A loaded page leaves three lines in this log. The fixture gives each test a working
    // directory of its own, so the count starts at zero.
    auto pages = [] { return ReadLines("chat_history_recovery.log").size() / 3; };
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        const size_t first = Rows().size();
        // These bounds make the rest of the test meaningful: the first page must have enough rows
        // to scroll, and hold less than half of the messages so that more than one older page
        // remains.
        ASSERT_GT(first, 3u);
        ASSERT_LT(first, static_cast<size_t>(kMessages) / 2);
        EXPECT_EQ(labels().back(), label_of(kMessages - 1));
        EXPECT_EQ(Rows().back().text, label_of(kMessages - 1) + " " + Words(2900));  // whole
        // The newest message is at the bottom, in view.
        ASSERT_TRUE(PumpUntil([] { return ChatEnd() > 500; }, 30000));
        EXPECT_TRUE(SettledAtTheEnd());
        EXPECT_TRUE(LastRowIsInView());

        GtkAdjustment* scroll = ChatScroll();
        gtk_adjustment_set_value(scroll, 300.0);
        // One pixel short of the threshold. The jump to 300 first leaves the end of the list, and
        // neither position may ask for a page.
        gtk_adjustment_set_value(scroll, 9.0);
        EXPECT_FALSE(g_hub_chat_loading_history);
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));

        // At 8 px from the top the older page is asked for; the row on top
        // stays where it was when it arrives.
        gtk_adjustment_set_value(scroll, 8.0);
        // Setting the adjustment runs its handlers before it returns, so the request must already
        // be under way here without any pumping.
        EXPECT_TRUE(g_hub_chat_loading_history);
        EXPECT_TRUE(gtk_widget_get_visible(g_hub_chat_loading_label));
        EXPECT_EQ(LabelText(g_hub_chat_loading_label), "Recovering previous messages...");
        gtk_adjustment_set_value(scroll, 2.0);  // while the page is on its way: no second request
        PumpFor(100);
        const float reading_top = RowTop(ListRows(g_hub_chat_list)[0]);
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
        EXPECT_EQ(pages(), 2u);
        const size_t second = Rows().size();
        ASSERT_GT(second, first);
        ASSERT_LT(second, static_cast<size_t>(kMessages));
        // Once the new rows are laid out, the row that was on top is where it was.
        ASSERT_TRUE(PumpUntil([&] { return gtk_adjustment_get_value(scroll) > 100.0; }, 5000));
        PumpFor(100);
        // Older rows go in above, so the former top row moves down by as many places as were
        // added: with 10 rows growing to 22 it is now row 12. Its distance from the top of the
        // view may change by one pixel at most.
        EXPECT_NEAR(RowTop(ListRows(g_hub_chat_list)[second - first]), reading_top, 1.0);
        // The same row checked by its text: if the first page held 10 messages, it began at m38,
        // that is 48 - 10.
        EXPECT_EQ(Rows()[second - first].text.substr(0, 3), label_of(kMessages - static_cast<int>(first)));

        // The top reached again: the next page, without scrolling down first.
        gtk_adjustment_set_value(scroll, 0.0);
        ASSERT_TRUE(PumpUntil([&] { return pages() == 3u && !g_hub_chat_loading_history; }, 5000));
        std::vector<std::string> all = labels();
        ASSERT_EQ(all.size(), static_cast<size_t>(kMessages));
        // Comparing each position with its label shows that the pages join without a gap, a repeat
        // or a change of order.
        for (int i = 0; i < kMessages; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], label_of(i));

        // The oldest page said there is nothing older: the top asks for no more.
        PumpFor(200);
        gtk_adjustment_set_value(scroll, 400.0);
        // The detour to 400 is needed because setting an adjustment to the value it already has
        // emits no signal, and the top would not count as reached again.
        gtk_adjustment_set_value(scroll, 0.0);
        EXPECT_FALSE(g_hub_chat_loading_history);
        PumpFor(300);
        EXPECT_EQ(pages(), 3u);
    });
}

TEST_F(ChatPanelTest, NewMessagesFollowTheBottomWhileItIsShownElseTheMarkerCountsThem) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "early " + std::string(400, 'e')));
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        GtkAdjustment* scroll = ChatScroll();
        // Following and not following can be told apart only if the list is clearly taller than
        // the view, so the test makes sure of that first.
        ASSERT_TRUE(PumpUntil([&] { return ChatEnd() > 200; }, 3000));
        ASSERT_TRUE(SettledAtTheEnd());
        GtkWidget* marker = NewMessagesMarker();
        ASSERT_TRUE(marker);
        EXPECT_FALSE(gtk_widget_get_visible(marker));

        const double old_end = ChatEnd();
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "followed"));
        // Both halves are needed. The view was already at the end before the message came, so the
        // second half alone would hold at once; the first shows that the new row has been laid
        // out.
        ASSERT_TRUE(PumpUntil([&] { return ChatEnd() > old_end && gtk_adjustment_get_value(scroll) == ChatEnd(); }, 3000));
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
        EXPECT_FALSE(gtk_widget_get_visible(marker));

        // Scrolled up: the view stays, and the marker says what came in below.
        gtk_adjustment_set_value(scroll, 100.0);
        for (const char* text : {"not followed", "nor this"}) {
            ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, text));
            ASSERT_TRUE(PumpUntil([&] { return RowsWithText(text) == 1; }, 3000));
        }
        PumpFor(200);
        // An exact comparison: messages arriving below must not move the reading place at all.
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 100.0);
        EXPECT_FALSE(LastRowIsInView());
        EXPECT_TRUE(gtk_widget_get_visible(marker));
        // Two messages came in while the view was scrolled up, hence the 2; "followed" was seen at
        // the bottom and is not counted.
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(marker))), "\u2193 New messages (2)");
        ASSERT_TRUE(ClickButton(marker));
        ASSERT_TRUE(PumpUntil([&] { return gtk_adjustment_get_value(scroll) == ChatEnd(); }, 3000));
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
        EXPECT_FALSE(gtk_widget_get_visible(marker));

        // The user's own message is always brought into view...
        gtk_adjustment_set_value(scroll, 100.0);
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, "my own"));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        ASSERT_TRUE(PumpUntil([&] { return gtk_adjustment_get_value(scroll) == ChatEnd(); }, 3000));
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
        // ...and from there on the list follows what others write.
        const double own_end = ChatEnd();
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "answer " + std::string(300, 'a')));
        // Again the list must first have grown. Otherwise the end reached by the user's own
        // message would satisfy the condition before the answer arrived.
        ASSERT_TRUE(PumpUntil([&] { return ChatEnd() > own_end && gtk_adjustment_get_value(scroll) == ChatEnd(); }, 3000))
            << gtk_adjustment_get_value(scroll) << " of " << ChatEnd();
        EXPECT_TRUE(PumpUntil(LastRowIsInView, 1000));
    });
}

TEST_F(ChatPanelTest, SwitchingSpacesLoadsEachNewestPageAndTheSameSpaceIsNotReloaded) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "in shared"));
    // A second connection, because the first one is in Shared's chat and each message is sent from
    // a connection that joined the space.
    WsClient bob_other;
    ASSERT_TRUE(BobJoins(bob_other, other_));
    ASSERT_NO_FATAL_FAILURE(Says(bob_other, bob_, other_, "in other"));
    OnHub([&] {
        auto pages = [] { return ReadLines("chat_history_recovery.log").size() / 3; };
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].text, "in shared");
        EXPECT_EQ(pages(), 1u);

        // The same space again (GTK selects a row once: a room of it first): nothing is reloaded.
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        // That nothing was loaded can only be seen by letting time pass, so the test waits before
        // it counts the pages again.
        PumpFor(300);
        EXPECT_EQ(pages(), 1u);
        EXPECT_EQ(Rows().size(), 1u);

        // Goes to Other and then back to Shared. Both visits load a page, the return included,
        // which with the first opening makes the three counted below.
        for (const auto& [space, title, text] : {std::tuple{other_, "Other", "in other"},
                                                 std::tuple{shared_, "Shared", "in shared"}}) {
            ASSERT_NO_FATAL_FAILURE(ClickSpace(space));
            EXPECT_EQ(LabelText(g_hub_chat_title_label), title);
            ASSERT_EQ(Rows().size(), 1u) << title;
            EXPECT_EQ(Rows()[0].text, text);
            EXPECT_STREQ(g_hub_chat_scope_id, space.c_str());
        }
        EXPECT_EQ(pages(), 3u);

        // A message of the space left behind does not land in the chat shown.
        ASSERT_NO_FATAL_FAILURE(Says(bob_other, bob_, other_, "elsewhere"));
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "here"));
        // "elsewhere" had gone through the service before "here" was sent, so once "here" is shown
        // the earlier message has had its chance to appear in the wrong chat.
        ASSERT_TRUE(PumpUntil([] { return RowsWithText("here") == 1; }, 3000));
        EXPECT_EQ(RowsWithText("elsewhere"), 0);
    });
}

TEST_F(ChatPanelTest, AfterTheServiceComesBackTheSameSpaceAgainShowsWhatWasSaidMeanwhile) {
    OnHub([&] {
        auto pages = [] { return ReadLines("chat_history_recovery.log").size() / 3; };
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_EQ(pages(), 1u);
        LocalService_Stop(&service_);
        // The window has to notice the loss first. A restart before that would leave the old
        // connection's state undecided when the space is clicked again.
        ASSERT_TRUE(PumpUntil([] { return !chat_ws_connection_is_usable(); }, 3000));
        // Bob's token and the space's id are used again below, so the test relies on the service
        // keeping its data across the restart.
        ASSERT_TRUE(LocalService_Restart(&service_));
        WsClient bob;
        ASSERT_TRUE(BobJoins(bob, shared_));
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "while you were away"));

        // The same space clicked again (GTK selects a row once: a room of it first).
        // A late answer (a picture) redraws the list and selects the space's row
        // again: the room is clicked once the window has no answer still to come.
        ASSERT_TRUE(WaitForAnswers());
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_TRUE(PumpUntil([] { return RowsWithText("while you were away") == 1; }, 3000));
        // The click that changed nothing in the previous test loads a page here, because the
        // connection is a new one and messages may have been missed in between.
        EXPECT_EQ(pages(), 2u);

        // On the same connection a click again reloads nothing.
        ASSERT_TRUE(SelectRow(HubListRow(IndexOf(shared_), 0)));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        PumpFor(300);
        EXPECT_EQ(pages(), 2u);
        EXPECT_EQ(RowsWithText("while you were away"), 1);
    });
}

TEST_F(ChatPanelTest, NoSpaceOrAChatThatCannotBeOpened) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        // The count is one past the last valid index, which stands for no space selected. The chat
        // that was open must be closed and its scope emptied.
        show_hub_space_info_view_for_index(g_hub_server_count);
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Select a space or room");
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");
        EXPECT_STREQ(g_hub_chat_scope_id, "");

        LocalService_Stop(&service_);
        // Ending the connection as well forces the next opening to connect afresh, which cannot
        // work with the service stopped.
        chat_ws_stop();
        show_hub_space_info_view_for_index(IndexOf(other_));
        WaitForAnswers();  // the connection's waits run on the main loop
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Other");
        ASSERT_EQ(Rows().size(), 1u);
        EXPECT_EQ(Rows()[0].header, "-");
        EXPECT_EQ(Rows()[0].text, "No se pudo cargar el chat del espacio");
        // A failed opening must also end the loading state; a flag left set would make the panel
        // look as if a page were still on its way.
        EXPECT_FALSE(gtk_widget_get_visible(g_hub_chat_loading_label));
        EXPECT_FALSE(g_hub_chat_loading_history);
        EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_hub_center_stack)), "hub-room-chat");
    });
}

/* --- The input --- */

GtkWidget* InputPart(const char* css_class) {
    return FindWidget(g_hub_chat_input_box,
                      [css_class](GtkWidget* widget) { return gtk_widget_has_css_class(widget, css_class); });
}

TEST_F(ChatPanelTest, TheInputScrollsBeyondFiveLinesShowsItsPlaceholderAndRefusesTooLongAText) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        GtkWidget* placeholder = InputPart("chat-input-placeholder");
        ASSERT_TRUE(placeholder);
        EXPECT_TRUE(gtk_widget_get_visible(placeholder));
        EXPECT_EQ(LabelText(placeholder), "Write a message...");
        PumpFor(100);
        // Taken while the input is empty, to compare later with how much of the list is left when
        // the input has grown.
        const int list_height = gtk_widget_get_height(g_hub_chat_scroll);

        // Thirty lines: the input stops growing at about five and scrolls.
        std::string lines;
        for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\n";
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, lines.c_str()));
        PumpFor(200);
        EXPECT_FALSE(gtk_widget_get_visible(placeholder));
        GtkWidget* input_scroller = gtk_widget_get_parent(g_hub_chat_input_view);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(input_scroller));
        EXPECT_LT(gtk_widget_get_height(input_scroller), 8 * 20);
        // The content must exceed the visible height by at least 100 px. Together with the limit
        // of 160 px above, this shows that the input scrolls and does not merely cut the text off.
        EXPECT_GT(gtk_adjustment_get_upper(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(input_scroller))),
                  gtk_widget_get_height(input_scroller) + 100.0);
        // The list keeps at least 80 percent of its earlier height: 500 px before means 400 or
        // more now.
        EXPECT_GE(gtk_widget_get_height(g_hub_chat_scroll), list_height * 8 / 10);
        graphene_rect_t send;
        ASSERT_TRUE(gtk_widget_compute_bounds(g_hub_chat_send_btn, g_window, &send));
        // The lower edge of Send stays inside the window, so a long text cannot push the button
        // out of reach.
        EXPECT_LE(send.origin.y + send.size.height, gtk_widget_get_height(g_window));

        // Over our service's limit: the input says so, Send is off, Enter sends nothing.
        DialogRecorder dialogs;
        // One character over the limit of 4000, the smallest text that must be refused.
        const std::string over(4001, 'x');
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, over.c_str()));
        GtkWidget* counter = InputPart("error");
        ASSERT_TRUE(counter);
        EXPECT_TRUE(gtk_widget_get_visible(counter));
        EXPECT_EQ(LabelText(counter), "Too long to send: 4001 / 4000");
        EXPECT_FALSE(gtk_widget_get_sensitive(g_hub_chat_send_btn));
        ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
        // Enter does not depend on the Send button being sensitive, so the key path needs its own
        // refusal: one dialog, the text kept and no row added.
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().text, "This message is too long for the service. Shorten it to send it.");
        EXPECT_EQ(InputText().size(), over.size());
        EXPECT_EQ(RowsWithText(over), 0);

        // At the limit, with its line breaks, it goes whole.
        std::string longest = std::string(1999, 'y') + "\n" + std::string(2000, 'z');
        // 1999 characters, one line break and 2000 more make exactly 4000, so the break counts
        // towards the limit like any other character.
        ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, longest.c_str()));
        EXPECT_TRUE(gtk_widget_get_sensitive(g_hub_chat_send_btn));
        EXPECT_FALSE(InputPart("error"));
        ASSERT_TRUE(ClickButton(g_hub_chat_send_btn));
        ASSERT_TRUE(PumpUntil([&] { return RowsWithText(longest) == 1; }, 3000));
        // Checks what another member receives, not just the sender's own row, so a text shortened
        // or changed on the way would be noticed.
        EXPECT_EQ(JsonAt(bob.WaitFor("message:new"), "text"), longest);
        EXPECT_EQ(InputText(), "");
        EXPECT_TRUE(gtk_widget_get_visible(placeholder));
    });
}

/* --- Links, unread messages, notifications and times --- */

TEST_F(ChatPanelTest, OnlyWebLinksOpenAndThroughTheDesktopsHandler) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    // The address holds an ampersand and the text something that looks like markup. Both must be
    // escaped for the label, and neither may look different to the reader.
    ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, "see https://example.org/a?b=1&c=2 <b>not bold</b>"));
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        GtkWidget* text = Named(ListRows(g_hub_chat_list).back(), "chat-text");
        ASSERT_TRUE(text);
        EXPECT_EQ(LabelText(text), "see https://example.org/a?b=1&c=2 <b>not bold</b>");
        // gtk_label_get_text above returns what is displayed; this returns the markup behind it,
        // where the address has become a link and each & is written as &amp;.
        EXPECT_EQ(std::string(gtk_label_get_label(GTK_LABEL(text))),
                  "see <a href=\"https://example.org/a?b=1&amp;c=2\">https://example.org/a?b=1&amp;c=2</a> "
                  "&lt;b&gt;not bold&lt;/b&gt;");
        EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(text)));
        for (const char* uri : {"file:///etc/passwd", "https://example.org/a?b=1&c=2"}) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(text, "activate-link", uri, &handled);
            EXPECT_TRUE(handled) << uri;  // GTK's own opener never runs
        }
        ASSERT_TRUE(PumpUntil([] { return !ReadLines(g_desktop.opened).empty(); }, 5000));
        PumpFor(300);
        EXPECT_EQ(ReadLines(g_desktop.opened), (std::vector<std::string>{"https://example.org/a?b=1&c=2"}));
    });
}

// Gives the badge's text, or an empty string when the space has no row or its row no badge, so "no
// unread messages" and "a count" compare in the same way.
std::string UnreadBadge(int space_index) {
    GtkWidget* row = HubListRow(space_index);
    GtkWidget* badge = row ? FindWidget(row, [](GtkWidget* widget) {
        return strcmp(gtk_widget_get_name(widget), "chat-unread") == 0;
    })
                           : nullptr;
    return badge ? gtk_label_get_text(GTK_LABEL(badge)) : "";
}

TEST_F(ChatPanelTest, MessagesOfASpaceNotOnScreenCountAndNotifyAndTheNotificationOpensIt) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, other_));
    OnHub([&] {
        // Lives inside the body, so it leaves the bus before the application quits.
        FakeNotificationServer notifications;
        ASSERT_TRUE(notifications.Start());
        // The fixture turned notifications off because there is normally no server to take them.
        // The switch is set as well, so that the settings and the flag agree.
        g_chat_notifications_enabled = true;
        gtk_switch_set_active(GTK_SWITCH(g_notifications_switch), TRUE);
        // Both chats joined on the connection, Shared on screen.
        ASSERT_NO_FATAL_FAILURE(ClickSpace(other_));
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        EXPECT_EQ(UnreadBadge(IndexOf(other_)), "");

        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, other_, "ping one"));
        // Counting and notifying are waited for separately, since the notification makes its way
        // over the bus and may arrive after the badge has changed.
        ASSERT_TRUE(PumpUntil([&] { return UnreadBadge(IndexOf(other_)) == "1"; }, 3000));
        ASSERT_TRUE(PumpUntil([&] { return notifications.shown.size() == 1; }, 3000));
        EXPECT_EQ(notifications.shown[0].summary, bob_.username + " \u00b7 Other");
        EXPECT_EQ(notifications.shown[0].body, "ping one");
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, other_, "ping two"));
        ASSERT_TRUE(PumpUntil([&] { return UnreadBadge(IndexOf(other_)) == "2"; }, 3000));
        EXPECT_EQ(UnreadBadge(IndexOf(shared_)), "");
        EXPECT_EQ(RowsWithText("ping one"), 0);

        // The click opens the space: its messages are read.
        ASSERT_TRUE(PumpUntil([&] { return notifications.shown.size() == 2; }, 3000));
        notifications.Click(notifications.shown.back().id);
        // Waits for the message as well as the scope, because the space is selected before its
        // history has come back.
        ASSERT_TRUE(PumpUntil([&] { return std::string(g_hub_chat_scope_id) == other_ && RowsWithText("ping two") == 1; },
                              5000));
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Other");
        EXPECT_EQ(UnreadBadge(IndexOf(other_)), "");

        // Switched off in the settings (and remembered): counted, not shown.
        gtk_switch_set_active(GTK_SWITCH(g_notifications_switch), FALSE);
        // Turning the switch must change the flag at once through its handler, with no pumping and
        // no separate save.
        EXPECT_FALSE(g_chat_notifications_enabled);
        char settings[512];
        ASSERT_TRUE(get_settings_file_path(settings, sizeof(settings)));
        const std::vector<std::string> saved = ReadLines(settings);
        EXPECT_NE(std::find(saved.begin(), saved.end(), "notifications=off"), saved.end());
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, other_, "quiet"));
        ASSERT_TRUE(PumpUntil([&] { return UnreadBadge(IndexOf(other_)) == "1"; }, 3000));
        PumpFor(300);
        // The badge shows that the message was processed, and the 300 ms give a notification time
        // to come. The count staying at 2 then means that none was sent.
        EXPECT_EQ(notifications.shown.size(), 2u);
    });
}

TEST_F(ChatPanelTest, AMessageShowsTheSameLocalTimeLiveAndAfterAReopen) {
    WsClient bob;
    ASSERT_TRUE(BobJoins(bob, shared_));
    OnHub([&] {
        for (const char* zone : {"Europe/Madrid", "UTC"}) {
            SCOPED_TRACE(zone);
            setenv("TZ", zone, 1);
            // The C library keeps the zone it has read, so a changed TZ is applied explicitly.
            // Leaving the space and opening it again then puts its rows on screen under the new
            // zone.
            tzset();
            ASSERT_NO_FATAL_FAILURE(ClickSpace(other_));
            ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
            const std::string text = std::string("live in ") + zone;
            // Alice in between, so that Bob's message stands under his name and time.
            ASSERT_TRUE(TypeIntoTextView(g_hub_chat_input_view, (std::string("mine in ") + zone).c_str()));
            ASSERT_TRUE(PressKey(g_hub_chat_input_view, GDK_KEY_Return));
            ASSERT_NO_FATAL_FAILURE(Says(bob, bob_, shared_, text));
            ASSERT_TRUE(PumpUntil([&] { return RowsWithText(text) == 1; }, 3000));
            // Finds the row by its text and returns the time label for "shown", or its tooltip
            // otherwise. A missing row or time gives a readable placeholder, which fails the
            // comparison with the current time below instead of crashing.
            auto time_of = [&](const char* part) {
                for (GtkWidget* row : ListRows(g_hub_chat_list)) {
                    if (ReadChatRow(row).text != text) continue;
                    GtkWidget* time = Named(row, "chat-time");
                    if (!time) return std::string("(no time)");
                    return std::string(strcmp(part, "shown") == 0 ? gtk_label_get_text(GTK_LABEL(time))
                                                                  : gtk_widget_get_tooltip_text(time));
                }
                return std::string("(no row)");
            };
            const std::string live = time_of("shown"), live_full = time_of("full");
            char now[48];
            format_chat_time_short(chat_time_now(), chat_time_now(), now, sizeof(now));
            EXPECT_EQ(live, now);  // the same minute, as a rule
            EXPECT_NE(live_full.find(strcmp(zone, "UTC") == 0 ? " UTC" : " CET"), std::string::npos) << live_full;

            ASSERT_NO_FATAL_FAILURE(ClickSpace(other_));
            ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));  // now a history row
            // The live row got its time when the message arrived, this one from the loaded
            // history; both must give the same minute and the same full time.
            EXPECT_EQ(time_of("shown"), live);
            EXPECT_EQ(time_of("full"), live_full);
        }
        setenv("TZ", "UTC", 1);
        tzset();
    });
}

/* --- The room list and the texts --- */

TEST_F(ChatPanelTest, RoomEventsOfTheSelectedSpaceReloadItsRooms) {
    OnHub([&] {
        ASSERT_NO_FATAL_FAILURE(ClickSpace(shared_));
        HubServer& space = g_hub_servers[IndexOf(shared_)];
        // The subscription's snapshot loads the rooms.
        ASSERT_TRUE(PumpUntil([&] { return space.rooms_cached; }, 3000));
        // The room is created by a plain HTTP request outside the window, so the window can learn
        // of it only from the service. The rooms were waited for first, because a room made
        // earlier could simply have come with the initial load.
        HttpAnswer created = Http(service_, "POST", "/api/spaces/" + shared_ + "/rooms",
                                  "{\"sessionToken\":\"" + alice_.token + "\",\"name\":\"Gaming\"}");
        ASSERT_EQ(created.status, 201) << created.body;
        ASSERT_TRUE(PumpUntil(
            [&] {
                // Looks through the labels of all the rows, since the new room's position in the
                // list is not part of what is tested.
                for (GtkWidget* row : ListRows(g_servers_list)) {
                    for (const std::string& label : LabelTexts(row)) {
                        if (label == "Gaming") return true;
                    }
                }
                return false;
            },
            3000));
    });
}

TEST_F(ChatPanelTest, TextsFollowTheLanguageAndANewSpaceListClosesTheChat) {
    OnHub([&] {
        g_language = 0;
        // Changing g_language alone does not alter labels already on screen; this call rewrites
        // them, the empty chat's notice included.
        apply_language_to_ui();
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Selecciona un espacio o una sala");
        EXPECT_EQ(Rows()[0].text, "Aún no hay mensajes.");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_hub_chat_send_btn)), "Enviar");

        ASSERT_NO_FATAL_FAILURE(ClickSpace(other_));  // an empty chat
        EXPECT_EQ(Rows()[0].text, "Aún no hay mensajes.");
        g_language = 1;
        apply_language_to_ui();
        // The title is now a space's name, so it stays the same in either language while the
        // notice below it changes.
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Other");
        EXPECT_EQ(Rows()[0].text, "No messages yet.");

        char error[256] = "";
        // Loading the spaces again replaces the list that the open chat belonged to, so the chat
        // is closed: its scope is emptied and the title goes back to the prompt.
        ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
        EXPECT_STREQ(g_hub_chat_scope_type, "");
        EXPECT_STREQ(g_hub_chat_scope_id, "");
        EXPECT_EQ(LabelText(g_hub_chat_title_label), "Select a space or room");
    });
}

}  // namespace
