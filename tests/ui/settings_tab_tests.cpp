// The settings tab in a real window with the real audio engine on a private
// PulseAudio daemon: the sections in both languages, the default devices,
// a daemon without microphones, volumes as the engine's gains, the level
// meter, the microphone test heard at the speaker while in a room, the
// noise reduction switch reaching the processing chain, and the sign-out reset.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_processing.h"
#include "backend/local_files.h"
#include "core/app_state.h"
#include "gtk_test_support.h"
#include "live_hub_support.h"
#include "mic_feeder.h"
#include "speaker_recorder.h"
#include "ui/views/session_lifecycle.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_users_state.h"
#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"
#include "ui/shell/gui_shell.h"
#include "ui/model/call_controls.h"
#include "ui/views/settings_tab.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"

namespace {

// Drives the settings page of a signed-in hub the way a person would and compares the widgets with
// the global engine state, the debug log and sound recorded at the speaker. Most checks go through
// OnSettings, which brings the page on screen before running the body; the microphone test opens
// the hub directly because it has to join a room first. The small helpers read labels, drop-down
// rows, signal handlers and the log file. Widgets, language, gains and speaking flags are globals
// shared with the interface, so the order of steps inside a test matters.
class SettingsTabTest : public LiveHubTest {
protected:
    // Runs body on the settings tab of the signed-in hub.
    void OnSettings(const std::function<void()>& body) {
        // An ASSERT inside this lambda leaves only the lambda: if the page is not mapped within 3
        // seconds the failure is recorded and body never runs, while OnLiveHub still gets control
        // back.
        OnLiveHub([&] {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
            ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_logout_btn); }, 3000));
            body();
        });
    }
};

// Copies the text, because the pointer GTK returns belongs to the label and stops being valid once
// the label is changed, as a language switch does.
std::string Text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// Rows in display order, or an empty list when the drop-down has no model. The cast requires a
// GtkStringList model.
std::vector<std::string> Items(GtkWidget* drop_down) {
    std::vector<std::string> items;
    GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(drop_down));
    for (guint i = 0; model && i < g_list_model_get_n_items(model); ++i) {
        items.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
    }
    return items;
}

std::string SelectedItem(GtkWidget* drop_down) {
    const std::vector<std::string> items = Items(drop_down);
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(drop_down));
    // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, the largest guint, so the
    // bounds check turns that case into an empty string as well as covering an empty list.
    return selected < items.size() ? items[selected] : "";
}

// Matches on signal id and function only; the zero detail, null closure and null user data are
// ignored because their mask bits are not set. Asking for "notify" therefore also finds a handler
// connected to a detailed form such as "notify::selected".
bool Connected(gpointer instance, const char* signal, gpointer handler) {
    const guint id = g_signal_lookup(signal, G_OBJECT_TYPE(instance));
    return g_signal_handler_find(instance, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC), id, 0, nullptr,
                                 handler, nullptr) != 0;
}

// Reads the whole log afresh on each call. A file that cannot be opened yields an empty string, so
// a search for an expected line fails. Lines from earlier steps remain in the text, so a match
// shows that something was logged, not when.
std::string DebugLog(const std::string& folder) {
    std::ifstream file(folder + "/tolvane_debug.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(SettingsTabTest, TheSixSectionsAreBuiltAndRelabelledInBothLanguages) {
    OnSettings([&] {
        const std::vector<std::string> titles = {Text(g_devices_title_label), Text(g_volume_title_label),
                                                 Text(g_test_title_label),    Text(g_processing_title_label),
                                                 Text(g_language_title_label), Text(g_account_title_label)};
        EXPECT_EQ(titles, (std::vector<std::string>{"Audio Devices", "Volume", "Audio Test", "Audio Processing",
                                                    "Language", "Account"}));
        for (GtkWidget* title : {g_devices_title_label, g_account_title_label}) {
            EXPECT_TRUE(gtk_widget_has_css_class(title, "settings-title"));
            EXPECT_TRUE(gtk_widget_has_css_class(gtk_widget_get_parent(title), "settings-section"));
        }
        EXPECT_EQ(Text(g_input_device_label), "Input Device:");
        int width = 0;
        // This is the minimum width asked for in code, not the allocated one, so the check does
        // not depend on window size or font.
        gtk_widget_get_size_request(g_input_device_label, &width, nullptr);
        EXPECT_EQ(width, 180);
        // The sliders are in percent: 100, the starting value, stands for a gain of 1.0 and the
        // upper end of 200 for 2.0.
        for (GtkWidget* scale : {g_input_volume_scale, g_output_volume_scale}) {
            GtkAdjustment* range = gtk_range_get_adjustment(GTK_RANGE(scale));
            EXPECT_EQ(gtk_adjustment_get_lower(range), 0);
            EXPECT_EQ(gtk_adjustment_get_upper(range), 200);
            EXPECT_EQ(gtk_adjustment_get_value(range), 100);
        }
        EXPECT_EQ(gtk_level_bar_get_max_value(GTK_LEVEL_BAR(g_audio_meter)), 1.0);
        EXPECT_TRUE(gtk_widget_has_css_class(g_audio_meter, "audio-meter"));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_test_audio_btn)), "🎤 Start Audio Test");
        EXPECT_TRUE(gtk_widget_has_css_class(g_test_audio_btn, "test-audio-btn"));
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(g_noise_reduction_switch)));
        EXPECT_EQ(Text(g_noise_desc_label), "Suppresses background noise from your microphone");
        EXPECT_EQ(Items(g_language_combo), (std::vector<std::string>{"Español", "English"}));
        // Position in this list doubles as the language value: row 0 is Español, matching
        // g_language == 0 after the switch below.
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(g_language_combo)), 1u);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_logout_btn)), "Log Out");
        EXPECT_TRUE(gtk_widget_has_css_class(g_logout_btn, "btn-primary"));
        EXPECT_TRUE(Connected(g_logout_btn, "clicked", reinterpret_cast<gpointer>(on_logout_clicked)));
        EXPECT_TRUE(Connected(g_language_combo, "notify", reinterpret_cast<gpointer>(on_language_selected)));

        // The person picks Español: every text follows and the choice is stored.
        ASSERT_TRUE(ClickButton(g_test_audio_btn));
        // Changing the selection emits the notify signal synchronously, so the handler has
        // finished and the labels can be read on the next lines without running the main loop.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(g_language_combo), 0);
        EXPECT_EQ(g_language, 0);
        EXPECT_EQ(Text(g_devices_title_label), "Dispositivos de audio");
        EXPECT_EQ(Text(g_meter_label), "Nivel de entrada:");
        EXPECT_EQ(Text(g_noise_label), "Reducción de ruido");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_logout_btn)), "Cerrar sesión");
        // This caption depends on state as well as language. Relabelling must keep the stop
        // wording while a test runs, which is why the test was started before the switch.
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_test_audio_btn)), "🛑 Detener Prueba") << "the running test";
        std::ifstream settings(m_data.Path() + "/TolvanePro/settings.txt");
        std::stringstream stored;
        stored << settings.rdbuf();
        EXPECT_NE(stored.str().find("language=es"), std::string::npos);
        // Stops the audio test started above, so that it is not left running when the hub closes.
        ASSERT_TRUE(ClickButton(g_test_audio_btn));
    });
}

TEST_F(SettingsTabTest, TheSystemDefaultsAreMarkedSelectedAndPickedDevicesReachTheEngine) {
    OnSettings([&] {
        const std::vector<std::string> inputs = Items(g_input_device_combo);
        const std::vector<std::string> outputs = Items(g_output_device_combo);
        // With real devices present the count equals the number of rows; the placeholder row shown
        // when there are none is not counted.
        EXPECT_EQ(g_input_device_count, static_cast<int>(inputs.size()));
        EXPECT_EQ(g_output_device_count, static_cast<int>(outputs.size()));
        EXPECT_EQ(SelectedItem(g_input_device_combo), "TestMic (Default)");
        EXPECT_EQ(SelectedItem(g_output_device_combo), "TestSpeaker (Default)");
        for (const auto* list : {&inputs, &outputs}) {
            int marked = 0;
            // The comparison adds 0 or 1 per row, so the total is the number of rows carrying the
            // mark, and exactly one is allowed in each list.
            for (const std::string& item : *list) marked += item.find(" (Default)") != std::string::npos;
            EXPECT_EQ(marked, 1);
        }
        EXPECT_TRUE(gtk_widget_get_sensitive(g_input_device_combo));

        // Another output: the engine is told by position.
        const guint other = gtk_drop_down_get_selected(GTK_DROP_DOWN(g_output_device_combo)) == 0 ? 1 : 0;
        // The index must differ from the current one, or GTK sends no notification and no change
        // is logged. A selection of 0 gives 1, and any other selection gives 0, so the daemon has
        // to offer at least two outputs.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(g_output_device_combo), other);
        EXPECT_NE(DebugLog(m_work.Path()).find("Set output device index: " + std::to_string(other) + " (changed=YES)"),
                  std::string::npos);
    });
}

TEST_F(SettingsTabTest, ADaemonWithoutMicrophonesShowsNoInputDevicesInsensitive) {
    // The sources are removed before the hub opens, so the device list is filled without them. A
    // module that cannot be unloaded ends the test here, since a remaining microphone would make
    // the checks below meaningless.
    for (const char* module : {"module-loopback", "module-remap-source", "module-null-source"}) {
        ASSERT_TRUE(s_pulse->Pactl({"unload-module", module})) << module;
    }
    OnSettings([&] {
        // The placeholder occupies row 0 and is selected, yet g_input_device_count stays 0. Code
        // that uses the selected position as a device index must therefore look at the count
        // first.
        EXPECT_EQ(Items(g_input_device_combo), std::vector<std::string>{"No input devices"});
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(g_input_device_combo)), 0u);
        EXPECT_FALSE(gtk_widget_get_sensitive(g_input_device_combo));
        EXPECT_EQ(g_input_device_count, 0);
        EXPECT_EQ(SelectedItem(g_output_device_combo), "TestSpeaker (Default)");
    });
}

TEST_F(SettingsTabTest, VolumesBecomeTheEnginesLinearGains) {
    OnSettings([&] {
        // Each row pairs a slider with the engine field it drives and the log line expected.
        // Successive values for one slider differ from each other and from the initial 100, so
        // every step really emits a change.
        const struct {
            GtkWidget** scale;
            double value;
            float* engine;
            const char* log;
        } cases[] = {
            {&g_input_volume_scale, 150, &g_appState.inputGain, "Input gain: 1.50"},
            {&g_input_volume_scale, 0, &g_appState.inputGain, "Input gain: 0.00"},
            {&g_output_volume_scale, 50, &g_appState.outputVolume, "Output volume: 0.50"},
            {&g_output_volume_scale, 200, &g_appState.outputVolume, "Output volume: 2.00"},
        };
        for (const auto& c : cases) {
            gtk_range_set_value(GTK_RANGE(*c.scale), c.value);
            // Percent divided by 100 gives the linear gain: 150 becomes 1.5, and 0 becomes 0.0,
            // which is silence.
            EXPECT_FLOAT_EQ(*c.engine, static_cast<float>(c.value / 100)) << c.log;
            EXPECT_NE(DebugLog(m_work.Path()).find(c.log), std::string::npos) << c.log;
        }
        // g_appState is global, so both gains are brought back to 1.0 before the hub closes.
        gtk_range_set_value(GTK_RANGE(g_input_volume_scale), 100);
        gtk_range_set_value(GTK_RANGE(g_output_volume_scale), 100);
    });
}

TEST_F(SettingsTabTest, TheMeterShowsTheLevelAndTheLocalUserSpeaksAboveTheThreshold) {
    OnSettings([&] {
        // The level decides in continuous sending (voice activity follows its gate, which needs audio).
        call_controls_choose_mode(TRANSMIT_CONTINUOUS);
        // The order of the rows matters. NAN must show as an empty meter and not count as speech,
        // and the final 0.0 still expects speaking because it follows 0.9 and is the first tick of
        // the hold.
        const struct {
            float level;
            double shown;
            bool speaking;
        } cases[] = {{0.05f, 0.05, false}, {NAN, 0.0, false}, {0.5f, 0.5, true}, {0.9f, 0.9, true}, {0.0f, 0.0, true}};
        for (const auto& c : cases) {
            // Storing a level and drawing it are separate steps. Calling the timer function by
            // hand, without running the main loop in between, makes each row exactly one tick.
            GUI_UpdateAudioLevel(c.level);
            update_audio_meter(nullptr);
            EXPECT_NEAR(gtk_level_bar_get_value(GTK_LEVEL_BAR(g_audio_meter)), c.shown, 1e-6) << c.level;
            EXPECT_EQ(g_is_speaking, c.speaking) << c.level;
        }
        // Below the threshold the dot stays lit a quarter of a second (five ticks) longer.
        for (int tick = 2; tick <= kSpeakingHoldTicks; ++tick) update_audio_meter(nullptr);
        // The 0.0 row was tick 1 and the loop added ticks 2 to 5, so the flag is still set; the
        // sixth quiet tick, just below, clears it.
        EXPECT_TRUE(g_is_speaking);
        update_audio_meter(nullptr);
        EXPECT_FALSE(g_is_speaking);
        // The window's own 50 ms timer does the same.
        GUI_UpdateAudioLevel(0.7f);
        EXPECT_TRUE(PumpUntil([] { return g_is_speaking; }, 500));
        GUI_UpdateAudioLevel(0.0f);
        // Clearing takes six quiet ticks, about 300 ms at 50 ms each, so the 500 ms limit leaves
        // some room.
        EXPECT_TRUE(PumpUntil([] { return !g_is_speaking; }, 500));
    });
}

TEST_F(SettingsTabTest, TheMicrophoneTestIsHeardAtTheSpeakerWhileInARoomAndEndsWithTheCallAtSignOut) {
    std::string error;
    MicFeeder mic;
    SpeakerRecorder speaker;
    ASSERT_TRUE(mic.Start(&error)) << error;
    ASSERT_TRUE(speaker.Start(&error)) << error;
    OnLiveHub([&] {
        // The space has to be selected first, because its room rows are looked up and activated
        // next.
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(ActivateRow(RoomRow("Velto Lounge", "General")));
        ASSERT_TRUE(g_is_connected);
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_hub_notebook), 1);
        ASSERT_TRUE(PumpUntil([] { return gtk_widget_get_mapped(g_test_audio_btn); }, 3000));

        ASSERT_TRUE(ClickButton(g_test_audio_btn));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_test_audio_btn)), "🛑 Stop Test");
        EXPECT_TRUE(gtk_widget_has_css_class(g_test_audio_btn, "testing"));
        EXPECT_TRUE(g_appState.loopback);
        // Drops whatever was recorded before the test was switched on, so that a sound found below
        // comes from the tone queued next.
        speaker.Clear();
        mic.QueueTone(440.0f, 0.3f, 600);
        EXPECT_GE(speaker.WaitForSoundAbove(0.05f, 3000), 0) << "the microphone was not heard";
        // The tone must be played out, with 300 ms more for what is still in the audio buffers,
        // before the test stops; otherwise its tail could be taken for sound heard afterwards.
        ASSERT_TRUE(mic.WaitUntilPlayed(3000));
        PumpFor(300);

        ASSERT_TRUE(ClickButton(g_test_audio_btn));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_test_audio_btn)), "🎤 Start Audio Test");
        EXPECT_FALSE(gtk_widget_has_css_class(g_test_audio_btn, "testing"));
        EXPECT_FALSE(g_appState.loopback);
        PumpFor(200);
        speaker.Clear();
        mic.QueueTone(440.0f, 0.3f, 600);
        ASSERT_TRUE(mic.WaitUntilPlayed(3000));
        PumpFor(300);
        // A negative result means no sound above the level was found. The tone and threshold are
        // the same as in the audible half, so the stopped test is what makes the difference.
        EXPECT_LT(speaker.FindFirstAbove(0.05f), 0) << "heard with the test stopped";

        // Signing out in the call ends a running test in the engine too, and the call.
        ASSERT_TRUE(ClickButton(g_test_audio_btn));
        // Sets the meter and the speaking flag by hand, so that the sign-out has non-zero values
        // to reset and the checks below cannot pass on values that were already clear.
        GUI_UpdateAudioLevel(0.6f);
        update_audio_meter(nullptr);
        ASSERT_TRUE(g_is_speaking);
        perform_logout();
        EXPECT_FALSE(g_appState.loopback);
        EXPECT_FALSE(g_is_testing_audio || g_is_speaking || g_was_speaking);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_test_audio_btn)), "🎤 Start Audio Test");
        EXPECT_EQ(gtk_level_bar_get_value(GTK_LEVEL_BAR(g_audio_meter)), 0.0);
        EXPECT_EQ(g_audio_level.load(), 0.0f);
        EXPECT_FALSE(g_is_connected);
        EXPECT_FALSE(g_joining_room_transition);
        EXPECT_STREQ(g_hub_presence_room_id, "");
        EXPECT_EQ(g_hub_room_presence_count, 0);
        EXPECT_TRUE(ListRows(g_servers_list).empty());
        EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(g_main_stack)), "login");
    });
}

TEST_F(SettingsTabTest, TheNoiseReductionSwitchPrintsItsStateAndReachesTheProcessingChain) {
    OnSettings([&] {
        // The chain has to start switched on, so that the first flip, to off, is a real change;
        // setting a switch to the value it already has notifies nobody. Ending with on restores
        // the starting state.
        ASSERT_TRUE(AudioProcessing_GetNoiseReduction());
        const struct {
            gboolean active;
            const char* printed;
        } flips[] = {{FALSE, "Noise reduction: OFF\n"}, {TRUE, "Noise reduction: ON\n"}};
        for (const auto& flip : flips) {
            testing::internal::CaptureStdout();
            gtk_switch_set_active(GTK_SWITCH(g_noise_reduction_switch), flip.active);
            // Capturing starts before the flip and ends before the expectations, so the handler's
            // output is caught while any failure message still reaches the real stdout.
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_NE(printed.find(flip.printed), std::string::npos) << printed;
            // A GtkSwitch keeps its position (active) apart from its underlying state, and a
            // "state-set" handler can hold the state back. Reading the state shows that it
            // followed the flip.
            EXPECT_EQ(gtk_switch_get_state(GTK_SWITCH(g_noise_reduction_switch)), flip.active) << "the switch took it";
            EXPECT_EQ(AudioProcessing_GetNoiseReduction(), static_cast<bool>(flip.active));
        }
        EXPECT_NE(DebugLog(m_work.Path()).find("Noise reduction: OFF"), std::string::npos);
    });
}

}  // namespace
