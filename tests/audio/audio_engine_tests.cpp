// The audio engine against a private PulseAudio daemon: microphone blocks
// with gain and level, playback scaled by the volume, the loopback test,
// device listing and switching, and start-up without a sound server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_engine_state.h"
#include "file_checks.h"
#include "mic_feeder.h"
#include "poll_until.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"
#include "temp_dir_environment.h"

namespace {

// Under /tmp: a test binds a Unix socket in the working directory.
const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-audio-test", "/tmp"));
const char* kLogFile = "tolvane_debug.log";

// Every 10 ms: the conditions scan the whole capture under its lock.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) { return PollUntil(condition, timeoutMs, 10); }

std::string ReadLog() { return ReadWholeFile(kLogFile); }

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
    }
    return -1;
}

float Peak(const std::vector<float>& s, size_t from, size_t to) {
    float peak = 0.0f;
    for (size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
    return peak;
}

std::vector<float> StereoSine(float frequency, float amplitude, int frames) {
    std::vector<float> s(frames * 2);
    for (int i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = amplitude * (float)std::sin(2.0 * M_PI * frequency * i / 48000.0);
    return s;
}

// What the engine hands to the core, collected from the capture thread.
struct CaptureLog {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<int> frameCounts;
    std::vector<float> levels;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        samples.clear();
        frameCounts.clear();
        levels.clear();
    }
    size_t Blocks() {
        std::lock_guard<std::mutex> lock(mutex);
        return frameCounts.size();
    }
    // First sample index with |x| > threshold, or -1.
    long FirstAbove(float threshold) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) > threshold) return (long)i;
        }
        return -1;
    }
};
CaptureLog g_capture;

// Waits until a tone louder than threshold reaches the input callback and one
// second of capture follows its start. The index of its first sample, or -1.
long AwaitCapturedTone(float threshold) {
    if (!WaitFor([&] { return g_capture.FirstAbove(threshold) >= 0; }, 3000)) return -1;
    const long first = g_capture.FirstAbove(threshold);
    const bool secondFollowed = WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(g_capture.mutex);
            return g_capture.samples.size() > (size_t)first + 48000;
        },
        3000);
    return secondFollowed ? first : -1;
}

void OnInput(float* samples, int frameCount) {
    std::lock_guard<std::mutex> lock(g_capture.mutex);
    g_capture.samples.insert(g_capture.samples.end(), samples, samples + frameCount * 2);
    g_capture.frameCounts.push_back(frameCount);
}

void OnLevel(float level) {
    std::lock_guard<std::mutex> lock(g_capture.mutex);
    g_capture.levels.push_back(level);
}

class AudioEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon = new PulseDaemon;
        std::string error;
        if (!daemon->Start(&error)) FAIL() << error;
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(daemon->IsRunning());
        std::ofstream(kLogFile, std::ios::trunc);
        g_capture.Clear();
        Audio_SetInputCallback(OnInput);
        Audio_SetLevelCallback(OnLevel);
        ASSERT_TRUE(Audio_Init());
        Audio_SetInputGain(1.0f);
        Audio_SetOutputVolume(1.0f);
        Audio_SetLoopback(false);
        std::string error;
        ASSERT_TRUE(feeder.Start(&error)) << error;
        ASSERT_TRUE(ears.Start(&error)) << error;
    }
    void TearDown() override {
        Audio_Cleanup();
        Audio_SetInputCallback(nullptr);
        Audio_SetLevelCallback(nullptr);
        feeder.Stop();
        ears.Stop();
    }

    int OutputIndexNamed(const char* friendlyName) {
        for (int i = 0; i < Audio_GetOutputDeviceCount(); ++i) {
            AudioDeviceInfo info{};
            if (Audio_GetOutputDeviceInfo(i, &info) && std::string(info.name) == friendlyName) return i;
        }
        return -1;
    }

    // A null sink clocked in real time like the fixture's own (see PulseDaemon).
    void AddSpeaker(const std::string& name, const std::string& description) {
        int sink = daemon->LoadModule("module-null-sink", "sink_name=" + name +
                                                              " rate=48000 channels=2 format=float32le"
                                                              " sink_properties=device.description=" +
                                                              description);
        ASSERT_GE(sink, 0);
        ASSERT_GE(daemon->LoadModule("module-loopback", "source=keepalive sink=" + name +
                                                            " latency_msec=30 source_dont_move=true sink_dont_move=true"),
                  0);
    }

    static PulseDaemon* daemon;
    MicFeeder feeder;
    SpeakerRecorder ears;
};

PulseDaemon* AudioEngineTest::daemon = nullptr;

}  // namespace

TEST_F(AudioEngineTest, MicrophoneToneArrivesWithGainAndLevel) {
    Audio_SetInputGain(0.5f);
    ASSERT_TRUE(Audio_Start());
    feeder.QueueTone(1000.0f, 0.4f, 600);
    const long first = AwaitCapturedTone(0.1f);
    ASSERT_GE(first, 0) << "tone never arrived, or stopped short";
    Audio_Stop();

    std::lock_guard<std::mutex> lock(g_capture.mutex);
    // Well inside the tone: gain applied, the level is RMS x 3 of the gained block.
    EXPECT_NEAR(Peak(g_capture.samples, first + 9600, first + 38400), 0.2f, 0.005f);
    for (int frames : g_capture.frameCounts) ASSERT_EQ(frames, 480);
    ASSERT_EQ(g_capture.levels.size(), g_capture.frameCounts.size());
    int steadyToneBlocks = 0;
    for (size_t b = 0; b < g_capture.levels.size(); ++b) {
        double sum = 0;
        for (size_t i = b * 960; i < (b + 1) * 960; ++i) sum += (double)g_capture.samples[i] * g_capture.samples[i];
        ASSERT_NEAR(g_capture.levels[b], std::min(1.0, 3 * std::sqrt(sum / 960)), 1e-4) << "block " << b;
        if (std::fabs(g_capture.levels[b] - 0.2f / std::sqrt(2.0f) * 3.0f) < 0.01f) ++steadyToneBlocks;
    }
    EXPECT_GE(steadyToneBlocks, 20);  // of the tone's 60
    std::string log = ReadLog();
    EXPECT_NE(log.find("Set input gain: 0.50"), std::string::npos);
    EXPECT_NE(log.find("Audio capture started"), std::string::npos);
    EXPECT_NE(log.find("Audio capture stopped"), std::string::npos);
}

TEST_F(AudioEngineTest, PlayedSamplesComeOutOnceScaledByVolume) {
    Audio_SetOutputVolume(0.5f);
    ASSERT_TRUE(Audio_Start());
    ASSERT_TRUE(ears.WaitForFrames(4800, 2000));
    ears.Clear();
    std::vector<float> voice = StereoSine(440.0f, 0.6f, 4800);  // 100 ms
    Audio_PlaySamples(voice.data(), 4800);
    long first = ears.WaitForSoundAbove(0.05f, 2000);
    ASSERT_GE(first, 0) << "nothing played";
    // Wait a whole turn of the mixing buffer (12000 frames) past the sound:
    // anything played twice would show.
    ASSERT_TRUE(ears.WaitForFrames(first + 12000 + 9600, 3000));
    std::vector<float> heard = ears.Samples();
    EXPECT_NEAR(Peak(heard, first * 2, heard.size()), 0.3f, 0.005f);
    double heardEnergy = 0, playedEnergy = 0;
    for (size_t i = first * 2; i < heard.size(); ++i) heardEnergy += (double)heard[i] * heard[i];
    for (float v : voice) playedEnergy += (double)v * v * 0.25;
    // Once, not twice; a starved test machine may drop a few milliseconds.
    EXPECT_NEAR(heardEnergy / playedEnergy, 1.0, 0.08) << "played once";
}

// Voice is heard within the mixing buffer's lead, one render period and the
// playback stream's buffer of its release, wherever the reader stands when
// it comes (it once waited for the reader to come round, up to 250 ms).
TEST_F(AudioEngineTest, AVoiceFrameIsHeardWithinTheLeadAndTheDeviceLatency) {
    ASSERT_TRUE(Audio_Start());
    ASSERT_TRUE(ears.WaitForFrames(4800, 2000));
    const std::vector<float> frame = StereoSine(440.0f, 0.5f, 480);
    std::vector<double> delays;
    for (int trial = 0; trial < 7; ++trial) {
        // A gap between frames, and a different place of the reader each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 7 * trial));
        size_t from = ears.FrameCount();
        auto released = std::chrono::steady_clock::now();
        Audio_PlaySamples(frame.data(), 480);
        long first = ears.WaitForSoundAbove(0.05f, 1000, from);
        ASSERT_GE(first, 0) << "trial " << trial;
        // The recorder reads 10 ms at a time: the frame was there when its read
        // arrived, less the frames after it in that read.
        long readEnd = (first / 480 + 1) * 480;
        double heardMs = static_cast<double>(ears.FrameTimeMs(static_cast<size_t>(first))) - (readEnd - first) / 48.0;
        double releasedMs = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    released.time_since_epoch()).count());
        delays.push_back(heardMs - releasedMs);
    }
    std::sort(delays.begin(), delays.end());
    // Lead (12 ms at most) + a render period (10) + the stream's buffer (30)
    // + the recorder's own read (10); the slowest with room for a loaded machine.
    EXPECT_LE(delays[delays.size() / 2], 62.0) << "median";
    EXPECT_LE(delays.back(), 120.0) << "slowest";
}

TEST_F(AudioEngineTest, LoopbackMakesTheMicrophoneAudible) {
    ASSERT_TRUE(Audio_Start());
    ASSERT_TRUE(ears.WaitForFrames(4800, 2000));
    feeder.QueueTone(700.0f, 0.4f, 300);
    ASSERT_TRUE(WaitFor([] { return g_capture.FirstAbove(0.1f) >= 0; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(ears.FindFirstAbove(0.01f), -1) << "heard without loopback";

    Audio_SetLoopback(true);
    ears.Clear();
    feeder.QueueTone(700.0f, 0.4f, 300);
    long first = ears.WaitForSoundAbove(0.1f, 3000);
    ASSERT_GE(first, 0) << "loopback not heard";
    ASSERT_TRUE(ears.WaitForFrames(first + 9600, 2000));
    EXPECT_NEAR(Peak(ears.Samples(), first * 2, (first + 9600) * 2), 0.4f, 0.01f);
    EXPECT_NE(ReadLog().find("Set loopback: ON"), std::string::npos);
}

TEST_F(AudioEngineTest, StartTwiceKeepsOneSetOfThreads) {
    ASSERT_TRUE(Audio_Start());
    int threads = ThreadCount();
    EXPECT_TRUE(Audio_Start());
    EXPECT_EQ(ThreadCount(), threads);
    Audio_Stop();
    Audio_Stop();  // nothing when not running
    EXPECT_TRUE(Audio_Start());  // new streams after a stop
    size_t blocks = g_capture.Blocks();
    EXPECT_TRUE(WaitFor([&] { return g_capture.Blocks() > blocks + 5; }, 2000));
}

// Input callback calls with their thread; one call can be made to hold the
// capture thread for longer than a stop waits for it.
struct HeldCallback {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::chrono::steady_clock::time_point>> calls;
    std::atomic<bool> holdNext{false};
    std::atomic<bool> released{false};
    std::thread::id heldThread;
    std::chrono::steady_clock::time_point releasedAt;

    // Calls made on thread after the given time.
    int CallsOnAfter(std::thread::id thread, std::chrono::steady_clock::time_point after) {
        std::lock_guard<std::mutex> lock(mutex);
        int count = 0;
        for (const auto& call : calls) count += call.first == thread && call.second > after;
        return count;
    }
};
HeldCallback g_held;

void HoldingInput(float*, int) {
    {
        std::lock_guard<std::mutex> lock(g_held.mutex);
        g_held.calls.emplace_back(std::this_thread::get_id(), std::chrono::steady_clock::now());
    }
    if (!g_held.holdNext.exchange(false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::lock_guard<std::mutex> lock(g_held.mutex);
    g_held.heldThread = std::this_thread::get_id();
    g_held.releasedAt = std::chrono::steady_clock::now();
    g_held.released = true;
}

// The capture thread is held past the stop's 1000 ms wait and left to end on
// its own; the next start follows at once and must not keep it alive.
TEST_F(AudioEngineTest, CaptureThreadLeftRunningByAStopEndsAfterTheNextStart) {
    Audio_SetInputCallback(HoldingInput);
    ASSERT_TRUE(Audio_Start());
    ASSERT_TRUE(WaitFor([] { std::lock_guard<std::mutex> lock(g_held.mutex); return g_held.calls.size() > 5; }, 2000));
    const int engineThreads = ThreadCount();
    g_held.holdNext = true;
    ASSERT_TRUE(WaitFor([] { return !g_held.holdNext; }, 2000));
    Audio_Stop();
    ASSERT_FALSE(g_held.released) << "the stop waited for the held callback";
    ASSERT_TRUE(Audio_Start());

    ASSERT_TRUE(WaitFor([] { return g_held.released.load(); }, 2000));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == engineThreads; }, 1000)) << "the old capture thread runs on";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(g_held.CallsOnAfter(g_held.heldThread, g_held.releasedAt), 0) << "the old thread still captures";
    auto now = std::chrono::steady_clock::now();
    std::thread::id newThread;
    {
        std::lock_guard<std::mutex> lock(g_held.mutex);
        newThread = g_held.calls.back().first;
    }
    EXPECT_NE(newThread, g_held.heldThread);
    EXPECT_TRUE(WaitFor([&] { return g_held.CallsOnAfter(newThread, now) > 5; }, 2000)) << "the new start captures";
}

TEST_F(AudioEngineTest, ListsDevicesWithFriendlyNamesAndDefaults) {
    // Sources: testmic and keepalive (monitors are left out); sinks: speaker, micfeed.
    ASSERT_EQ(Audio_GetInputDeviceCount(), 2);
    ASSERT_EQ(Audio_GetOutputDeviceCount(), 2);
    AudioDeviceInfo info{};
    ASSERT_TRUE(Audio_GetInputDeviceInfo(0, &info));
    EXPECT_EQ(info.index, 0);
    EXPECT_STREQ(info.name, "TestMic");
    ASSERT_TRUE(Audio_GetOutputDeviceInfo(0, &info));
    EXPECT_STREQ(info.name, "TestSpeaker");
    EXPECT_FALSE(Audio_GetInputDeviceInfo(2, &info));
    EXPECT_FALSE(Audio_GetInputDeviceInfo(-1, &info));
    EXPECT_FALSE(Audio_GetInputDeviceInfo(0, nullptr));
    EXPECT_EQ(Audio_GetDefaultOutputDevice(), 0);

    struct Case {
        const char* defaultSource;
        int expectedIndex;
    };
    ASSERT_GE(daemon->LoadModule("module-remap-source",
                                 "master=micfeed.monitor source_name=testmic2 source_properties=device.description=TestMic2"),
              0);
    const Case cases[] = {{"testmic", 0}, {"keepalive", 1}, {"testmic2", 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(daemon->Pactl({"set-default-source", c.defaultSource}));
        EXPECT_EQ(Audio_GetDefaultInputDevice(), c.expectedIndex) << c.defaultSource;
    }
    ASSERT_TRUE(Audio_GetInputDeviceInfo(2, &info));
    EXPECT_STREQ(info.name, "TestMic2");
    ASSERT_TRUE(daemon->Pactl({"set-default-source", "testmic"}));
}

// The monitor of a sink plays back what the speakers play: the engine must
// never take it for the microphone, even when the server names it the default.
TEST_F(AudioEngineTest, MonitorAsServerDefaultIsNotTheMicrophone) {
    struct RestoreDefault {
        ~RestoreDefault() { AudioEngineTest::daemon->Pactl({"set-default-source", "testmic"}); }
    } restore;
    ASSERT_TRUE(daemon->Pactl({"set-default-source", "speaker.monitor"}));
    EXPECT_EQ(Audio_GetInputDeviceCount(), 2);
    EXPECT_EQ(Audio_GetDefaultInputDevice(), 0);  // not listed: the first device stands in

    Audio_Cleanup();
    std::ofstream(kLogFile, std::ios::trunc);
    ASSERT_TRUE(Audio_Init());
    EXPECT_STREQ(g_inputDevice, "");
    EXPECT_FALSE(Audio_Start());
    EXPECT_NE(ReadLog().find("Warning: No default input device: the default source is a monitor"),
              std::string::npos);
    EXPECT_EQ(g_capture.Blocks(), 0u);

    Audio_SetInputDevice(Audio_GetDefaultInputDevice());  // the user picks a microphone
    EXPECT_STREQ(g_inputDevice, "testmic");
    EXPECT_TRUE(Audio_Start());
}

TEST_F(AudioEngineTest, LongFriendlyNameIsCutAtACharacterBoundary) {
    std::string description;
    for (int i = 0; i < 200; ++i) description += "\xC3\xA9";  // 400 bytes of "é"
    AddSpeaker("longname", description);
    int index = Audio_GetOutputDeviceCount() - 1;
    AudioDeviceInfo info{};
    ASSERT_TRUE(Audio_GetOutputDeviceInfo(index, &info));
    EXPECT_EQ(strlen(info.name), 254u);
    EXPECT_EQ(std::string(info.name), description.substr(0, 254));
}

TEST_F(AudioEngineTest, InputDeviceOutOfRangeLeavesNoDeviceAndNoRestart) {
    ASSERT_TRUE(Audio_Start());
    ASSERT_EQ(Audio_GetInputDeviceCount(), 2);
    Audio_SetInputDevice(5);
    EXPECT_NE(ReadLog().find("Set input device index: 5 (changed=NO)"), std::string::npos);
    EXPECT_FALSE(AudioEngine_IsRunning());
    EXPECT_FALSE(Audio_Start());  // capture needs a device

    Audio_SetInputDevice(0);
    EXPECT_NE(ReadLog().find("Set input device index: 0 (changed=YES)"), std::string::npos);
    EXPECT_FALSE(AudioEngine_IsRunning());  // it was not running
    EXPECT_TRUE(Audio_Start());
}

TEST_F(AudioEngineTest, OutputSwitchWhileRunningMovesPlaybackToTheNewSink) {
    AddSpeaker("speaker2", "TestSpeaker2");
    SpeakerRecorder newEars("speaker2.monitor");
    std::string error;
    ASSERT_TRUE(newEars.Start(&error)) << error;
    ASSERT_TRUE(Audio_Start());

    int index = OutputIndexNamed("TestSpeaker2");
    ASSERT_GE(index, 0);
    Audio_SetOutputDevice(index);
    EXPECT_NE(ReadLog().find("Set output device index: " + std::to_string(index) + " (changed=YES)"),
              std::string::npos);
    EXPECT_TRUE(AudioEngine_IsRunning());
    EXPECT_STREQ(g_inputDevice, "testmic");
    size_t blocks = g_capture.Blocks();
    EXPECT_TRUE(WaitFor([&] { return g_capture.Blocks() > blocks + 5; }, 2000)) << "capture not restarted";

    // A null sink loaded a moment ago may first render a long stretch ahead
    // before its keepalive settles it to real time: its monitor then goes
    // quiet for up to about 2 s, so this waits longer than that.
    ASSERT_TRUE(newEars.WaitForFrames(4800, 5000));
    ears.Clear();
    std::vector<float> voice = StereoSine(440.0f, 0.6f, 4800);
    Audio_PlaySamples(voice.data(), 4800);
    long first = newEars.WaitForSoundAbove(0.1f, 2000);
    EXPECT_GE(first, 0) << "not played on the new sink";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ears.FindFirstAbove(0.01f), -1) << "still played on the old sink";
}

// A microphone that runs at 44100 Hz mono still reaches the input callback as
// 48 kHz stereo: the server converts.
TEST_F(AudioEngineTest, DeviceOfAnotherFormatIsConvertedToTheEngineFormat) {
    ASSERT_GE(daemon->LoadModule("module-null-sink", "sink_name=oddfeed rate=44100 channels=1 format=s16le"), 0);
    ASSERT_GE(daemon->LoadModule("module-loopback", "source=keepalive sink=oddfeed latency_msec=30"
                                                    " source_dont_move=true sink_dont_move=true"),
              0);
    ASSERT_GE(daemon->LoadModule("module-remap-source", "master=oddfeed.monitor source_name=oddmic"
                                                        " source_properties=device.description=OddMic"),
              0);
    int index = -1;
    for (int i = 0; i < Audio_GetInputDeviceCount(); ++i) {
        AudioDeviceInfo info{};
        if (Audio_GetInputDeviceInfo(i, &info) && std::string(info.name) == "OddMic") index = i;
    }
    ASSERT_GE(index, 0);
    Audio_SetInputDevice(index);
    ASSERT_TRUE(Audio_Start());
    MicFeeder oddFeeder("oddfeed");
    std::string error;
    ASSERT_TRUE(oddFeeder.Start(&error)) << error;
    oddFeeder.QueueTone(1000.0f, 0.4f, 600);
    const long first = AwaitCapturedTone(0.2f);
    ASSERT_GE(first, 0) << "tone never arrived, or stopped short";
    Audio_Stop();
    std::lock_guard<std::mutex> lock(g_capture.mutex);
    // 200 ms inside the tone: 1 kHz gives 200 rising zero crossings at 48000
    // frames a second, and mono comes out on both channels.
    size_t from = first / 2 + 4800, frames = 9600;
    int crossings = 0;
    for (size_t f = from; f < from + frames; ++f) {
        const float* frame = &g_capture.samples[f * 2];
        ASSERT_NEAR(frame[0], frame[1], 1e-4f);
        if (frame[-2] < 0.0f && frame[0] >= 0.0f) ++crossings;
    }
    EXPECT_NEAR(crossings, 200, 2);
    EXPECT_NEAR(Peak(g_capture.samples, from * 2, (from + frames) * 2), 0.4f, 0.02f);
}

// Start-up without a sound server: the program runs on (text chat works),
// audio starts once the server is there.
TEST(AudioEngineWithoutServer, InitSucceedsEmptyAndStartReconnectsLater) {
    std::string missing = std::filesystem::current_path().string() + "/no-server";
    setenv("PULSE_SERVER", ("unix:" + missing).c_str(), 1);
    ASSERT_TRUE(Audio_Init());
    EXPECT_EQ(Audio_GetInputDeviceCount(), 0);
    EXPECT_EQ(Audio_GetOutputDeviceCount(), 0);
    EXPECT_EQ(Audio_GetDefaultInputDevice(), -1);
    EXPECT_EQ(Audio_GetDefaultOutputDevice(), -1);
    AudioDeviceInfo info{};
    EXPECT_FALSE(Audio_GetInputDeviceInfo(0, &info));
    EXPECT_FALSE(Audio_Start());
    std::string log = ReadLog();
    EXPECT_NE(log.find("Warning: Could not connect to the sound server"), std::string::npos);
    EXPECT_NE(log.find("Warning: No default input device"), std::string::npos);
    EXPECT_NE(log.find("Warning: No default output device"), std::string::npos);
    EXPECT_NE(log.find("Audio system initialized"), std::string::npos);

    PulseDaemon daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    g_capture.Clear();
    Audio_SetInputCallback(OnInput);
    EXPECT_TRUE(Audio_Start());
    EXPECT_TRUE(WaitFor([] { return g_capture.Blocks() > 5; }, 2000));
    EXPECT_STREQ(g_inputDevice, "testmic");
    EXPECT_STREQ(g_outputDevice, "speaker");
    Audio_Cleanup();
    Audio_SetInputCallback(nullptr);
    EXPECT_NE(ReadLog().find("Audio system cleaned up"), std::string::npos);
}

TEST(AudioEngineWithoutServer, ServerGoneWhileRunningIsReconnectedOnNextStart) {
    auto first = std::make_unique<PulseDaemon>();
    std::string error;
    ASSERT_TRUE(first->Start(&error)) << error;
    g_capture.Clear();
    Audio_SetInputCallback(OnInput);
    ASSERT_TRUE(Audio_Init());
    ASSERT_TRUE(Audio_Start());
    ASSERT_TRUE(WaitFor([] { return g_capture.Blocks() > 5; }, 2000));

    first.reset();  // the sound server goes away under the running engine
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Audio_Stop();
    EXPECT_FALSE(Audio_Start());  // nobody there yet

    PulseDaemon second;
    ASSERT_TRUE(second.Start(&error)) << error;
    g_capture.Clear();
    EXPECT_TRUE(Audio_Start());
    EXPECT_TRUE(WaitFor([] { return g_capture.Blocks() > 5; }, 2000)) << "no capture after reconnecting";
    EXPECT_EQ(Audio_GetInputDeviceCount(), 2);
    Audio_Cleanup();
    Audio_SetInputCallback(nullptr);
}

// Unloads every module of the daemon with one of these names, newest first:
// a loopback goes away by itself once its source is gone.
static void UnloadModulesNamed(PulseDaemon& daemon, const std::vector<std::string>& names) {
    std::string list;
    ASSERT_TRUE(daemon.Pactl({"list", "short", "modules"}, &list));
    std::istringstream lines(list);
    std::vector<int> found;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int index = -1;
        std::string name;
        fields >> index >> name;
        if (std::find(names.begin(), names.end(), name) != names.end()) found.push_back(index);
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) ASSERT_TRUE(daemon.UnloadModule(*it)) << *it;
}

// A machine without a microphone: only sinks, so every source is a monitor
// and the server's default source is one of them.
TEST(AudioEngineWithoutMicrophone, InitSucceedsAndStartFails) {
    PulseDaemon daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    UnloadModulesNamed(daemon, {"module-loopback", "module-remap-source", "module-null-source"});
    std::string defaultSource;
    ASSERT_TRUE(daemon.Pactl({"get-default-source"}, &defaultSource));
    ASSERT_NE(defaultSource.find(".monitor"), std::string::npos) << defaultSource;

    std::ofstream(kLogFile, std::ios::trunc);
    g_capture.Clear();
    Audio_SetInputCallback(OnInput);
    ASSERT_TRUE(Audio_Init());
    EXPECT_EQ(Audio_GetInputDeviceCount(), 0);
    EXPECT_EQ(Audio_GetDefaultInputDevice(), -1);
    EXPECT_EQ(Audio_GetOutputDeviceCount(), 2);
    EXPECT_FALSE(Audio_Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_capture.Blocks(), 0u) << "recorded a monitor";
    std::string log = ReadLog();
    EXPECT_NE(log.find("Warning: No default input device: the default source is a monitor"), std::string::npos);
    EXPECT_EQ(log.find("Warning: No default output device"), std::string::npos);
    Audio_Cleanup();
    Audio_SetInputCallback(nullptr);
}

// A server that takes the connection but never answers: start-up goes on
// after the time limit instead of hanging the program.
TEST(AudioEngineWithoutServer, SilentServerTimesOut) {
    std::string path = std::filesystem::current_path().string() + "/silent";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Audio_Init());
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(Audio_GetInputDeviceCount(), 0);
    EXPECT_NE(ReadLog().find("Warning: Could not connect to the sound server: Timeout"), std::string::npos);
    Audio_Cleanup();
    close(listener);
    unsetenv("PULSE_SERVER");
}

// Each start opens its streams on a connection of its own: it must reach the
// server the engine connected to, even when the environment names another
// one by then (as a test's second daemon does).
TEST(AudioEngineServers, StreamsGoToTheServerTheEngineConnectedTo) {
    PulseDaemon first;
    std::string error;
    ASSERT_TRUE(first.Start(&error)) << error;
    MicFeeder feeder;  // on the first server
    ASSERT_TRUE(feeder.Start(&error)) << error;
    g_capture.Clear();
    Audio_SetInputCallback(OnInput);
    ASSERT_TRUE(Audio_Init());

    PulseDaemon second;  // now the environment's server
    ASSERT_TRUE(second.Start(&error)) << error;
    ASSERT_TRUE(Audio_Start());
    feeder.QueueTone(1000.0f, 0.4f, 600);
    EXPECT_GE(AwaitCapturedTone(0.1f), 0) << "the microphone of the first server was not captured";
    Audio_Cleanup();
    Audio_SetInputCallback(nullptr);
    feeder.Stop();
}
