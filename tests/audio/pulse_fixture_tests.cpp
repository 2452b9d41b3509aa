// The PulseAudio fixture itself: a tone fed to the test microphone comes out
// of "testmic" in real time, and extra devices can be loaded at run time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "mic_feeder.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"

// Plays a tone into a private daemon's test microphone, records it from the same source and checks
// its level, then loads and unloads an extra sink. The recorder starts before the feeder so that
// the beginning of the tone is not missed. The daemon sets PULSE_SERVER while it runs, and
// stopping it must remove both the variable and its folder.
TEST(PulseFixture, FedToneArrivesAtTestMicAndExtraModulesLoad) {
    PulseDaemon daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    EXPECT_STREQ(getenv("PULSE_SERVER"), daemon.ServerAddress().c_str());

    SpeakerRecorder ears("testmic");
    MicFeeder feeder;
    ASSERT_TRUE(ears.Start(&error)) << error;
    ASSERT_TRUE(feeder.Start(&error)) << error;
    feeder.QueueSilence(100);
    feeder.QueueTone(1000.0f, 0.5f, 300);
    ASSERT_TRUE(feeder.WaitUntilPlayed(3000));
    long first = ears.WaitForSoundAbove(0.25f, 3000);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(ears.WaitForFrames(first + 9600, 3000));
    std::vector<float> heard = ears.Samples();
    float peak = 0.0f;
    // Measures from 50 to 200 ms after the first loud frame, inside the 300 ms tone and clear of
    // its edges.
    for (size_t i = (first + 2400) * 2; i < (size_t)(first + 9600) * 2; ++i) peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);

    int module = daemon.LoadModule("module-null-sink", "sink_name=extra rate=48000 channels=2");
    ASSERT_GE(module, 0);
    std::string sinks;
    ASSERT_TRUE(daemon.Pactl({"list", "short", "sinks"}, &sinks));
    EXPECT_NE(sinks.find("extra"), std::string::npos);
    EXPECT_TRUE(daemon.UnloadModule(module));

    feeder.Stop();
    ears.Stop();
    std::string folder = daemon.Folder();
    daemon.Stop();
    EXPECT_EQ(getenv("PULSE_SERVER"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder));
}
