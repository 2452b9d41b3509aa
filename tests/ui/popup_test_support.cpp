// The hub popups' test fixture (see popup_test_support.h).
#include "popup_test_support.h"

#include <unistd.h>

#include "backend/auth_api.h"
#include "backend/local_files.h"
#include "backend/endpoints.h"
#include "ui/flows/rooms_api.h"
#include "ui/flows/spaces_api.h"
#include "platform/text.h"
#include "ui/shell/hub_page.h"
#include "ui/kit/hub_popup.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"

// Gives each popup test its own demo service and an English interface, then lets the test act on a
// hub that is already signed in. OnHub is the usual way in: it shows the hub, signs in through the
// backend calls instead of the login page, waits for the list and runs the test body. The session,
// the space list and the selection are globals shared with the application, so TearDown resets
// session and list. The free functions below wait for popups, find widgets and act on them as a
// person would.
void PopupTest::SetUp() {
    WindowTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before a service is started.
    if (IsSkipped()) return;
    // The style sheet and the default picture, as from the repository root.
    ASSERT_EQ(symlink(VELTO_RESOURCES_DIR, m_work.File("resources").c_str()), 0);
    LocalServiceOptions options;
    options.demo = true;
    ASSERT_TRUE(LocalService_Start(&m_service, options));
    setenv("VELTO_BACKEND_URL", m_service.BackendUrl().c_str(), 1);
    g_language = 1;
}

void PopupTest::TearDown() {
    // TearDown also runs after a skipped or failed SetUp, when there may be no service to stop.
    if (m_service.pid > 0) LocalService_Stop(&m_service);
    reset_hub_space_list();
    g_session_token[0] = g_user_id[0] = g_username[0] = '\0';
    g_language = 0;
}

void PopupTest::SignInAsDemo() {
    Text_Copy(g_backend_url, sizeof(g_backend_url), m_service.BackendUrl().c_str());
    char name[64], email[128], token[256], error[256];
    ASSERT_TRUE(backend_auth_login(kLocalServiceDemoEmail, kLocalServiceDemoPassword, name, sizeof(name), email,
                                   sizeof(email), token, sizeof(token), error, sizeof(error)))
        << error;
    // The backend calls read the session from globals, so the URL is set before the login and the
    // token before the spaces are loaded. The name and e-mail are received but not kept.
    Text_Copy(g_session_token, sizeof(g_session_token), token);
    ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
}

void PopupTest::UseAccount(const TestUser& user) {
    Text_Copy(g_session_token, sizeof(g_session_token), user.token.c_str());
    Text_Copy(g_user_id, sizeof(g_user_id), user.id.c_str());
    // Empties the list first, so that no space of the previous account remains when the new
    // account's spaces are loaded.
    reset_hub_space_list();
    char error[256];
    ASSERT_TRUE(backend_load_spaces(error, sizeof(error))) << error;
}

TestUser PopupTest::Demo() {
    HttpAnswer answer = Http(m_service, "POST", "/api/auth/login",
                             std::string("{\"email\":\"") + kLocalServiceDemoEmail + "\",\"password\":\"" +
                                 kLocalServiceDemoPassword + "\"}");
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. This login is a
    // separate request and leaves the application's session globals alone.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return {JsonAt(answer.body, "id"), JsonAt(answer.body, "email"), JsonAt(answer.body, "username"),
            JsonAt(answer.body, "sessionToken")};
}

void PopupTest::OnHub(const std::function<void()>& body) {
    RunInsideApplication([&] {
        switch_to_hub_page();
        SignInAsDemo();
        // A list that is not mapped yet has no place on the screen, and helpers such as RightClick
        // need one.
        ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_servers_list); }, 3000));
        body();
    });
}

// Gives the first match if two spaces share a name, and -1 if none has it; OpenSpace asserts that
// its index is valid.
int PopupTest::SpaceIndex(const char* name) {
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (strcmp(g_hub_servers[i].name, name) == 0) return i;
    }
    return -1;
}

void PopupTest::OpenSpace(int index) {
    ASSERT_TRUE(hub_space_index_is_valid(index));
    g_selected_server_index = index;
    Text_Copy(g_selected_space_id, sizeof(g_selected_space_id), g_hub_servers[index].space_id);
    char error[256];
    ASSERT_TRUE(backend_load_rooms(g_hub_servers[index].space_id, error, sizeof(error))) << error;
    // The rooms must be loaded before they are cached, and the list is redrawn last so that it
    // shows the new selection with its rooms.
    cache_selected_space_rooms();
    refresh_hub_server_list();
}

/* --- What a person sees --- */

GtkWidget* ShownPopup(int timeoutMs) {
    PumpUntil([] { return hub_popup_open() && gtk_widget_get_mapped(hub_popup_open()); }, timeoutMs);
    // Asks again after the wait, so a popup that never appeared within the time gives null.
    GtkWidget* popup = hub_popup_open();
    return popup && gtk_widget_get_mapped(popup) ? popup : nullptr;
}

bool PopupGone(int timeoutMs) {
    return PumpUntil([] { return hub_popup_open() == nullptr; }, timeoutMs);
}

std::string WindowTitle(GtkWidget* window) {
    const char* title = window ? gtk_window_get_title(GTK_WINDOW(window)) : nullptr;
    return title ? title : "";
}

GtkWidget* ButtonLabelled(GtkWidget* root, const std::string& text) {
    return FindWidget(root, [&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget)) return false;
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        const char* tooltip = gtk_widget_get_tooltip_text(widget);
        // The tooltip counts only for a button without a label, which is how icon buttons are
        // found; a labelled button is not matched by its tooltip.
        return (label && text == label) || (!label && tooltip && text == tooltip);
    });
}

std::vector<GtkWidget*> Entries(GtkWidget* root) {
    std::vector<GtkWidget*> entries;
    FindWidget(root, [&](GtkWidget* widget) {
        if (GTK_IS_ENTRY(widget)) entries.push_back(widget);
        // Answering false keeps the search going, so it visits the whole tree and collects the
        // entries on the way.
        return false;
    });
    return entries;
}

std::string EntryText(GtkWidget* entry) { return entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : ""; }

bool HasFocus(GtkWidget* window, GtkWidget* widget) {
    GtkWidget* focus = window && widget ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
    // In GTK 4 the focus sits on the text widget inside an entry, so a focused descendant counts
    // as well.
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

GtkWidget* SpaceListRow(int space_index, int room_index) {
    for (GtkWidget* row : ListRows(g_servers_list)) {
        // Rows store both numbers one higher, with room 0 marking the space's own row.
        // SpaceListRow(2, -1) therefore looks for 3 and 0, the row of the third space.
        if (hub_row_space_index(row) == space_index + 1 && hub_row_room_index(row) == room_index + 1) return row;
    }
    return nullptr;
}

int SelectedSpaceRow() {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(g_servers_list));
    // Gives -1 when nothing is selected and also when the selected row is a room.
    return row && hub_row_room_index(GTK_WIDGET(row)) == 0 ? hub_row_space_index(GTK_WIDGET(row)) - 1 : -1;
}

void RightClick(GtkWidget* row) {
    ASSERT_NE(row, nullptr);
    double x = 0, y = 0;
    // A rebuilt list is laid out a frame later: wait until the point over the row picks the row itself.
    // The row is held, so a rebuild meanwhile (a selection settling) fails here instead of clicking another row.
    g_object_ref(row);
    auto pointPicksRow = [row, &x, &y] {
        // A row that has left the list will not come back, so the wait ends at once and the check
        // after it reports the rebuild.
        if (gtk_widget_get_parent(row) != g_servers_list) return true;
        if (!gtk_widget_get_mapped(row) || gtk_widget_get_height(row) <= 0) return false;
        if (!gtk_widget_translate_coordinates(row, g_servers_list, 12, gtk_widget_get_height(row) / 2.0, &x, &y))
            return false;
        GtkWidget* picked = gtk_widget_pick(g_servers_list, x, y, GTK_PICK_DEFAULT);
        return picked && (picked == row || gtk_widget_is_ancestor(picked, row));
    };
    const bool picked = PumpUntil(pointPicksRow, 3000);
    // Read while the reference is still held, because the row may be destroyed by the unref on the
    // next line.
    const bool stillListed = gtk_widget_get_parent(row) == g_servers_list;
    g_object_unref(row);
    ASSERT_TRUE(stillListed) << "the list was rebuilt before the click";
    ASSERT_TRUE(picked);
    GtkEventController* gesture = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(g_servers_list);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !gesture; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(controller)) gesture = controller;
        // The list hands out a new reference for each item. The widget keeps its own, so the
        // gesture stays valid after this one is released.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(gesture, nullptr);
    g_signal_emit_by_name(gesture, "pressed", 1, x, y);
}

std::string ContextMenuEntry() {
    if (!g_hub_context_popover) return "";
    // The popover may close while the loop runs, so the condition tests the pointer each time.
    PumpUntil([] { return g_hub_context_popover && gtk_widget_get_mapped(g_hub_context_popover); }, 2000);
    GtkWidget* button = FindWidget(g_hub_context_popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    const char* label = button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}

void ExpectRefusals(DialogRecorder& dialogs, GtkWidget* popup, GtkWidget* entry, GtkWidget* submit,
                    const char* title, std::initializer_list<Refusal> refusals) {
    // A null submit button means that Enter in the entry submits. After each refusal the same
    // popup must still be open with the typed text in place, and clearing the recorder first makes
    // the count of 1 belong to this round.
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string("typed \"") + refusal.typed + "\"");
        dialogs.Clear();
        TypeText(entry, refusal.typed);
        if (submit) {
            ClickButton(submit);
        } else {
            ActivateEntry(entry);
        }
        ASSERT_EQ(dialogs.Count(), 1u);
        EXPECT_EQ(dialogs.Last().title, title);
        EXPECT_EQ(dialogs.Last().text, refusal.text);
        EXPECT_EQ(dialogs.Last().kind, refusal.kind);
        EXPECT_EQ(hub_popup_open(), popup);
        EXPECT_EQ(EntryText(entry), refusal.typed);
    }
}

bool DialogsReach(const DialogRecorder& dialogs, size_t count, int timeoutMs) {
    return PumpUntil([&] { return dialogs.Count() >= count; }, timeoutMs);
}
