// The call bar in a real window against the local service with the real
// voice path: it names the call on every tab and while another space is
// open; leave ends the call as the core does and keeps the chat; mute,
// deafen and push-to-talk from the bar, from the application's actions run
// by a second process on the app's session bus ("gapplication action",
// "velto --action"), from the window's shortcuts and the push-to-talk key
// (real keys on the test's display); frames counted at the service; and a
// join whose audio cannot start says so in the bar; where the desktop has
// the GlobalShortcuts portal (a stand-in on the test's bus), push-to-talk is
// bound there and follows its presses.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backend/local_files.h"
#include "audio/pulse_connection.h"
#include "core/app_state.h"
#include "core/call_gates.h"
#include "gtk_test_support.h"
#include "line_child.h"
#include "live_hub_support.h"
#include "mic_feeder.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/call_controls.h"
#include "ui/shell/global_shortcuts.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/voice_join_state.h"
#include "voice/network.h"

namespace {

class CallBarTest : public LiveHubTest {
protected:
    void TearDown() override {
        g_call_controls.mode = TRANSMIT_CONTINUOUS;
        reset_call_controls();
        LiveHubTest::TearDown();
    }

    // Joins and waits until the service has the user in the room.
    void JoinAndWait(const char* room) {
        const int before = ServiceLogCount("joined room " + RoomId("Velto Lounge", room));
        JoinLoungeRoom(room);
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("joined room " + RoomId("Velto Lounge", room)) > before; },
                              3000));
    }

    // The call bar's widgets, found as a person finds them: by what they read.
    static GtkWidget* Bar() {
        return FindWidget(g_hub_page, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "call-bar"); });
    }
    static GtkWidget* BarButton(const char* tooltip) {
        GtkWidget* bar = Bar();
        return bar ? FindWidget(bar, [&](GtkWidget* w) {
            const char* text = gtk_widget_get_tooltip_text(w);
            return GTK_IS_BUTTON(w) && text && std::string(text) == tooltip;
        })
                   : nullptr;
    }
    static bool BarShown() { return Bar() && gtk_widget_get_mapped(Bar()); }
    static bool BarReads(const std::string& text) {
        GtkWidget* bar = Bar();
        return bar && FindWidget(bar, [&](GtkWidget* w) {
                   return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && text == gtk_label_get_text(GTK_LABEL(w));
               });
    }

    // A second process on the app's session bus, while the main loop serves
    // the app; true when it ended with status 0.
    static bool RunToEnd(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        GPid pid = 0;
        if (!g_spawn_async(nullptr, args.data(), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                           &pid, nullptr)) {
            return false;
        }
        int status = -1;
        if (!PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The audio frames the service counted for the call when it ended.
    int FramesAtLeave() const {
        const std::string log = ServiceLog();
        const size_t at = log.rfind(" audio frames");
        if (at == std::string::npos) return -1;
        const size_t start = log.rfind(' ', at - 1);
        return std::atoi(log.substr(start + 1, at - start - 1).c_str());
    }
};

TEST_F(CallBarTest, TheBarNamesTheCallOnEveryTabAndLeaveEndsItAsTheCoreDoesKeepingTheChat) {
    OnLiveHub([&] {
        EXPECT_FALSE(BarShown()) << "no call, no bar";
        JoinAndWait("General");
        ASSERT_TRUE(PumpUntil([] { return BarShown(); }, 2000));
        EXPECT_TRUE(BarReads("Voice connected"));
        EXPECT_TRUE(BarReads("General · Velto Lounge"));
        EXPECT_FALSE(BarReads("Audio settings")) << "the audio started";

        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
        ASSERT_TRUE(PumpUntil([] { return BarShown(); }, 1000)) << "on the settings tab too";
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 0);
        ASSERT_TRUE(SelectRow(RowWithText("Study Group")));
        PumpFor(200);
        EXPECT_TRUE(BarReads("General · Velto Lounge")) << "another space open: the call's own names";
        const std::string chatTitle = gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label));

        ASSERT_TRUE(ClickButton(BarButton("Leave call")));
        const std::string general = RoomId("Velto Lounge", "General");
        EXPECT_TRUE(PumpUntil([&] { return ServiceLogCount("left room " + general) == 1; }, 2000)) << ServiceLog();
        EXPECT_TRUE(PumpUntil([&] { return ServiceLogCount("ended (disconnected)") == 1; }, 2000));
        EXPECT_FALSE(BarShown());
        EXPECT_FALSE(Network_IsConnected());
        EXPECT_EQ(g_appState.state.load(), STATE_DISCONNECTED);
        EXPECT_FALSE(g_is_connected);
        EXPECT_STREQ(g_hub_presence_room_id, "");
        EXPECT_TRUE(PresenceRows().empty());
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(g_hub_chat_title_label)), chatTitle) << "the chat stays";

        JoinAndWait("General");  // and a call can begin again
        EXPECT_TRUE(PumpUntil([] { return BarShown(); }, 2000));
    });
}

TEST_F(CallBarTest, MuteAndDeafenFromTheBarAndFromActionsOfASecondProcessAndNoFramesWhileMuted) {
    OnLiveHub([&] {
        JoinAndWait("General");
        ASSERT_TRUE(PumpUntil([] { return BarShown(); }, 2000));
        ASSERT_TRUE(ClickButton(BarButton("Mute")));
        EXPECT_TRUE(g_call_controls.muted);
        EXPECT_NE(BarButton("Unmute"), nullptr) << "the button says what it does next";
        // The window's own shortcut, as real keys on the test's display,
        // right after the double click that joined (the list was rebuilt meanwhile).
        EXPECT_TRUE(RunToEnd({"xdotool", "key", "--delay", "60", "ctrl+shift+m"}));
        EXPECT_TRUE(PumpUntil([] { return !g_call_controls.muted; }, 2000)) << "Ctrl+Shift+M";
        EXPECT_TRUE(RunToEnd({"xdotool", "key", "--delay", "60", "ctrl+shift+d"}));
        EXPECT_TRUE(PumpUntil([] { return g_call_controls.deafened; }, 2000)) << "Ctrl+Shift+D";
        ASSERT_TRUE(ClickButton(BarButton("Undeafen")));
        ASSERT_TRUE(ClickButton(BarButton("Mute")));
        EXPECT_TRUE(RunToEnd({"gapplication", "action", "com.tolvane.pro", "toggle-mute"}));
        EXPECT_TRUE(PumpUntil([] { return !g_call_controls.muted; }, 2000)) << "D-Bus action from a second process";

        EXPECT_TRUE(RunToEnd({VELTO_APP_PATH, "--action", "toggle-deafen"}));
        EXPECT_TRUE(PumpUntil([] { return g_call_controls.deafened; }, 2000)) << "velto --action";
        EXPECT_TRUE(g_call_controls.muted);
        EXPECT_FALSE(CallGates_PlayoutOpen());
        EXPECT_FALSE(RunToEnd({VELTO_APP_PATH, "--action", "no-such-action"}));
        ASSERT_TRUE(ClickButton(BarButton("Undeafen")));
        EXPECT_FALSE(g_call_controls.deafened || g_call_controls.muted) << "the mute of before comes back";

        // Muted across a room switch; the service counts no frame of the muted call.
        ASSERT_TRUE(ClickButton(BarButton("Mute")));
        JoinAndWait("Gaming");
        EXPECT_TRUE(PumpUntil([] { return BarShown(); }, 2000));
        EXPECT_NE(BarButton("Unmute"), nullptr);
        PumpFor(1000);
        ASSERT_TRUE(ClickButton(BarButton("Leave call")));
        ASSERT_TRUE(PumpUntil([&] { return ServiceLogCount("left room " + RoomId("Velto Lounge", "Gaming")) == 1; },
                              2000));
        EXPECT_EQ(FramesAtLeave(), 0) << ServiceLog();
        EXPECT_TRUE(g_call_controls.muted) << "the mute outlives the call";
    });
}

TEST_F(CallBarTest, PushToTalkSendsWhileTheChosenKeyIsHeldAndTheModeIsRemembered) {
    OnLiveHub([&] {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
        GtkWidget* mode = FindWidget(g_settings_tab, [](GtkWidget* w) {
            if (!GTK_IS_DROP_DOWN(w)) return false;
            GListModel* items = gtk_drop_down_get_model(GTK_DROP_DOWN(w));
            return items && g_list_model_get_n_items(items) == 3 &&
                   std::string(gtk_string_list_get_string(GTK_STRING_LIST(items), 2)) == "Push-to-talk";
        });
        ASSERT_NE(mode, nullptr);
        gtk_drop_down_set_selected(GTK_DROP_DOWN(mode), 2);
        EXPECT_EQ(g_call_controls.mode, TRANSMIT_PUSH_TO_TALK);
        EXPECT_STREQ(g_transmit_mode_setting, "push-to-talk") << "written to the settings file";
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 0);

        // A tone all along, so that a frame is sent whenever the gate lets it
        // through (in silence an Opus call sends next to nothing).
        MicFeeder mic;
        ASSERT_TRUE(mic.Start());
        mic.QueueTone(440.0f, 0.3f, 10000);
        JoinAndWait("General");
        PumpFor(500);
        // The chosen key held for half a second, as real keys on the test's display.
        ASSERT_TRUE(RunToEnd({"xdotool", "keydown", "F8"}));
        EXPECT_TRUE(PumpUntil([] { return g_call_controls.push_to_talk_held; }, 2000));
        PumpFor(500);
        ASSERT_TRUE(RunToEnd({"xdotool", "keyup", "F8"}));
        EXPECT_TRUE(PumpUntil([] { return !g_call_controls.push_to_talk_held; }, 2000));
        PumpFor(500);
        ASSERT_TRUE(ClickButton(BarButton("Leave call")));
        ASSERT_TRUE(PumpUntil([&] { return FramesAtLeave() >= 0; }, 2000));
        // Half a second held: about 50 frames, none before or after.
        EXPECT_GE(FramesAtLeave(), 35) << ServiceLog();
        EXPECT_LE(FramesAtLeave(), 65) << ServiceLog();
    });
}

TEST_F(CallBarTest, WhereTheDesktopHasGlobalShortcutsPushToTalkIsBoundThereAndWorksUnfocused) {
    // The portal is on the bus before the app starts, as on a desktop that has one.
    LineChild portal;
    ASSERT_TRUE(portal.Start({"/usr/bin/python3", VELTO_FAKE_PORTAL}, {}, m_work.Path(), m_work.Path() + "/portal.err"));
    auto is = [](const std::string& wanted) { return [wanted](const std::string& line) { return line == wanted; }; };
    ASSERT_TRUE(portal.WaitForLine(is("ready"), 10000));
    OnLiveHub([&] {
        ASSERT_TRUE(PumpUntil([] { return global_shortcuts_state() == GLOBAL_SHORTCUTS_BOUND; }, 5000))
            << "state " << global_shortcuts_state() << "; the portal printed " << portal.Lines().size() << " lines";
        EXPECT_TRUE(portal.WaitForLine(is("bound push-to-talk F8"), 1000)) << "the chosen key is offered as the trigger";
        EXPECT_TRUE(FindWidget(g_settings_tab, [](GtkWidget* w) {
            return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) ==
                                          "The push-to-talk key also works while another window has the focus.";
        }));
        call_controls_choose_mode(TRANSMIT_PUSH_TO_TALK);
        JoinAndWait("General");
        const size_t before = portal.LineCount();
        portal.Send("press");
        EXPECT_TRUE(PumpUntil([] { return g_call_controls.push_to_talk_held; }, 2000));
        portal.Send("release");
        EXPECT_TRUE(PumpUntil([] { return !g_call_controls.push_to_talk_held; }, 2000));
        EXPECT_TRUE(portal.WaitForLine(is("release"), 1000, before));
    });
}

TEST_F(CallBarTest, AJoinWhoseAudioCannotStartSaysSoInTheBarAndLeadsToTheSettings) {
    OnLiveHub([&] {
        // The sound server goes away (each test runs in a process of its own).
        s_pulse->Stop();
        ASSERT_TRUE(PumpUntil([] { return !PulseConnection_IsReady(); }, 5000));
        JoinAndWait("General");
        ASSERT_TRUE(PumpUntil([] { return BarShown(); }, 2000));
        EXPECT_TRUE(BarReads("No sound: the microphone or the sound server could not be started."));
        GtkWidget* settings = FindWidget(Bar(), [](GtkWidget* w) {
            return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                   std::string(gtk_button_get_label(GTK_BUTTON(w))) == "Audio settings";
        });
        ASSERT_TRUE(ClickButton(settings));
        EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(g_hub_notebook)), 1);
        EXPECT_TRUE(BarShown()) << "the call stays in view";
    });
}

}  // namespace
