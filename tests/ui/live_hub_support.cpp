// The hub against the local service with the real voice path (see live_hub_support.h).
#include "live_hub_support.h"

#include <fstream>
#include <sstream>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "backend/auth_api.h"
#include "backend/endpoints.h"
#include "backend/local_files.h"
#include "chat/chat_reconnect.h"
#include "ui/flows/spaces_api.h"
#include "chat/chat_ws.h"
#include "core/callback_wiring.h"
#include "core/peer_roster.h"
#include "platform/text.h"
#include "ui/kit/loading_popup.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/views/space_list.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"
#include "ui/shell/voice_rejoin.h"
#include "voice/network.h"

// One daemon serves all tests of a suite; it lives from SetUpTestSuite to TearDownTestSuite, while
// the service is started anew for each test.
PulseDaemon* LiveHubTest::s_pulse = nullptr;

namespace {

// Registered as a function rather than a value, so a caller reads the space that is selected at
// that moment.
const char* SelectedSpaceForChat() { return g_selected_space_id; }

}  // namespace

// The audio daemon has to run before Audio_Init, which needs a sound server to talk to. A failed
// ASSERT returns at once, so the modules after it are not started.
void LiveHubTest::SetUpTestSuite() {
    InitGtkOrSkip();
    s_pulse = new PulseDaemon;
    std::string error;
    ASSERT_TRUE(s_pulse->Start(&error)) << error;
    ASSERT_TRUE(Network_Init());
    ASSERT_TRUE(Audio_Init());
    ASSERT_TRUE(AudioProcessing_Init(48000, 2));
    ASSERT_TRUE(OpusCodec_Init(48000, 2, 128000));
    RegisterCoreCallbacks();
    chat_ws_set_selected_space_source(SelectedSpaceForChat);
}

// Takes the modules down in the reverse order of their start; the daemon goes last, once the audio
// code has let go of it.
void LiveHubTest::TearDownTestSuite() {
    OpusCodec_Cleanup();
    AudioProcessing_Cleanup();
    Audio_Cleanup();
    Network_Cleanup();
    delete s_pulse;
    s_pulse = nullptr;
}

void LiveHubTest::SetUp() {
    WindowTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be asked for here
    // before a service is started.
    if (IsSkipped()) return;
    g_language = 1;
    LocalServiceOptions options;
    options.demo = true;
    // Called after the demo default is set, so a fixture can override that as well as add its own
    // options.
    AdjustService(options);
    ASSERT_TRUE(LocalService_Start(&m_service, options));
}

// The pending rejoin and reconnect are cancelled first, so that neither opens a connection again
// while the chat and the voice path are being closed. The rest empties globals that outlive the
// window, since the next test runs in the same process and would start with this one's user,
// spaces and peers.
void LiveHubTest::TearDown() {
    voice_rejoin_cancel();
    chat_reconnect_cancel();
    chat_ws_stop();
    if (Network_IsConnected()) Network_Disconnect();
    Audio_Stop();
    ClearPeerList();
    // The pid is positive only when a service was started, which is not so after a skipped or
    // failed SetUp.
    if (m_service.pid > 0) LocalService_Stop(&m_service);
    reset_hub_space_list();
    clear_hub_space_users_state();
    clear_hub_room_presence_state();
    reset_voice_join_state();
    reset_speaking_state();
    g_hub_chat_scope_type[0] = g_hub_chat_scope_id[0] = '\0';
    g_username[0] = g_user_email[0] = g_user_id[0] = g_session_token[0] = g_display_name[0] = '\0';
    g_backend_url[0] = '\0';
    g_language = 0;
}

// The sign-in runs before the window exists and fills the user globals the hub reads. An ASSERT
// that fails inside the lambda or in body leaves only that lambda, so the code after OnLiveHub in
// a test still runs.
void LiveHubTest::OnLiveHub(const std::function<void()>& body, const char* email) {
    select_backend_for_sign_in(SignInBackendUrl().c_str());  // as a sign-in does: the service is asked first
    char error[256];
    ASSERT_TRUE(backend_auth_login(email, kLocalServiceDemoPassword, g_username, sizeof(g_username), g_user_email,
                                   sizeof(g_user_email), g_session_token, sizeof(g_session_token), error,
                                   sizeof(error)))
        << error;
    RunInsideApplication([&] {
        switch_to_hub_page();
        ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_servers_list); }, 3000));
        char load_error[256];
        ASSERT_TRUE(backend_load_spaces(load_error, sizeof(load_error))) << load_error;
        // The list can be mapped while it is still empty, so the first row must be mapped too
        // before body may click on it.
        ASSERT_TRUE(PumpUntil([] { return g_servers_list && gtk_widget_get_mapped(g_servers_list) &&
                                          !ListRows(g_servers_list).empty() &&
                                          gtk_widget_get_mapped(ListRows(g_servers_list)[0]); },
                              3000));
        body();
    });
}

// The row given as after is itself passed over, and the search begins with the next one. If after
// is not in the list, the search never begins and the result is null. Labels must match in full.
GtkWidget* LiveHubTest::RowWithText(const std::string& text, GtkWidget* after) {
    bool searching = after == nullptr;
    for (GtkWidget* row : ListRows(g_servers_list)) {
        if (!searching) {
            searching = row == after;
            continue;
        }
        for (const std::string& label : LabelTexts(row)) {
            if (label == text) return row;
        }
    }
    return nullptr;
}

// The search for the room runs on past the end of its space. If the first space has no "Gaming"
// but the second does, the row found belongs to the second; its space number differs from that of
// space_row, and the result is null.
GtkWidget* LiveHubTest::RoomRow(const std::string& space, const std::string& room) {
    GtkWidget* space_row = RowWithText(space);
    GtkWidget* row = space_row ? RowWithText(room, space_row) : nullptr;
    // Only a room row of that very space.
    return row && hub_row_room_index(row) > 0 && hub_row_space_index(row) == hub_row_space_index(space_row) ? row
                                                                                                           : nullptr;
}

std::vector<std::string> LiveHubTest::PresenceRows() {
    std::vector<std::string> people;
    for (GtkWidget* row : ListRows(g_servers_list)) {
        // People are told from the other rows by what they lack: they have no room number and
        // cannot be selected. The speaking dot and a second label, which holds the name, confirm
        // it.
        if (hub_row_room_index(row) > 0 || gtk_list_box_row_get_selectable(GTK_LIST_BOX_ROW(row))) continue;
        GtkWidget* dot =
            FindWidget(row, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "speaking-indicator"); });
        const std::vector<std::string> texts = LabelTexts(row);
        if (!dot || texts.size() < 2) continue;
        people.push_back((gtk_widget_has_css_class(dot, "speaking") ? "*" : "") + texts[1]);
    }
    return people;
}

void LiveHubTest::JoinLoungeRoom(const char* room) {
    // Reads the first space of the model, so Velto Lounge must be at index 0 for this check to
    // speak of the space that is clicked.
    if (!g_hub_servers[0].rooms_cached) {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
    }
    GtkWidget* row = RoomRow("Velto Lounge", room);
    ASSERT_TRUE(SelectRow(row));
    ASSERT_TRUE(ActivateRow(row));
}

std::string LiveHubTest::SpaceId(const std::string& space) {
    for (int i = 0; i < g_hub_server_count; ++i) {
        if (space == g_hub_servers[i].name) return g_hub_servers[i].space_id;
    }
    return "";
}

std::string LiveHubTest::RoomId(const std::string& space, const std::string& room) {
    for (int i = 0; i < g_hub_server_count; ++i) {
        // With two spaces of the same name the search goes on to the second when the first lacks
        // the room.
        if (space != g_hub_servers[i].name) continue;
        for (int r = 0; r < g_hub_servers[i].room_count; ++r) {
            if (room == g_hub_servers[i].rooms[r].name) return g_hub_servers[i].rooms[r].room_id;
        }
    }
    return "";
}

std::string LiveHubTest::ServiceLog() const { return LocalService_ReadLog(m_service); }

int LiveHubTest::ServiceLogCount(const std::string& text) const { return Count(ServiceLog(), text); }

// A log that was never written reads as an empty string, so a test can count in it without
// checking for the file.
std::string LiveHubTest::HubLog() const {
    std::ifstream file(m_work.Path() + "/hub_click_debug.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The search moves
// on by the length of part, so part must not be empty.
int LiveHubTest::Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

/* --- Progress popups --- */

namespace {

// Windows made while a recorder lives may map after it is gone.
PopupRecorder* s_popup_recorder = nullptr;

}  // namespace

// Only windows added from now on are watched. The single static pointer allows for one recorder at
// a time.
PopupRecorder::PopupRecorder() {
    s_popup_recorder = this;
    m_toplevels = gtk_window_get_toplevels();
    m_handler = g_signal_connect(m_toplevels, "items-changed", G_CALLBACK(OnToplevelsChanged), nullptr);
}

// Only the list's handler is removed. The "map" handlers stay on their windows, and the null
// pointer makes OnMap ignore them.
PopupRecorder::~PopupRecorder() {
    g_signal_handler_disconnect(m_toplevels, m_handler);
    s_popup_recorder = nullptr;
}

void PopupRecorder::OnToplevelsChanged(GListModel* list, guint position, guint, guint added, gpointer) {
    // The signal gives the new windows as a range: position 2 with added 1 means item 2 alone. A
    // pure removal has added 0 and skips the loop.
    for (guint i = position; i < position + added; ++i) {
        GObject* window = G_OBJECT(g_list_model_get_item(list, i));
        g_signal_connect(window, "map", G_CALLBACK(OnMap), nullptr);
        g_object_unref(window);
    }
}

void PopupRecorder::OnMap(GtkWidget* window, gpointer) {
    // Compared when the window maps and not when it joins the list, because GTK lists a window
    // while it is being constructed, before its creator can store the pointer.
    if (!s_popup_recorder || window != g_loading_popup) return;
    std::vector<std::string> texts = LabelTexts(window);
    // The last label is the one recorded. A popup without labels adds an empty entry, so the
    // number of entries still equals the number of times a popup was shown.
    s_popup_recorder->m_texts.push_back(texts.empty() ? "" : texts.back());
}
