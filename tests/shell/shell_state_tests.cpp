// The shell's state without a display: the voice server address, the
// speaking detection of the meter tick, and the settings drop-downs' item
// texts and volumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/endpoints.h"
#include "platform/text.h"
#include "ui/model/space_list_state.h"
#include "ui/model/localization.h"
#include "ui/model/settings_tab_state.h"
#include "ui/model/voice_join_state.h"

namespace {

TEST(VoiceJoinState, TheVoiceServerIsTheBackendsHostOnPort3602WhateverItsPort) {
    const struct {
        const char* backend;
        const char* node;  // the room's voice node named by its ticket
        const char* voice;
    } cases[] = {
        {"http://127.0.0.9:8080", nullptr, "udp://127.0.0.9:3602"},
        {"https://chat.example.org", nullptr, "udp://chat.example.org:3602"},
        {"https://chat.example.org:8443/api/", nullptr, "udp://chat.example.org:3602"},
        {"http://localhost", nullptr, "udp://localhost:3602"},
        {"https://chat.example.org", "", "udp://chat.example.org:3602"},
        {"https://chat.example.org", "10.1.2.3:4602", "udp://10.1.2.3:4602"},
    };
    for (const auto& c : cases) {
        Text_Copy(g_backend_url, sizeof(g_backend_url), c.backend);
        char url[128];
        build_voice_server_url(url, sizeof(url), c.node);
        EXPECT_STREQ(url, c.voice) << c.backend;
    }
    // These buffers are globals shared by the whole test program; emptying them keeps the last
    // case's address out of later tests.
    g_backend_url[0] = g_server_url[0] = g_chat_ws_url[0] = '\0';
}

TEST(VoiceJoinState, NoRoomCountsAsJoinedWithoutAVoiceSession) {
    reset_hub_space_list();
    g_hub_room_count = 1;
    Text_Copy(g_hub_rooms[0].room_id, sizeof(g_hub_rooms[0].room_id), "room-1");
    g_is_connected = true;
    // With one room in the list only index 0 names a room; -1, 1 and 32 must be refused without
    // matching anything. Index 0 is refused too, although g_is_connected is set, because no room
    // was ever joined.
    for (int index : {-1, 0, 1, 32}) EXPECT_FALSE(voice_join_is_in_room(index)) << index;
    reset_voice_join_state();
    EXPECT_FALSE(g_is_connected);
    EXPECT_FALSE(g_joining_room_transition);
    reset_hub_space_list();
}

// The 0.06 tick restarts the hold: the five ticks after it (0.04 and four of 0.0) still count as
// speaking, and the sixth turns it off. A level of exactly 0.05 does not start speech.
TEST(SettingsState, SpeakingFollowsTheLevelStrictlyAboveTheThresholdAndHoldsAQuarterSecond) {
    reset_speaking_state();
    // Five 50 ms ticks of hold after the last one above: no flicker between syllables.
    const struct {
        float level;
        bool speaking, changed;
    } ticks[] = {
        {0.0f, false, false}, {0.05f, false, false}, {0.051f, true, true}, {0.2f, true, false},
        {0.049f, true, false}, {0.06f, true, false}, {0.04f, true, false}, {0.0f, true, false},
        {0.0f, true, false},  {0.0f, true, false},   {0.0f, true, false},  {0.0f, false, true},
        {1.0f, true, true},   {0.0f, true, false},
    };
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.level);
        // The return value marks only the ticks where the state flips. g_was_speaking has already
        // caught up by the time the call returns, so a caller must use the return value to notice
        // a change.
        EXPECT_EQ(speaking_state_tick(t.level), t.changed);
        EXPECT_EQ(g_is_speaking, t.speaking);
        EXPECT_EQ(g_was_speaking, t.speaking);
    }
    speaking_state_tick(0.5f);
    // Speech and the audio test are both on before the reset, so the check below cannot pass on
    // flags that were already clear.
    g_is_testing_audio = true;
    reset_speaking_state();
    EXPECT_FALSE(g_is_speaking || g_was_speaking || g_is_testing_audio);
}

// An empty or null name still yields an item, numbered from one: index 2 becomes "Device 3".
// Skipping it would shift every later device away from its position.
TEST(SettingsState, EveryDeviceGetsAnItemSoPositionsStayIndices) {
    const struct {
        int language;
        const char* name;
        int index;
        bool is_default;
        const char* item;
    } cases[] = {
        {1, "TestMic", 1, true, "TestMic (Default)"},
        {0, "TestMic", 1, true, "TestMic (Predeterminado)"},
        {1, "Null Output", 0, false, "Null Output"},
        {1, "", 2, false, "Device 3"},
        {1, nullptr, 0, true, "Device 1 (Default)"},
    };
    for (const auto& c : cases) {
        g_language = c.language;
        char item[320];
        format_audio_device_item(c.name, c.index, c.is_default, item, sizeof(item));
        EXPECT_STREQ(item, c.item);
    }
    // 255 characters plus the ten of " (Default)" and the terminator need 266 bytes, which fit the
    // 320 of the buffer.
    const std::string longest(255, 'x');
    char item[320];
    g_language = 1;
    format_audio_device_item(longest.c_str(), 0, true, item, sizeof(item));
    EXPECT_EQ(std::string(item), longest + " (Default)") << "the longest name keeps its suffix";
    g_language = 0;
}

// The scale is a percentage, so 150 gives 1.5; values above 100 amplify and are not capped at 1.
TEST(SettingsState, VolumeScalesAreLinearFactorsUpToTwo) {
    const struct {
        double scale;
        float linear;
    } cases[] = {{0, 0.0f}, {1, 0.01f}, {100, 1.0f}, {150, 1.5f}, {200, 2.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(volume_scale_to_linear(c.scale), c.linear) << c.scale;
}

}  // namespace
