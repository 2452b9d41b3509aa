// End to end, headless: two clients in their own processes, each with its own
// PulseAudio daemon, in one room of the local service's voice server. A tone
// fed to Alice's microphone must be heard at Bob's speaker, while the rosters
// show each other and the speaking notices flow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "voice_call.h"

namespace {

auto Is(const std::string& expected) {
    return [expected](const std::string& line) { return line == expected; };
}

// A 440 Hz tone into Alice's microphone is heard at Bob's speaker, unbroken.
void ExpectBobHearsAlicesTone(VoiceCall& call) {
    call.BobEars().Clear();
    constexpr float kTone = 440.0f;
    call.AliceMic().QueueTone(kTone, 0.3f, 1500);
    long onset = call.BobEars().WaitForSoundAbove(0.05f, 5000);
    ASSERT_GE(onset, 0) << "Bob heard nothing";
    // Skip the first 100 ms (filters and gate settling), analyse the next 500 ms.
    size_t from = static_cast<size_t>(onset) + 4800;
    ASSERT_TRUE(call.BobEars().WaitForFrames(from + 24000, 5000));
    ToneAnalysis heard = AnalyseTone(call.BobEars().Samples(), from, 24000, 0.05f);
    EXPECT_NEAR(heard.frequencyHz, kTone, 15.0);
    ContinuityAnalysis continuity = AnalyseContinuity(call.BobEars().Samples(), from, 24000, kTone);
    EXPECT_EQ(continuity.dropouts, 0u) << continuity.broken << " of " << continuity.windows << " windows broken";
    ::testing::Test::RecordProperty("sounding_share", std::to_string(heard.soundingShare));
}

TEST(VoiceCallEndToEnd, ToneFromAliceIsHeardByBobWithRostersAndSpeakingNotices) {
    VoiceCall call;
    std::string error;
    ASSERT_TRUE(call.Start(false, &error)) << error;  // includes: each roster shows the other
    size_t bobLinesBefore = call.Bob().Lines().size();
    size_t aliceLinesBefore = call.Alice().Lines().size();
    ASSERT_NO_FATAL_FAILURE(ExpectBobHearsAlicesTone(call));

    EXPECT_TRUE(call.Alice().WaitForLine(Is("speaking 1"), 3000, aliceLinesBefore));
    EXPECT_TRUE(call.Bob().WaitForLine(Is("peers alice:1"), 3000, bobLinesBefore)) << "no speaking notice at Bob";
    // When the tone ends, Alice stops speaking and Bob sees it.
    EXPECT_TRUE(call.Alice().WaitForLine(Is("speaking 0"), 5000, aliceLinesBefore));
    EXPECT_TRUE(call.Bob().WaitForLine(Is("peers alice:0"), 5000, bobLinesBefore));

    // Alice hangs up: Bob's roster empties.
    size_t bobLinesAtLeave = call.Bob().Lines().size();
    EXPECT_EQ(call.Alice().Stop(), 0);
    EXPECT_TRUE(call.Bob().WaitForLine(Is("peers "), 5000, bobLinesAtLeave)) << "Bob's roster kept alice";
}

// The same call sealed with keys from the service's voice tickets: Bob hears
// the tone whole, and neither side dropped anything it could not open.
TEST(VoiceCallEndToEnd, ASealedCallIsHeardWhole) {
    VoiceCall call;
    call.SetSealed(true);
    std::string error;
    ASSERT_TRUE(call.Start(false, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(ExpectBobHearsAlicesTone(call));
    const size_t bobLines = call.Bob().Lines().size();
    EXPECT_EQ(call.Bob().Stop(), 0);
    std::string sealed;
    EXPECT_TRUE(call.Bob().WaitForLine([](const std::string& line) { return line.rfind("sealed ", 0) == 0; }, 1000,
                                       bobLines, &sealed));
    EXPECT_EQ(sealed, "sealed unopened 0 replayed 0");
}

// Voice activity from silence: a 20 ms click after a quiet second is heard
// whole at Bob's speaker (its first block was not held back or cut), and
// Alice's speaking notice and her sending follow the gate, hang-over included.
TEST(VoiceCallEndToEnd, InVoiceActivityAClickFromSilenceIsHeardWholeAndOnlyTheTalkIsSent) {
    VoiceCall call;
    call.Alice().SetExtraArguments({"--transmit", "voice-activity"});
    call.Bob().SetExtraArguments({"--transmit", "voice-activity"});
    std::string error;
    ASSERT_TRUE(call.Start(false, &error)) << error;
    usleep(1500000);  // quiet: nothing is sent
    auto sent = [&](uint64_t* frames) {
        for (const std::string& line : call.Alice().Lines()) {
            unsigned long long f = 0, b = 0;
            if (sscanf(line.c_str(), "sent %llu %llu", &f, &b) == 2) *frames = f;
        }
    };
    uint64_t before = 0, after = 0;
    sent(&before);
    size_t aliceLines = call.Alice().Lines().size();
    call.BobEars().Clear();
    call.AliceMic().QueueTone(1000.0f, 0.5f, 20);
    long onset = call.BobEars().WaitForSoundAbove(0.05f, 3000);
    ASSERT_GE(onset, 0) << "the click was lost";
    ASSERT_TRUE(call.BobEars().WaitForFrames(static_cast<size_t>(onset) + 4800, 3000));
    ToneAnalysis heard = AnalyseTone(call.BobEars().Samples(), static_cast<size_t>(onset), 960, 0.05f);
    EXPECT_GE(heard.soundingShare, 0.9) << "the click's 20 ms reached Bob cut";
    EXPECT_TRUE(call.Alice().WaitForLine(Is("speaking 1"), 2000, aliceLines));
    EXPECT_TRUE(call.Alice().WaitForLine(Is("speaking 0"), 2000, aliceLines));
    usleep(1200000);  // the next counter line after the hang-over
    sent(&after);
    // The click's two or three blocks, the one before it and 300 ms of hang-over.
    EXPECT_GE(after - before, 32u);
    EXPECT_LE(after - before, 36u);
}

}  // namespace
