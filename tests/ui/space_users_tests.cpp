// The users pane and the room presence in a real window against the local
// service: the members with "(You)" and " <Admin>", the share button of the
// local row in a voice room, the 20-second members cache (with a clock the
// test moves), and the presence of two real clients in one room with the
// speaking dot following a tone fed to either client's microphone.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend/local_files.h"
#include "backend/person_volumes.h"
#include "core/event_glue.h"
#include "core/peer_roster.h"
#include "core/talker_playback.h"
#include "ui/views/person_volume_menu.h"
#include "ui/views/room_popups.h"
#include "ui/views/space_list.h"
#include "voice/network.h"
#include "gtk_test_support.h"
#include "line_child.h"
#include "live_hub_support.h"
#include "mic_feeder.h"
#include "pulse_daemon.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/views/space_users.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "platform/text.h"
#include "ui/model/voice_join_state.h"

namespace {

class SpaceUsersTest : public LiveHubTest {};

struct PaneRow {
    std::vector<std::string> texts;
    std::string button;  // the share button's label, empty without one
};

std::vector<PaneRow> PaneRows() {
    std::vector<PaneRow> rows;
    for (GtkWidget* row : ListRows(g_hub_space_users_list)) {
        GtkWidget* button = FindWidget(row, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
        PaneRow pane;
        pane.button = button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
        for (const std::string& text : LabelTexts(row)) {
            if (text != pane.button) pane.texts.push_back(text);
        }
        rows.push_back(pane);
    }
    return rows;
}

std::string Notice() {
    return gtk_widget_get_visible(g_hub_space_users_empty_label)
               ? gtk_label_get_text(GTK_LABEL(g_hub_space_users_empty_label))
               : "";
}

TEST_F(SpaceUsersTest, TheMembersShowWhoIsTheUserAndTheAdminAndTheShareButtonOnlyInAVoiceRoom) {
    OnLiveHub([&] {
        EXPECT_EQ(Notice(), "Select a space or room to list users.");
        ASSERT_TRUE(SelectRow(RowWithText("Study Group")));
        std::vector<PaneRow> rows = PaneRows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Notice(), "");
        // Study Group is maria's: demo is only a member there.
        EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"maria <Admin>", "maria@velto.local"}));
        EXPECT_EQ(rows[1].texts, (std::vector<std::string>{"demo (You)", "demo@velto.local"}));
        EXPECT_EQ(rows[1].button, "");

        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "General")));
        rows = PaneRows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"demo (You) <Admin>", "demo@velto.local"}));
        EXPECT_EQ(rows[0].button, "Share screen");
        EXPECT_EQ(rows[1].button, "");
        EXPECT_EQ(rows[2].button, "");
        GtkWidget* share = FindWidget(ListRows(g_hub_space_users_list)[0], [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
        EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(share), "stream-user-id")), "__self__");
        EXPECT_TRUE(gtk_widget_has_css_class(share, "suggested-action"));
        g_hub_local_streaming = true;
        refresh_hub_space_users_list();
        EXPECT_EQ(PaneRows()[0].button, "Stop");
        g_hub_local_streaming = false;

        // The display name stands in for the local user; Spanish suffixes after a switch.
        Text_Copy(g_display_name, sizeof(g_display_name), "Ana");
        g_language = 0;
        apply_language_to_ui();
        EXPECT_EQ(PaneRows()[0].texts[0], "Ana (Tú) <Admin>");
        EXPECT_EQ(PaneRows()[0].button, "Compartir pantalla");

        clear_hub_space_users();
        EXPECT_TRUE(PaneRows().empty());
        EXPECT_EQ(Notice(), "Selecciona un espacio o una sala para ver sus usuarios.");
    });
}

int64_t g_now = 0;
int64_t MovedClock() { return g_now; }

TEST_F(SpaceUsersTest, TwoSyncsWithinTwentySecondsMakeOneMembersRequestAndALaterOneAnother) {
    g_now = 5000000;
    space_users_set_clock_for_test(MovedClock);
    // A sync sends its request and the answer comes back on the main loop.
    const auto sync = [] {
        sync_hub_space_users_from_room_presence();
        WaitForAnswers();
    };
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        const std::string members = "http GET /api/spaces/" + SpaceId("Velto Lounge") + "/members 200";
        EXPECT_EQ(ServiceLogCount(members), 1);
        g_now += 10000000;
        sync();
        ASSERT_TRUE(SelectRow(RoomRow("Velto Lounge", "Gaming")));  // a click syncs too
        g_now += 10000000;  // 20 s after the store: still fresh
        sync();
        EXPECT_EQ(ServiceLogCount(members), 1);
        g_now += 1000000;  // 21 s
        sync();
        EXPECT_EQ(ServiceLogCount(members), 2);
        sync();
        EXPECT_EQ(ServiceLogCount(members), 2) << "stored again by that load";
        EXPECT_EQ(PaneRows().size(), 3u);

        // A failed load is logged and keeps what the pane shows.
        g_now += 30000000;
        LocalService_Stop(&m_service);
        sync();
        EXPECT_EQ(PaneRows().size(), 3u);
        EXPECT_EQ(Count(HubLog(), "[HUB][SPACE][USERS] members-load-fail spaceId=" + SpaceId("Velto Lounge") + " error="),
                  1);
    });
    space_users_set_clock_for_test(nullptr);
}

// A second real client in the room: the headless voice client with a
// PulseAudio daemon of its own. It has no session to ask for voice tickets
// with, so the service lets joins in without one.
class PresenceTest : public SpaceUsersTest {
protected:
    void AdjustService(LocalServiceOptions& options) override { options.voiceOpen = true; }
    void SetUp() override {
        SpaceUsersTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        // Our own microphone first: each daemon points PULSE_SERVER at itself.
        m_our_mic = std::make_unique<MicFeeder>();
        ASSERT_TRUE(m_our_mic->Start(&error)) << error;
        // A second daemon on the window's session bus could not take its name there.
        const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string saved_bus = bus ? bus : "";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const bool started = m_maria_pulse.Start(&error);
        if (!saved_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
        ASSERT_TRUE(started) << error;
        m_maria_mic = std::make_unique<MicFeeder>();
        ASSERT_TRUE(m_maria_mic->Start(&error)) << error;
    }
    void TearDown() override {
        m_maria.Stop();
        if (m_maria_mic) m_maria_mic->Stop();
        m_maria_pulse.Stop();
        if (m_our_mic) m_our_mic->Stop();
        SpaceUsersTest::TearDown();
    }
    bool StartMaria(const std::string& room_id, bool opus = false) {
        std::vector<std::string> args = {VELTO_VOICE_CLIENT_PATH, "--url", m_service.VoiceUrl(), "--room", room_id,
                                         "--name", "maria"};
        if (opus) args.push_back("--opus");
        return m_maria.Start(args, {{"PULSE_SERVER", m_maria_pulse.ServerAddress()}}, m_work.Path());
    }
    bool MariaSees(const std::string& peers, int timeout_ms) {
        return m_maria.WaitForLine([&](const std::string& line) { return line == "peers " + peers; }, timeout_ms);
    }

    std::unique_ptr<MicFeeder> m_our_mic;
    PulseDaemon m_maria_pulse;
    std::unique_ptr<MicFeeder> m_maria_mic;
    LineChild m_maria;
};

TEST_F(PresenceTest, TwoRealClientsSeeEachOtherUnderTheRoomWithTheSpeakingDotFollowingATone) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "General")));
        ASSERT_TRUE(StartMaria(RoomId("Velto Lounge", "General")));
        ASSERT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "maria"}; }, 8000))
            << "presence never showed maria";
        EXPECT_TRUE(MariaSees("demo:0", 3000));

        // maria speaks: her dot lights under the room, and goes out after the tone.
        m_maria_mic->QueueTone(440.0f, 0.3f, 1500);
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "*maria"}; }, 4000));
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "maria"}; }, 4000));

        // We speak: our own dot, from the meter tick, and maria is told.
        m_our_mic->QueueTone(440.0f, 0.3f, 1500);
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"*demo", "maria"}; }, 4000));
        EXPECT_TRUE(MariaSees("demo:1", 3000));
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "maria"}; }, 4000));
        EXPECT_TRUE(MariaSees("demo:0", 3000));

        // maria leaves: the room is ours alone again.
        m_maria.Stop();
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo"}; }, 4000));
    });
}

bool OfferOpus() { return true; }

// A right-click on a row, as the spaces list's gesture hands it on.
void RightClickRow(GtkWidget* row) {
    ASSERT_NE(row, nullptr);
    double x = 0, y = 0;
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_translate_coordinates(row, g_servers_list, 12, 4, &x, &y); }, 3000));
    on_hub_row_secondary_pressed(nullptr, 1, x, y, row);
}

std::string SettingsText() {
    char path[512];
    gchar* text = nullptr;
    if (!get_settings_file_path(path, sizeof(path)) || !g_file_get_contents(path, &text, nullptr, nullptr)) return "";
    std::string result = text;
    g_free(text);
    return result;
}

// In a call that forwards each talker, a right-click on maria's row opens her
// volume menu: the scale and "mute for me" set what the call plays of her,
// and the choice is remembered under her user id in the settings file. Our
// own row has no such menu.
TEST_F(PresenceTest, APersonsVolumeMenuTurnsThemDownAndIsRememberedUnderTheirUserId) {
    EventGlue_SetOpusOffer(OfferOpus);
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "General")));
        ASSERT_TRUE(StartMaria(RoomId("Velto Lounge", "General"), true));
        ASSERT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "maria"}; }, 8000));
        ASSERT_TRUE(PumpUntil([] { return Network_VoiceCodecIsOpus(); }, 3000)) << "the service did not confirm Opus";

        RightClickRow(RowWithText("demo", RoomRow("Velto Lounge", "General")));
        EXPECT_EQ(person_volume_menu_scale_for_test(), nullptr) << "no volume menu for ourselves";
        dismiss_hub_context_popover();  // the space's own menu, for its administrator

        RightClickRow(RowWithText("maria"));
        GtkWidget* scale = person_volume_menu_scale_for_test();
        GtkWidget* mute = person_volume_menu_mute_for_test();
        ASSERT_NE(scale, nullptr);
        ASSERT_NE(mute, nullptr);
        EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(scale)), 100.0);
        const Peer* maria = FindPeerByUsername("maria");
        ASSERT_NE(maria, nullptr);
        std::string maria_id;
        for (int i = 0; i < g_hub_space_user_count; ++i) {
            if (std::string(g_hub_space_users[i].username) == "maria") maria_id = g_hub_space_users[i].id;
        }
        ASSERT_FALSE(maria_id.empty());

        gtk_range_set_value(GTK_RANGE(scale), 50.0);
        EXPECT_FLOAT_EQ(TalkerPlayback_PeerGain(maria->id), 0.5f);
        EXPECT_NE(SettingsText().find("voice_volume." + maria_id + "=50\n"), std::string::npos) << SettingsText();
        gtk_check_button_set_active(GTK_CHECK_BUTTON(mute), TRUE);
        EXPECT_FLOAT_EQ(TalkerPlayback_PeerGain(maria->id), 0.0f);
        EXPECT_NE(SettingsText().find("voice_muted." + maria_id + "=1\n"), std::string::npos);

        // A tone from maria: her dot still lights (the level is hers, not what we play of her).
        m_maria_mic->QueueTone(440.0f, 0.3f, 1500);
        EXPECT_TRUE(PumpUntil([] { return PresenceRows() == std::vector<std::string>{"demo", "*maria"}; }, 4000));
        gtk_check_button_set_active(GTK_CHECK_BUTTON(mute), FALSE);
        EXPECT_FLOAT_EQ(TalkerPlayback_PeerGain(maria->id), 0.5f);
    });
    EventGlue_SetOpusOffer(nullptr);
    TalkerPlayback_ClearGains();
    person_volumes_clear();
}

}  // namespace
