// The call controls without a display: mute and deafen and how they undo
// each other, the send gate in each transmission mode (voice activity's
// pre-roll and hang-over counted block by block), the playout gate, the
// speaking dot, the remembered choices, the call bar's names and the
// connection quality's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/local_files.h"
#include "backend/service_caps.h"
#include "core/app_state.h"
#include "core/call_gates.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"
#include "ui/model/localization.h"
#include "ui/model/call_bar_state.h"
#include "ui/model/call_controls.h"
#include "ui/model/voice_join_state.h"

namespace {

// What the send gate encoded and handed on: the block's number (its first sample).
std::vector<int> g_sent;

int record_encode(const CallGateBlock& block, bool, const CallGateBlock*) {
    g_sent.push_back(static_cast<int>(block.samples[0]));
    return 1;
}

// Runs blocks numbered from 1 through the gate with the given levels; the numbers sent.
std::vector<int> pass_blocks(const std::vector<float>& levels) {
    g_sent.clear();
    float samples[kCallGateMaxBlockFrames * kCallGateChannels] = {};
    for (size_t i = 0; i < levels.size(); ++i) {
        samples[0] = static_cast<float>(i + 1);
        CallGates_NoteLevel(levels[i]);
        CallGates_PassBlock(CallGateBlock{samples, kCallGateMaxBlockFrames, 0}, record_encode);
    }
    return g_sent;
}

std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

// Choices are written to the settings file: into a folder of the test's own.
class CallControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("APPDATA", data_.Path().c_str(), 1);
        g_call_controls.mode = TRANSMIT_CONTINUOUS;
        reset_call_controls();
        CallGates_SetThreshold(0.05f);
        CallGates_ResetVoiceActivity();
        g_appState.state.store(STATE_DISCONNECTED);
    }
    void TearDown() override {
        g_call_controls.mode = TRANSMIT_CONTINUOUS;
        reset_call_controls();
        unsetenv("APPDATA");
    }
    TempDir data_{"velto-call-settings"};
};

TEST_F(CallControlsTest, DeafenMutesTooAndGivesBackTheMuteOfBefore) {
    enum Step { MUTE, DEAFEN };
    const struct {
        std::vector<Step> steps;
        bool muted, deafened;
    } cases[] = {
        {{MUTE}, true, false},
        {{MUTE, MUTE}, false, false},
        {{DEAFEN}, true, true},
        {{DEAFEN, DEAFEN}, false, false},          // unmuted before: unmuted after
        {{MUTE, DEAFEN, DEAFEN}, true, false},     // muted before: still muted
        {{DEAFEN, MUTE}, false, false},            // unmuting a deafened user undeafens
        {{MUTE, DEAFEN, MUTE}, false, false},
    };
    for (const auto& c : cases) {
        reset_call_controls();
        for (Step step : c.steps) step == MUTE ? call_controls_toggle_mute() : call_controls_toggle_deafen();
        SCOPED_TRACE(testing::Message() << c.steps.size() << " steps, muted " << c.muted << " deafened " << c.deafened);
        EXPECT_EQ(g_call_controls.muted, c.muted);
        EXPECT_EQ(g_call_controls.deafened, c.deafened);
        EXPECT_EQ(CallGates_PlayoutOpen(), !c.deafened);
        EXPECT_EQ(pass_blocks({0.5f, 0.5f}).empty(), c.muted) << "the send gate follows the mute";
    }
}

TEST_F(CallControlsTest, EachModeSendsTheBlocksItShould) {
    const float loud = 0.3f, quiet = 0.01f;
    std::vector<float> talk = {quiet, quiet, quiet, loud, loud, loud};  // onset at block 4
    for (int i = 0; i < 40; ++i) talk.push_back(quiet);                 // blocks 7..46: silence

    // Continuous: everything, silence too.
    EXPECT_EQ(pass_blocks(talk), range(1, 46));

    // Voice activity: the block before the onset, the talk, 30 blocks (300 ms) of hang-over.
    g_call_controls.mode = TRANSMIT_VOICE_ACTIVITY;
    call_controls_apply();
    CallGates_ResetVoiceActivity();
    EXPECT_EQ(pass_blocks(talk), range(3, 36));
    EXPECT_FALSE(CallGates_IsSending());

    // A pause shorter than the hang-over does not reopen with a pre-roll: nothing goes twice.
    std::vector<float> pausing = {loud, quiet, quiet, loud};
    CallGates_ResetVoiceActivity();
    EXPECT_EQ(pass_blocks(pausing), range(1, 4));

    // Exactly at the threshold is not speech.
    CallGates_ResetVoiceActivity();
    EXPECT_TRUE(pass_blocks({0.05f, 0.05f, 0.05f}).empty());

    // Muted in voice activity: nothing, and no pre-roll kept for after the unmute.
    call_controls_toggle_mute();
    EXPECT_TRUE(pass_blocks(talk).empty());
    call_controls_toggle_mute();
    EXPECT_EQ(pass_blocks({loud}), std::vector<int>{1});

    // Push-to-talk: only while the key is held, whatever the level.
    call_controls_choose_mode(TRANSMIT_PUSH_TO_TALK);
    EXPECT_TRUE(pass_blocks({loud, loud}).empty());
    call_controls_set_push_to_talk(true);
    EXPECT_EQ(pass_blocks({quiet, loud}), range(1, 2));
    call_controls_set_push_to_talk(false);
    EXPECT_TRUE(pass_blocks({loud}).empty());
}

// The gate decides on the raw block: a closed gate costs no encoding, and a
// voice activity spurt starts with the whole pre-roll block, its own stamp,
// and the block before it to prime the encoder.
TEST_F(CallControlsTest, NothingIsEncodedWhileTheGateIsClosedAndASpurtStartsWithItsWholePreroll) {
    struct Encoded {
        std::vector<float> samples;
        uint32_t stamp;
        bool spurtStart;
        std::vector<float> primer;
    };
    static std::vector<Encoded> encoded;
    auto encode = [](const CallGateBlock& block, bool spurtStart, const CallGateBlock* primer) {
        Encoded e{{block.samples, block.samples + block.frames * kCallGateChannels}, block.stamp, spurtStart, {}};
        if (primer) e.primer.assign(primer->samples, primer->samples + primer->frames * kCallGateChannels);
        encoded.push_back(e);
        return 1;
    };
    // Block n: every sample n/1000 (one differing sample would show a cut), stamped 10 ms apart.
    auto pass = [&](int n, float level) {
        std::vector<float> samples(kCallGateMaxBlockFrames * kCallGateChannels, static_cast<float>(n) / 1000.0f);
        CallGates_NoteLevel(level);
        return CallGates_PassBlock(CallGateBlock{samples.data(), kCallGateMaxBlockFrames, 1000u + 10u * n}, encode);
    };
    auto whole = [](const std::vector<float>& samples, int n) {
        return samples.size() == static_cast<size_t>(kCallGateMaxBlockFrames * kCallGateChannels) &&
               std::all_of(samples.begin(), samples.end(), [n](float v) { return v == static_cast<float>(n) / 1000.0f; });
    };
    const float loud = 0.3f, quiet = 0.01f;

    call_controls_choose_mode(TRANSMIT_VOICE_ACTIVITY);
    CallGates_ResetVoiceActivity();
    encoded.clear();
    for (int n = 1; n <= 100; ++n) EXPECT_EQ(pass(n, quiet), 0);
    EXPECT_TRUE(encoded.empty()) << "one second of silence, not one encode";
    EXPECT_EQ(pass(101, loud), 2);
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_TRUE(whole(encoded[0].samples, 100)) << "the pre-roll, raw and whole";
    EXPECT_EQ(encoded[0].stamp, 2000u) << "the pre-roll keeps its own stamp";
    EXPECT_TRUE(encoded[0].spurtStart);
    EXPECT_TRUE(whole(encoded[0].primer, 99)) << "the block before primes the encoder";
    EXPECT_TRUE(whole(encoded[1].samples, 101));
    EXPECT_EQ(encoded[1].stamp, 2010u);
    EXPECT_FALSE(encoded[1].spurtStart);
    EXPECT_TRUE(encoded[1].primer.empty());

    // Muted, and push-to-talk released: nothing encoded; the press starts a spurt without a pre-roll.
    call_controls_toggle_mute();
    encoded.clear();
    for (int n = 1; n <= 50; ++n) pass(n, loud);
    EXPECT_TRUE(encoded.empty());
    call_controls_toggle_mute();
    call_controls_choose_mode(TRANSMIT_PUSH_TO_TALK);
    for (int n = 1; n <= 50; ++n) pass(n, loud);
    EXPECT_TRUE(encoded.empty());
    call_controls_set_push_to_talk(true);
    pass(51, quiet);
    pass(52, quiet);
    call_controls_set_push_to_talk(false);
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_TRUE(encoded[0].spurtStart && encoded[0].primer.empty() && whole(encoded[0].samples, 51));
    EXPECT_FALSE(encoded[1].spurtStart);

    // Continuous: every block encoded, one spurt from the start of the call.
    call_controls_choose_mode(TRANSMIT_CONTINUOUS);
    CallGates_ResetVoiceActivity();
    encoded.clear();
    for (int n = 1; n <= 20; ++n) pass(n, n % 2 ? loud : 0.0f);
    ASSERT_EQ(encoded.size(), 20u);
    for (size_t i = 0; i < encoded.size(); ++i) EXPECT_EQ(encoded[i].spurtStart, i == 0) << i;
}

TEST_F(CallControlsTest, TheSpeakingDotHoldsAQuarterSecondAndAgreesWithVoiceActivity) {
    const float loud = 0.3f, quiet = 0.0f;
    // Continuous: lit while above, five ticks (250 ms) longer.
    std::vector<bool> dots;
    for (float level : {loud, quiet, quiet, quiet, quiet, quiet, quiet}) dots.push_back(call_speaking_dot_tick(level, 0.05f));
    EXPECT_EQ(dots, (std::vector<bool>{true, true, true, true, true, true, false}));

    // Muted: never, even while above.
    call_controls_toggle_mute();
    EXPECT_FALSE(call_speaking_dot_tick(loud, 0.05f));
    call_controls_toggle_mute();

    // Push-to-talk: only with the key held; the hold ends with the key.
    call_controls_choose_mode(TRANSMIT_PUSH_TO_TALK);
    EXPECT_FALSE(call_speaking_dot_tick(loud, 0.05f));
    call_controls_set_push_to_talk(true);
    EXPECT_TRUE(call_speaking_dot_tick(loud, 0.05f));
    call_controls_set_push_to_talk(false);
    EXPECT_FALSE(call_speaking_dot_tick(quiet, 0.05f));

    // Voice activity: the dot is the gate, hang-over included.
    call_controls_choose_mode(TRANSMIT_VOICE_ACTIVITY);
    CallGates_ResetVoiceActivity();
    pass_blocks({loud});
    EXPECT_TRUE(call_speaking_dot_tick(quiet, 0.05f));
    pass_blocks(std::vector<float>(31, quiet));
    EXPECT_FALSE(call_speaking_dot_tick(loud, 0.05f)) << "the level alone does not light it";
}

TEST_F(CallControlsTest, ChoicesAreRememberedInTheSettingsFileWithAddedKeysOnly) {
    g_language = 1;
    Text_Copy(g_display_name, sizeof(g_display_name), "Ana");
    g_transmit_mode_setting[0] = g_push_to_talk_key_setting[0] = '\0';

    // A file of before: the choices were never made, the mode follows the service.
    save_local_settings();
    load_local_settings();
    call_controls_load_settings();
    EXPECT_EQ(g_call_controls.mode, default_transmit_mode());
    EXPECT_STREQ(g_call_controls.push_to_talk_key, kDefaultPushToTalkKey);

    call_controls_choose_mode(TRANSMIT_PUSH_TO_TALK);
    call_controls_choose_push_to_talk_key("Pause");
    call_controls_choose_push_to_talk_key("a");  // not offered: ignored
    g_transmit_mode_setting[0] = g_push_to_talk_key_setting[0] = g_display_name[0] = '\0';
    g_language = 0;
    load_local_settings();
    call_controls_load_settings();
    EXPECT_EQ(g_call_controls.mode, TRANSMIT_PUSH_TO_TALK);
    EXPECT_STREQ(g_call_controls.push_to_talk_key, "Pause");
    EXPECT_EQ(g_language, 1) << "the old keys keep their meaning";
    EXPECT_STREQ(g_display_name, "Ana");

    // A mode or key the app does not know falls back instead of failing.
    Text_Copy(g_transmit_mode_setting, sizeof(g_transmit_mode_setting), "telepathy");
    Text_Copy(g_push_to_talk_key_setting, sizeof(g_push_to_talk_key_setting), "Return");
    call_controls_load_settings();
    EXPECT_EQ(g_call_controls.mode, default_transmit_mode());
    EXPECT_STREQ(g_call_controls.push_to_talk_key, kDefaultPushToTalkKey);
    g_language = 0;
    g_display_name[0] = '\0';
}

TEST_F(CallControlsTest, TheCallBarNamesTheCallsRoomAndSpaceWhereverTheHubIs) {
    reset_hub_space_list();
    g_hub_server_count = 2;
    Text_Copy(g_hub_servers[0].name, sizeof(g_hub_servers[0].name), "Lounge");
    Text_Copy(g_hub_servers[1].name, sizeof(g_hub_servers[1].name), "Study");
    g_hub_servers[1].room_count = 1;
    Text_Copy(g_hub_servers[1].rooms[0].room_id, sizeof(g_hub_servers[1].rooms[0].room_id), "r-7");
    Text_Copy(g_hub_servers[1].rooms[0].name, sizeof(g_hub_servers[1].rooms[0].name), "Quiet");

    CallBarView view;
    describe_call_bar(&view);
    EXPECT_FALSE(view.visible);

    g_is_connected = true;
    begin_hub_room_presence("r-7");
    g_appState.audioStarted = false;
    describe_call_bar(&view);
    EXPECT_TRUE(view.visible);
    EXPECT_STREQ(view.room_name, "Quiet");
    EXPECT_STREQ(view.space_name, "Study");
    EXPECT_TRUE(view.audio_failed);

    begin_hub_room_presence("gone");  // a room no cache holds: its id
    g_appState.audioStarted = true;
    describe_call_bar(&view);
    EXPECT_STREQ(view.room_name, "gone");
    EXPECT_STREQ(view.space_name, "");
    EXPECT_FALSE(view.audio_failed);
    clear_hub_room_presence_state();
    reset_voice_join_state();
    reset_hub_space_list();
}

TEST_F(CallControlsTest, ConnectionQualityIsTheRoundTripAndTheShareLostOverFiveSeconds) {
    const struct {
        uint32_t rtt;
        double lost;
        CallQualityLevel level;
    } levels[] = {
        {20, 0.0, CALL_QUALITY_GOOD},  {149, 1.9, CALL_QUALITY_GOOD}, {150, 0.0, CALL_QUALITY_FAIR},
        {20, 2.0, CALL_QUALITY_FAIR},  {299, 7.9, CALL_QUALITY_FAIR}, {300, 0.0, CALL_QUALITY_POOR},
        {20, 8.0, CALL_QUALITY_POOR},
    };
    for (const auto& c : levels) EXPECT_EQ(classify_call_quality(c.rtt, c.lost), c.level) << c.rtt << " " << c.lost;

    reset_call_quality();
    // 100 frames a second; a burst of 10 lost in the second second, none after.
    EXPECT_EQ(sample_call_quality({30, 0, 0}).lost_percent, 0.0) << "nothing received: nothing lost";
    CallQuality q = sample_call_quality({30, 90, 10});
    EXPECT_DOUBLE_EQ(q.lost_percent, 10.0);
    EXPECT_EQ(q.level, CALL_QUALITY_POOR);
    for (uint32_t s = 2; s <= 5; ++s) q = sample_call_quality({30, 90 + 100 * (s - 1), 10});
    EXPECT_DOUBLE_EQ(q.lost_percent, 10.0 / 500 * 100);
    q = sample_call_quality({30, 590, 10});  // the burst's second has left the window
    EXPECT_DOUBLE_EQ(q.lost_percent, 0.0);
    EXPECT_EQ(q.level, CALL_QUALITY_GOOD);

    // A new session starts its counters again: the window starts over.
    q = sample_call_quality({400, 50, 50});
    EXPECT_DOUBLE_EQ(q.lost_percent, 50.0);
    EXPECT_EQ(q.level, CALL_QUALITY_POOR);

    g_language = 1;
    char tooltip[192];
    format_call_quality_tooltip({CALL_QUALITY_FAIR, 180, 2.5}, tooltip, sizeof(tooltip));
    EXPECT_STREQ(tooltip, "Connection: fair\nRound trip: 180 ms\nLost: 2.5 %");
    g_language = 0;
    format_call_quality_tooltip({CALL_QUALITY_GOOD, 12, 0.0}, tooltip, sizeof(tooltip));
    EXPECT_STREQ(tooltip, "Conexión: buena\nIda y vuelta: 12 ms\nPerdido: 0.0 %");
}

TEST_F(CallControlsTest, VoiceActivityIsTheDefaultOnlyWhereTheServiceListsCallState) {
    ServiceCaps caps;
    EXPECT_EQ(default_transmit_mode(), TRANSMIT_CONTINUOUS) << "a service that lists nothing";
    caps.listed = true;
    caps.features = SERVICE_FEATURE_VOICE_TICKETS | SERVICE_FEATURE_LOGOUT;
    service_caps_set_current(caps);
    EXPECT_EQ(default_transmit_mode(), TRANSMIT_CONTINUOUS);
    caps.features |= SERVICE_FEATURE_CALL_STATE;
    service_caps_set_current(caps);
    EXPECT_EQ(default_transmit_mode(), TRANSMIT_VOICE_ACTIVITY);
    g_transmit_mode_setting[0] = '\0';
    call_controls_load_settings();
    EXPECT_EQ(g_call_controls.mode, TRANSMIT_VOICE_ACTIVITY);
    EXPECT_EQ(CallGates_GetMode(), TRANSMIT_VOICE_ACTIVITY);
    service_caps_set_current(ServiceCaps{});
}

TEST_F(CallControlsTest, ModeNamesReadBackAndOthersAreRefused) {
    for (TransmitMode mode : {TRANSMIT_CONTINUOUS, TRANSMIT_VOICE_ACTIVITY, TRANSMIT_PUSH_TO_TALK}) {
        TransmitMode read = TRANSMIT_CONTINUOUS;
        EXPECT_TRUE(transmit_mode_from_setting_name(transmit_mode_setting_name(mode), &read));
        EXPECT_EQ(read, mode);
    }
    TransmitMode untouched = TRANSMIT_PUSH_TO_TALK;
    for (const char* name : {static_cast<const char*>(""), "Continuous", "voice-activity ", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(transmit_mode_from_setting_name(name, &untouched));
    }
    EXPECT_EQ(untouched, TRANSMIT_PUSH_TO_TALK);
}

}  // namespace
