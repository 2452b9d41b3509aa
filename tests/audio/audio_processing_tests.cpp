// Voice processing chain: filter responses, dynamics stages, the noise
// reduction switch on real speech in room noise, and the chain's handling of
// block shapes. Pure computation, no sound server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_processing.h"
#include "file_checks.h"
#include "noisy_speech.h"
#include "temp_dir_environment.h"

namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-audio-test"));
const int kRate = 48000;

// Returns interleaved samples, two per frame, with the same value in both channels, so the vector
// holds twice `frames` floats.
std::vector<float> StereoSine(float frequency, float amplitude, int frames) {
    std::vector<float> s(frames * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = s[2 * i + 1] = amplitude * (float)std::sin(2.0 * M_PI * frequency * i / kRate);
    }
    return s;
}

// `count` is a number of floats, not of frames. The sum is kept in double so that long blocks lose
// no precision; a count of zero would divide zero by zero and give NaN.
double Rms(const float* s, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double)s[i] * s[i];
    return std::sqrt(sum / count);
}

// Runs a block through the chain in capture-sized pieces, as the engine does.
void ProcessInBlocks(std::vector<float>* s) {
    // 960 floats are 480 stereo frames, which is 10 ms at 48 kHz. The last piece may be shorter,
    // and the chain keeps its filter and envelope state from one piece to the next.
    for (size_t at = 0; at < s->size(); at += 960) {
        AudioProcessing_Process(s->data() + at, (int)std::min<size_t>(960, s->size() - at));
    }
}

class AudioProcessingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AudioProcessing_Init(kRate, 2)); }
    void TearDown() override { AudioProcessing_Cleanup(); }
    // Leaves the high-pass, low-pass, notch and peaking filters running. It has to be called after
    // AudioProcessing_Init, which brings back the default settings and turns noise reduction on
    // again.
    void FiltersOnly() {
        g_config.compressorEnabled = 0;
        g_config.noiseGateEnabled = 0;
        g_config.limiterEnabled = 0;
        AudioProcessing_SetNoiseReduction(false);
    }
};

}  // namespace

TEST_F(AudioProcessingTest, DefaultsAfterInit) {
    const AudioProcessingConfig& c = g_config;
    EXPECT_EQ(c.highpassEnabled, 1);
    EXPECT_EQ(c.highpassFreq, 80.0f);
    EXPECT_EQ(c.lowpassEnabled, 1);
    EXPECT_EQ(c.lowpassFreq, 12000.0f);
    EXPECT_EQ(c.noiseGateEnabled, 1);
    EXPECT_EQ(c.noiseGateThreshold, 0.015f);
    EXPECT_EQ(c.noiseGateAttack, 0.01f);
    EXPECT_EQ(c.noiseGateRelease, 0.15f);
    EXPECT_EQ(c.noiseGateHold, 0.2f);
    EXPECT_EQ(c.compressorEnabled, 1);
    EXPECT_EQ(c.compressorThreshold, -24.0f);
    EXPECT_EQ(c.compressorRatio, 4.0f);
    EXPECT_EQ(c.compressorAttack, 0.003f);
    EXPECT_EQ(c.compressorRelease, 0.15f);
    EXPECT_EQ(c.deEsserEnabled, 1);
    EXPECT_EQ(c.deEsserFreq, 6000.0f);
    EXPECT_EQ(c.deEsserGain, -4.0f);
    EXPECT_EQ(c.limiterEnabled, 1);
    EXPECT_EQ(c.limiterThreshold, -3.0f);
    // The checks above cover 19 members of four bytes each. A member added to the struct breaks
    // this assertion at compile time, a reminder to check its default here too.
    static_assert(sizeof(AudioProcessingConfig) == 19 * 4);
}

TEST_F(AudioProcessingTest, FilterStagesShapeSteadySines) {
    struct Case {
        float frequency;
        double expectedDb;
        double toleranceDb;
    };
    // The figures are sums over the whole filter chain. At 3 kHz the +2 dB peak loses a little to
    // the skirt of the de-esser; at 6 kHz the de-esser's -4 dB is partly made up by the skirt of
    // that peak.
    const Case cases[] = {
        {1000.0f, 0.0, 0.25},
        {3000.0f, 1.6, 0.3},
        {6000.0f, -3.6, 0.3},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        FiltersOnly();
        std::vector<float> s = StereoSine(c.frequency, 0.25f, kRate);  // 1 s, settles well inside
        std::vector<float> in = s;
        ProcessInBlocks(&s);
        // Half of the interleaved samples is the last half second of both channels. Measuring
        // there leaves out the filters' start-up, and taking the input over the same window makes
        // the ratio independent of the amplitude.
        size_t tail = s.size() / 2;
        double gainDb = 20 * std::log10(Rms(s.data() + tail, tail) / Rms(in.data() + tail, tail));
        EXPECT_NEAR(gainDb, c.expectedDb, c.toleranceDb) << c.frequency << " Hz";
    }
}

// The notches' zeros are float32 coefficients, which puts them about 0.02 Hz
// below 50/60 Hz; together with the high-pass the hum still drops by far more
// than anything audible over speech.
TEST_F(AudioProcessingTest, MainsHumIsRemoved) {
    for (float hum : {50.0f, 60.0f}) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        FiltersOnly();
        std::vector<float> s = StereoSine(hum, 0.5f, 6 * kRate);  // the q 30 notches ring for seconds
        std::vector<float> in = s;
        ProcessInBlocks(&s);
        // Counted in interleaved floats: 48000 of them are 24000 stereo frames, half a second per
        // channel at the end of a six second run.
        size_t tail = kRate;  // last second, both channels
        double gainDb = 20 * std::log10(Rms(s.data() + s.size() - tail, tail) / Rms(in.data() + in.size() - tail, tail));
        // -35 dB is a factor of about 0.018, so the hum of amplitude 0.5 has to end up below
        // roughly 0.009.
        EXPECT_LT(gainDb, -35.0) << hum << " Hz";
    }
}

TEST_F(AudioProcessingTest, SilenceStaysSilence) {
    // Runs with the default settings, noise reduction included, and feeds each output block back
    // in as the next input. The comparison is exact, so no stage may add even a tiny offset or
    // noise of its own.
    std::vector<float> s(960, 0.0f);
    for (int block = 0; block < 10; ++block) {
        AudioProcessing_Process(s.data(), (int)s.size());
        for (float v : s) ASSERT_EQ(v, 0.0f);
    }
}

TEST(Limiter, ClipsAtThreshold) {
    float s[] = {0.9f, -0.9f, 0.5f, -0.5f, 0.7f};
    // -3 dB is 10^(-3/20), about 0.708. Samples beyond it are cut to that level with their sign
    // kept, while 0.7 lies just below and must come back bit for bit, as must 0.5.
    Limiter_Process(s, 5, -3.0f);
    EXPECT_NEAR(s[0], 0.708f, 0.001f);
    EXPECT_NEAR(s[1], -0.708f, 0.001f);
    EXPECT_EQ(s[2], 0.5f);
    EXPECT_EQ(s[3], -0.5f);
    EXPECT_EQ(s[4], 0.7f);
}

TEST(Compressor, GainFollowsEnvelopeAboveThreshold) {
    struct Case {
        float envelope;
        float expectedGain;
    };
    // -24 dB is 0.0631; 0.5 sits about 18 dB over it and leaves 4.5 dB after 4:1.
    const Case cases[] = {{0.5f, 0.2115f}, {0.0631f * 2.0f, 0.5946f}, {0.05f, 1.0f}};
    for (const Case& c : cases) {
        // The members are the envelope and then the gain. The gain starts at 1 and must reach its
        // target within one sample, so it follows directly from the envelope; only the envelope is
        // smoothed by attack and release. In the second case the level is 6 dB over the threshold,
        // 1.5 dB remain after 4:1, and the gain is -4.5 dB or 0.5946.
        Compressor comp{c.envelope, 1.0f};
        float x = c.envelope;  // a level equal to the envelope keeps it where it is
        Compressor_Process(&comp, &x, 1, -24.0f, 4.0f, 0.003f, 0.15f, 48000.0f);
        EXPECT_NEAR(comp.envelope, c.envelope, 1e-6f);
        EXPECT_NEAR(comp.gain, c.expectedGain, 0.002f) << c.envelope;
        EXPECT_NEAR(x, c.envelope * c.expectedGain, 0.002f);
    }
    Compressor comp{0.5f, 1.0f};
    float x = 0.5f;
    Compressor_Process(&comp, &x, 1, -24.0f, 4.0f, 0.003f, 0.15f, 48000.0f);
    EXPECT_NEAR(20 * std::log10(x / 0.0631f), 4.5, 0.1);
}

TEST(NoiseGate, HoldsOpenThenFadesQuietSignalToSilence) {
    NoiseGate gate{};
    const float threshold = 0.015f;
    std::vector<float> s(48000 * 4, 0.005f);  // under the threshold ...
    for (int i = 0; i < 480; ++i) s[i] = 0.5f;  // ... after a short burst
    long belowAt = -1, closedAt = -1;
    bool wasAbove = false;
    for (size_t i = 0; i < s.size(); ++i) {
        // One sample per call lets the test read the gate's state after each step. The state lives
        // in `gate`, so the result does not depend on how the signal is cut up.
        NoiseGate_Process(&gate, &s[i], 1, threshold, 0.01f, 0.15f, 0.2f, 48000.0f);
        // The envelope starts at zero, already under the threshold. Without this flag the very
        // first sample would be taken for the moment at which the burst has died away.
        wasAbove = wasAbove || gate.envelope > threshold;
        if (wasAbove && belowAt < 0 && gate.envelope <= threshold) belowAt = (long)i;
        // Keeps the first sample at which the gate is shut after the envelope fell, so the
        // difference below is the hold time itself, without the time the envelope took to decay.
        if (belowAt >= 0 && closedAt < 0 && !gate.open) closedAt = (long)i;
    }
    ASSERT_GE(belowAt, 0);
    ASSERT_GE(closedAt, 0);
    EXPECT_EQ(closedAt - belowAt, 9600);  // 0.2 s x 48000, counted in samples
    // The input is still 0.005 here, so the gate's gain has to be under 0.00002 by the end: it
    // fades right out instead of stopping at a reduced level.
    EXPECT_LT(std::fabs(s.back()), 1e-7f);
}

TEST(NoiseGate, FadesInFromClosedStart) {
    NoiseGate gate{};
    std::vector<float> s(4800, 0.5f);
    NoiseGate_Process(&gate, s.data(), (int)s.size(), 0.015f, 0.01f, 0.15f, 0.2f, 48000.0f);
    // With a steady input of 0.5 the output shows the gain directly: below 0.02 on the first
    // sample and above 0.98 after 0.1 s, which is ten times the attack time. It may never dip on
    // the way, since a dip would be heard as a crackle.
    EXPECT_LT(s[0], 0.01f);
    EXPECT_GT(s.back(), 0.49f);
    for (size_t i = 1; i < s.size(); ++i) ASSERT_GE(s[i], s[i - 1]);
}

TEST_F(AudioProcessingTest, SingleSampleOnStereoSkipsFiltersButRunsDynamics) {
    struct Case {
        const char* stages;
        bool compressor, gate, limiter;
        float expected;
    };
    // One sample is half a stereo frame, so the filters have no whole frame to work on. The
    // dynamics stages take samples one by one and still act: the limiter cuts 0.9 to 0.708, and a
    // gate that has just been initialised lets next to nothing through.
    const Case cases[] = {
        {"no dynamics: unfiltered", false, false, false, 0.9f},
        {"limiter only", false, false, true, 0.708f},
        {"defaults: the gate starts closed", true, true, true, 0.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        g_config.compressorEnabled = c.compressor;
        g_config.noiseGateEnabled = c.gate;
        g_config.limiterEnabled = c.limiter;
        float x = 0.9f;
        AudioProcessing_Process(&x, 1);
        EXPECT_NEAR(x, c.expected, 0.001f) << c.stages;
    }
}

TEST_F(AudioProcessingTest, MonoFiltersEverySample) {
    ASSERT_TRUE(AudioProcessing_Init(kRate, 1));
    FiltersOnly();
    std::vector<float> s(kRate / 2);
    // 20 Hz is two octaves under the 80 Hz corner, where a second-order high-pass takes off about
    // 24 dB. The input's RMS of 0.177 falls to about 0.011, well inside the limit of 0.025.
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.25f * (float)std::sin(2.0 * M_PI * 20.0 * i / kRate);
    AudioProcessing_Process(s.data(), (int)s.size());
    EXPECT_LT(Rms(s.data() + s.size() / 2, s.size() / 2), 0.25 * 0.1);  // 20 Hz is under the high-pass
}

TEST(AudioProcessingInit, RejectsFormatsTheFiltersCannotHold) {
    EXPECT_FALSE(AudioProcessing_Init(48000, 3));
    EXPECT_FALSE(AudioProcessing_Init(48000, 0));
    EXPECT_FALSE(AudioProcessing_Init(0, 2));
    float x = 0.9f;
    // Cleanup makes sure that no chain is left from before, so the call below meets an
    // uninitialised module and must return without touching the sample.
    AudioProcessing_Cleanup();
    AudioProcessing_Process(&x, 1);  // not initialised: untouched
    EXPECT_EQ(x, 0.9f);
}

/* --- Noise reduction --- */

namespace {

NoisySpeech LoadFixture() {
    NoisySpeech fixture;
    std::string error;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is reported
    // here and the fixture is returned all the same. Callers that need the data check it
    // themselves.
    EXPECT_TRUE(NoisySpeech_Load(10.0, &fixture, &error)) << error;
    return fixture;
}

// The chain as its stages stand, composed from the stage functions themselves:
// what AudioProcessing_Process must do with the switch off.
std::vector<float> StagesAlone(const std::vector<float>& input) {
    // Read at the time of the call, so the chain must already be initialised. The Enabled flags
    // are not consulted: the result matches the real chain only while the stages are all on, as
    // they are by default.
    const AudioProcessingConfig c = g_config;
    const float rate = (float)kRate;
    // One filter per channel, because a biquad remembers past samples and must not mix left with
    // right.
    BiquadFilter hp[2], lp[2], n50[2], n60[2], de[2], pr[2];
    for (int ch = 0; ch < 2; ++ch) {
        BiquadFilter_SetHighpass(&hp[ch], c.highpassFreq, 0.707f, rate);
        BiquadFilter_SetLowpass(&lp[ch], c.lowpassFreq, 0.707f, rate);
        BiquadFilter_SetNotch(&n50[ch], 50.0f, 30.0f, rate);
        BiquadFilter_SetNotch(&n60[ch], 60.0f, 30.0f, rate);
        BiquadFilter_SetPeaking(&de[ch], c.deEsserFreq, c.deEsserGain, 2.0f, rate);
        BiquadFilter_SetPeaking(&pr[ch], 3000.0f, 2.0f, 1.0f, rate);
    }
    Compressor compressor{};
    NoiseGate gate{};
    std::vector<float> out = input;
    for (size_t at = 0; at + 960 <= out.size(); at += 960) {
        float* block = &out[at];
        for (int i = 0; i < 960; ++i) {
            const int ch = i % 2;
            // The order counts even though the filters are linear: float rounding differs with the
            // order, and the result is compared bit for bit.
            for (BiquadFilter* f : {&hp[ch], &lp[ch], &n50[ch], &n60[ch], &de[ch], &pr[ch]}) {
                block[i] = BiquadFilter_Process(f, block[i]);
            }
        }
        // One compressor and one gate serve both channels, so left and right share an envelope and
        // get their gain from the same state. The limiter comes last and bounds whatever the other
        // two let through.
        Compressor_Process(&compressor, block, 960, c.compressorThreshold, c.compressorRatio, c.compressorAttack,
                           c.compressorRelease, rate);
        NoiseGate_Process(&gate, block, 960, c.noiseGateThreshold, c.noiseGateAttack, c.noiseGateRelease,
                          c.noiseGateHold, rate);
        Limiter_Process(block, 960, c.limiterThreshold);
    }
    return out;
}

}  // namespace

TEST_F(AudioProcessingTest, NoiseReductionIsOnAfterInitAndTheSwitchIsLogged) {
    EXPECT_TRUE(AudioProcessing_GetNoiseReduction());
    AudioProcessing_SetNoiseReduction(false);
    EXPECT_FALSE(AudioProcessing_GetNoiseReduction());
    AudioProcessing_SetNoiseReduction(true);
    EXPECT_TRUE(AudioProcessing_GetNoiseReduction());
    // Switched off first, so that the check after Init proves that Init itself turns it on.
    AudioProcessing_SetNoiseReduction(false);
    ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
    EXPECT_TRUE(AudioProcessing_GetNoiseReduction()) << "a new chain starts with the switch on";
    // The search wants the three lines directly after one another, so each call must log exactly
    // one line and nothing may come between them.
    std::string log = ReadWholeFile("tolvane_debug.log");
    EXPECT_NE(log.find("Set noise reduction: OFF\nSet noise reduction: ON\nSet noise reduction: OFF\n"),
              std::string::npos);
}

TEST_F(AudioProcessingTest, SwitchedOffTheChainIsItsStagesAloneBitForBit) {
    const NoisySpeech fixture = LoadFixture();
    ASSERT_FALSE(fixture.microphone.empty());
    const std::vector<float> expected = StagesAlone(fixture.microphone);
    const std::vector<float> off = NoisySpeech_RunChain(fixture, false);
    ASSERT_EQ(off.size(), expected.size());
    // A byte comparison is stricter than ==, which would take 0.0 and -0.0 for equal.
    EXPECT_EQ(memcmp(off.data(), expected.data(), off.size() * sizeof(float)), 0);
    // Shows that the switch has an effect at all; otherwise the equality above would say little
    // about the off position.
    EXPECT_NE(NoisySpeech_RunChain(fixture, true), off);
}

// Speech in room noise at 10 dB SNR: the noise in the pauses must fall well
// (a user in a noisy room is heard without it), while the voice keeps its
// level (a suppressor that silences everything fails here).
TEST_F(AudioProcessingTest, SwitchedOnTheNoiseFallsInPausesAndTheVoiceKeepsItsLevel) {
    const NoisySpeech fixture = LoadFixture();
    ASSERT_FALSE(fixture.microphone.empty());
    ASSERT_GT(std::count(fixture.pause.begin(), fixture.pause.end(), true), 100) << "pauses of at least a second";
    ASSERT_GT(std::count(fixture.voiced.begin(), fixture.voiced.end(), true), 300) << "three seconds of voice";
    // The unsuppressed run goes first and the suppressed one second; both figures describe the
    // change from the first to the second.
    const NoiseReductionFigures f =
        NoisySpeech_Compare(fixture, NoisySpeech_RunChain(fixture, false), NoisySpeech_RunChain(fixture, true));
    EXPECT_GE(f.pauseReductionDb, 8.0);
    EXPECT_NEAR(f.speechChangeDb, 0.0, 3.0);
    // Puts the measured figures into the test report even when the test passes, so a slow drift
    // towards the limits can be seen.
    RecordProperty("pause_reduction_db", std::to_string(f.pauseReductionDb));
    RecordProperty("speech_change_db", std::to_string(f.speechChangeDb));
}

// The filters run before the suppressor, so with the dynamics stages off a
// block processed with the switch off equals the filters' output exactly,
// whatever the switch did before: each change shows in the very next block.
TEST_F(AudioProcessingTest, EachSwitchTakesEffectAtTheNextBlock) {
    const NoisySpeech fixture = LoadFixture();
    const size_t kBlock = 960, kBlocks = 200;
    ASSERT_GE(fixture.microphone.size(), kBlock * kBlocks);
    std::vector<float> filtered(fixture.microphone.begin(), fixture.microphone.begin() + kBlock * kBlocks);
    FiltersOnly();
    // The reference: the same input filtered in one go with the suppressor off throughout.
    ProcessInBlocks(&filtered);

    // A new chain, so that the filters start from the same state as in the reference run. Without
    // it the blocks could not match exactly.
    ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
    FiltersOnly();
    std::vector<float> s(fixture.microphone.begin(), fixture.microphone.begin() + kBlock * kBlocks);
    for (size_t b = 0; b < kBlocks; ++b) {
        // Blocks 0 to 39 are off except 3, 10, 17 and so on; 40 to 79 are on throughout; from 80
        // the pattern repeats. Block 3 is thus the first one on, and block 4 must already be back
        // to the plain filter output.
        const bool on = (b / 40) % 2 == 1 || b % 7 == 3;  // long runs each way, single blocks between
        AudioProcessing_SetNoiseReduction(on);
        float* block = &s[b * kBlock];
        AudioProcessing_Process(block, (int)kBlock);
        const bool same = memcmp(block, &filtered[b * kBlock], kBlock * sizeof(float)) == 0;
        ASSERT_EQ(same, !on) << "block " << b << (on ? " switched on" : " switched off");
    }
}

TEST_F(AudioProcessingTest, NoiseReductionAtOtherFormats) {
    struct Case {
        int rate, channels;
        bool available;  // only rates with whole 10 ms frames up to 48 kHz
    };
    // 44100 / 100 gives 441 whole frames, while 22050 / 100 would be 220.5 and 96000 is over the
    // upper limit.
    const Case cases[] = {{48000, 1, true}, {16000, 1, true}, {44100, 2, true}, {22050, 2, false}, {96000, 2, false}};
    const NoisySpeech fixture = LoadFixture();
    for (const Case& c : cases) {
        // Two seconds of the room noise alone, taken as samples at this rate.
        std::vector<float> noise;
        for (size_t i = 0; i < 2 * (size_t)c.rate && i < fixture.noise.size(); ++i) {
            for (int ch = 0; ch < c.channels; ++ch) noise.push_back(fixture.noise[i]);
        }
        std::vector<float> result[2];
        for (int on = 0; on < 2; ++on) {
            ASSERT_TRUE(AudioProcessing_Init(c.rate, c.channels));
            FiltersOnly();
            g_config.lowpassEnabled = 0;  // its 12 kHz is over the Nyquist frequency of the low rates
            AudioProcessing_SetNoiseReduction(on);
            result[on] = noise;
            // For 22050 Hz the division rounds down to 220 frames, slightly under 10 ms. A rest at
            // the end is left unprocessed in both runs, so it cannot cause a difference between
            // them.
            const size_t block = (size_t)(c.rate / 100) * c.channels;
            for (size_t at = 0; at + block <= result[on].size(); at += block) {
                AudioProcessing_Process(&result[on][at], (int)block);
            }
        }
        // The first half gives the suppressor time to adapt to the noise and is not measured.
        const size_t tail = result[0].size() / 2;
        // Off over on, so a positive figure is a reduction; 12 dB means that a quarter of the
        // amplitude is left.
        const double reductionDb =
            20 * std::log10(Rms(&result[0][tail], tail) / Rms(&result[1][tail], tail));
        if (c.available) {
            EXPECT_GE(reductionDb, 12.0) << c.rate << " Hz, " << c.channels << " channels";
        } else {
            EXPECT_EQ(result[1], result[0]) << c.rate << " Hz: passes unchanged";
        }
    }
    EXPECT_NE(ReadWholeFile("tolvane_debug.log").find("Warning: Noise reduction unavailable at 22050Hz"),
              std::string::npos);
}

// The engine hands over whole 10 ms blocks; what another caller leaves over
// after the last whole 10 ms passes the suppressor untouched.
TEST_F(AudioProcessingTest, RestShorterThanTenMillisecondsPassesTheSuppressorUntouched) {
    const NoisySpeech fixture = LoadFixture();
    // 700 frames are one whole 10 ms block of 480 and a rest of 220, or 960 and 440 interleaved
    // samples.
    const size_t kFrames = 700;
    std::vector<float> s[2];
    for (int on = 0; on < 2; ++on) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        FiltersOnly();
        AudioProcessing_SetNoiseReduction(on);
        s[on].assign(fixture.microphone.begin(), fixture.microphone.begin() + 2 * kFrames);
        AudioProcessing_Process(s[on].data(), (int)s[on].size());
    }
    // The first 960 samples must differ, which proves that the suppressor ran in this very call
    // and that the equality of the rest means something.
    EXPECT_NE(std::vector<float>(s[1].begin(), s[1].begin() + 960), std::vector<float>(s[0].begin(), s[0].begin() + 960));
    EXPECT_EQ(std::vector<float>(s[1].begin() + 960, s[1].end()), std::vector<float>(s[0].begin() + 960, s[0].end()));
}

TEST_F(AudioProcessingTest, SuppressorOutputStaysInRangeWhateverComesIn) {
    struct Case {
        const char* what;
        float value;
    };
    const Case cases[] = {{"over full scale", 4.0f}, {"under full scale", -4.0f}, {"NaN", NAN}, {"infinity", INFINITY}};
    for (const Case& c : cases) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        g_config.highpassEnabled = g_config.lowpassEnabled = 0;
        // With the limiter off as well, nothing after the suppressor could hide a value outside
        // the range.
        g_config.compressorEnabled = g_config.noiseGateEnabled = g_config.limiterEnabled = 0;
        std::vector<float> s = StereoSine(440.0f, 0.25f, 4800);
        // The step is odd, so the bad values fall on left and right in turn (samples 0, 97, 194),
        // about ten in each block of 960.
        for (size_t i = 0; i < s.size(); i += 97) s[i] = c.value;
        ProcessInBlocks(&s);
        for (float v : s) ASSERT_TRUE(std::fabs(v) <= 1.0f) << c.what << ": " << v;  // NaN fails too
    }
}
