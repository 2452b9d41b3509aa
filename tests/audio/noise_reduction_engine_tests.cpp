// The noise reduction switch while audio runs, through a private PulseAudio
// daemon: the fixture's room noise is fed to the test microphone, the capture
// thread runs every block through the chain and plays it at once (the speakers
// stand for the far end of a call), and the noise recorded at the speaker
// monitor falls while the switch is on and comes back while it is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "mic_feeder.h"
#include "noisy_speech.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"
#include "temp_dir_environment.h"

namespace {

const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-noise-test", "/tmp"));

constexpr int kFramesPerMs = 48;

// What the voice path does with a block before encoding it, then played.
void ProcessAndPlay(float* samples, int frameCount) {
    float block[kNoisySpeechFrame * 2];
    frameCount = std::min(frameCount, kNoisySpeechFrame);
    memcpy(block, samples, sizeof(float) * 2 * (size_t)frameCount);
    AudioProcessing_Process(block, 2 * frameCount);
    Audio_PlaySamples(block, frameCount);
}

double LevelDb(const std::vector<float>& stereo, size_t fromFrame, size_t frames) {
    double power = 0;
    for (size_t i = 2 * fromFrame; i < 2 * (fromFrame + frames); ++i) power += (double)stereo[i] * stereo[i];
    return 10 * std::log10(std::max(power / (2.0 * frames), 1e-20));
}

}  // namespace

TEST(NoiseReductionWhileAudioRuns, TheSwitchTurnsTheSuppressorOnAndOffAtTheSpeakers) {
    PulseDaemon daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    NoisySpeech fixture;
    ASSERT_TRUE(NoisySpeech_Load(10.0, &fixture, &error)) << error;
    std::vector<float> noise(2 * fixture.noise.size());
    for (size_t i = 0; i < fixture.noise.size(); ++i) noise[2 * i] = noise[2 * i + 1] = fixture.noise[i];

    ASSERT_TRUE(Audio_Init());
    ASSERT_TRUE(AudioProcessing_Init(48000, 2));
    Audio_SetInputCallback(ProcessAndPlay);
    MicFeeder feeder;
    SpeakerRecorder ears;
    ASSERT_TRUE(feeder.Start(&error)) << error;
    ASSERT_TRUE(ears.Start(&error)) << error;
    feeder.QueueSamples(noise);  // 11 s, more than the phases below take
    ASSERT_TRUE(Audio_Start());

    // Each phase switches, lets the change reach the speakers (and, the first
    // time, the suppressor learn the noise), then measures half a second.
    struct Phase {
        bool on;
        int settleMs;
    };
    const Phase phases[] = {{true, 1500}, {false, 500}, {true, 1000}, {false, 500}};
    std::vector<double> levels;
    for (const Phase& phase : phases) {
        AudioProcessing_SetNoiseReduction(phase.on);
        const size_t from = ears.FrameCount() + (size_t)phase.settleMs * kFramesPerMs;
        const size_t frames = 500 * kFramesPerMs;
        ASSERT_TRUE(ears.WaitForFrames(from + frames, phase.settleMs + 3000));
        levels.push_back(LevelDb(ears.Samples(), from, frames));
    }
    Audio_Cleanup();
    Audio_SetInputCallback(nullptr);
    AudioProcessing_Cleanup();

    const std::string heard = "on " + std::to_string(levels[0]) + ", off " + std::to_string(levels[1]) + ", on " +
                              std::to_string(levels[2]) + ", off " + std::to_string(levels[3]) + " dB";
    RecordProperty("speaker_levels", heard);
    // Switched off, the room noise (-30 dBFS at the microphone, -32 dB after
    // the filters) reaches the speakers; the bound leaves room for dropouts
    // on a loaded machine.
    EXPECT_GT(levels[1], -40.0) << heard;
    EXPECT_GT(levels[3], -40.0) << heard;
    EXPECT_GE(levels[1] - levels[0], 8.0) << heard;
    EXPECT_GE(levels[1] - levels[2], 8.0) << heard;
    EXPECT_GE(levels[3] - levels[2], 8.0) << heard;
}
