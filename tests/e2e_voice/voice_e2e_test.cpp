// End to end, headless: two clients in their own processes, each with its own
// PulseAudio daemon, in one room of the local service's voice server. A tone
// fed to Alice's microphone must be heard at Bob's speaker, while the rosters
// show each other and the speaking notices flow.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// What one listener hears of a tone: its frequency over 300 ms from 100 ms
// after its onset, or -1 when nothing came.
double HeardTone(SpeakerRecorder& ears, size_t fromFrame) {
    long onset = ears.WaitForSoundAbove(0.05f, 5000, fromFrame);
    if (onset < 0) return -1;
    size_t from = static_cast<size_t>(onset) + 4800;
    if (!ears.WaitForFrames(from + 14400, 5000)) return -1;
    return AnalyseTone(ears.Samples(), from, 14400, 0.05f).frequencyHz;
}

// The call sealed with keys from the service's voice tickets, mixed by the
// service (PCM) and forwarded per talker (Opus): Bob hears the tone, and
// neither side dropped anything it could not open.
TEST(VoiceCallEndToEnd, ASealedCallIsHeardWholeMixedAndForwarded) {
    for (const bool opus : {false, true}) {
        SCOPED_TRACE(opus ? "Opus" : "PCM");
        VoiceCall call;
        call.SetSealed(true);
        CallCodecs codecs;
        codecs.aliceOpus = codecs.bobOpus = opus;
        call.SetCodecs(codecs);
        std::string error;
        ASSERT_TRUE(call.Start(false, &error)) << error;
        if (opus) {
            EXPECT_TRUE(call.Bob().WaitForLine(Is("voice-codec opus"), 5000));
            const size_t from = call.BobEars().FrameCount();
            call.AliceMic().QueueTone(440.0f, 0.3f, 1200);
            EXPECT_NEAR(HeardTone(call.BobEars(), from), 440.0, 15.0);
        } else {
            ASSERT_NO_FATAL_FAILURE(ExpectBobHearsAlicesTone(call));
        }
        for (VoiceClientProcess* client : {&call.Alice(), &call.Bob()}) {
            const size_t lines = client->Lines().size();
            EXPECT_EQ(client->Stop(), 0);
            std::string sealed;
            EXPECT_TRUE(client->WaitForLine([](const std::string& line) { return line.rfind("sealed ", 0) == 0; },
                                            1000, lines, &sealed));
            EXPECT_EQ(sealed, "sealed unopened 0 replayed 0");
        }
    }
}

// A room that mixes codecs: Alice speaks PCM, Bob and Carol confirmed Opus.
// Each talks in turn with a tone of their own, and the two others hear it:
// Alice through the service's mix (Opus decoded for her), Bob and Carol each
// talker forwarded (Alice's PCM encoded for them). Bob and Carol tell who
// speaks from the packets.
TEST(VoiceCallEndToEnd, InAMixedRoomEveryoneHearsEveryone) {
    VoiceCall call;
    CallCodecs codecs;
    codecs.bobOpus = true;
    codecs.withCarol = true;
    codecs.carolOpus = true;
    call.SetCodecs(codecs);
    std::string error;
    ASSERT_TRUE(call.Start(false, &error)) << error;
    EXPECT_TRUE(call.Bob().WaitForLine(Is("voice-codec opus"), 5000));
    EXPECT_TRUE(call.Carol().WaitForLine(Is("voice-codec opus"), 5000));
    EXPECT_FALSE(call.Alice().WaitForLine(Is("voice-codec opus"), 100));

    struct Turn {
        const char* who;
        MicFeeder& mic;
        float hz;
        std::vector<std::pair<const char*, SpeakerRecorder*>> listeners;
    };
    Turn turns[] = {
        {"alice", call.AliceMic(), 440.0f, {{"bob", &call.BobEars()}, {"carol", &call.CarolEars()}}},
        {"bob", call.BobMic(), 660.0f, {{"alice", &call.AliceEars()}, {"carol", &call.CarolEars()}}},
        {"carol", call.CarolMic(), 550.0f, {{"alice", &call.AliceEars()}, {"bob", &call.BobEars()}}},
    };
    for (Turn& turn : turns) {
        std::vector<size_t> from;
        for (auto& [name, ears] : turn.listeners) from.push_back(ears->FrameCount());
        size_t bobLines = call.Bob().Lines().size();
        turn.mic.QueueTone(turn.hz, 0.3f, 1200);
        for (size_t i = 0; i < turn.listeners.size(); ++i) {
            double heard = HeardTone(*turn.listeners[i].second, from[i]);
            EXPECT_NEAR(heard, turn.hz, 15.0) << turn.listeners[i].first << " hearing " << turn.who;
        }
        ASSERT_TRUE(turn.mic.WaitUntilPlayed(5000));
        if (std::string(turn.who) == "carol") {
            EXPECT_TRUE(call.Bob().WaitForLine([](const std::string& line) { return line.find("carol:1") != std::string::npos; },
                                               3000, bobLines))
                << "Bob did not see Carol speak";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the tone's tail leaves every ear
    }
}

// The root mean square of the left channel over 300 ms from 100 ms after a
// tone's onset; -1 when nothing came.
double HeardLevel(SpeakerRecorder& ears, size_t fromFrame, int timeoutMs = 5000) {
    long onset = ears.WaitForSoundAbove(0.02f, timeoutMs, fromFrame);
    if (onset < 0) return -1;
    size_t from = static_cast<size_t>(onset) + 4800;
    if (!ears.WaitForFrames(from + 14400, 5000)) return -1;
    std::vector<float> samples = ears.Samples();
    double sum = 0;
    for (size_t i = from; i < from + 14400; ++i) sum += samples[2 * i] * samples[2 * i];
    return std::sqrt(sum / 14400);
}

// Per-person volume, as the person's menu sets it, heard at the speakers:
// Bob turns Alice down to 50 %, Carol mutes her for herself; both hear her
// at full level before, Bob at half after, Carol nothing, while she still
// sees Alice speak.
TEST(VoiceCallEndToEnd, PerPersonVolumeIsHeardAtTheChosenLevel) {
    VoiceCall call;
    CallCodecs codecs;
    codecs.aliceOpus = codecs.bobOpus = codecs.carolOpus = true;
    codecs.withCarol = true;
    codecs.bobArgs = {"--volume", "alice=50"};
    codecs.carolArgs = {"--volume", "alice=0"};
    call.SetCodecs(codecs);
    std::string error;
    ASSERT_TRUE(call.Start(false, &error)) << error;

    auto tone = [&](double* bob, double* carol) {
        size_t bobFrom = call.BobEars().FrameCount(), carolFrom = call.CarolEars().FrameCount();
        call.AliceMic().QueueTone(440.0f, 0.3f, 1200);
        *bob = HeardLevel(call.BobEars(), bobFrom);
        *carol = HeardLevel(call.CarolEars(), carolFrom, 2500);
        EXPECT_TRUE(call.AliceMic().WaitUntilPlayed(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    double bobBefore = 0, carolBefore = 0;
    tone(&bobBefore, &carolBefore);
    ASSERT_GT(bobBefore, 0.02);
    ASSERT_GT(carolBefore, 0.02);

    size_t carolLines = call.Carol().Lines().size();
    kill(call.Bob().Pid(), SIGUSR1);
    kill(call.Carol().Pid(), SIGUSR1);
    ASSERT_TRUE(call.Bob().WaitForLine(Is("volume alice 0.50"), 3000));
    ASSERT_TRUE(call.Carol().WaitForLine(Is("volume alice 0.00"), 3000));
    double bobAfter = 0, carolAfter = 0;
    tone(&bobAfter, &carolAfter);
    EXPECT_NEAR(bobAfter / bobBefore, 0.5, 0.1) << bobBefore << " then " << bobAfter;
    EXPECT_LT(carolAfter, 0) << "Carol muted Alice for herself, yet heard " << carolAfter;
    EXPECT_TRUE(call.Carol().WaitForLine([](const std::string& line) { return line.find("alice:1") != std::string::npos; },
                                         100, carolLines))
        << "muted for Carol, Alice still shows as speaking";
}

// Voice activity from silence, in PCM and in Opus (where the gate encodes
// nothing while closed and starts the encoder afresh at the spurt): a 20 ms
// click after a quiet second is heard whole at Bob's speaker (its first block
// was not held back or cut), and Alice's speaking notice and her sending
// follow the gate, hang-over included.
TEST(VoiceCallEndToEnd, InVoiceActivityAClickFromSilenceIsHeardWholeAndOnlyTheTalkIsSent) {
    for (bool opus : {false, true}) {
        SCOPED_TRACE(opus ? "Opus" : "PCM");
        VoiceCall call;
        if (opus) {
            CallCodecs codecs;
            codecs.aliceOpus = codecs.bobOpus = true;
            call.SetCodecs(codecs);
        }
        call.Alice().SetExtraArguments({"--transmit", "voice-activity"});
        call.Bob().SetExtraArguments({"--transmit", "voice-activity"});
        std::string error;
        ASSERT_TRUE(call.Start(false, &error)) << error;
        if (opus) ASSERT_TRUE(call.Alice().WaitForLine(Is("voice-codec opus"), 5000));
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
        // The click's two or three blocks, the one before it and 300 ms of
        // hang-over; Opus sends nothing for the hang-over's silence once its
        // DTX sets in.
        EXPECT_GE(after - before, opus ? 3u : 32u);
        EXPECT_LE(after - before, 36u);
        call.Stop();
    }
}

}  // namespace
