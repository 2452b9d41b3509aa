// Loads, mixes and measures the noise-reduction fixture (see noisy_speech.h).
#include "noisy_speech.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Turns two raw float recordings, speech and noise, into a stereo test signal and measures what
// the audio chain does to it. Loading cuts both to the same whole frames, scales each to a fixed
// level and marks frames from the speech alone, before any noise is added. The chain then
// processes a copy of the microphone signal, so one fixture serves several runs. Level
// measurements use the stored marks, which makes runs with the switch off and on comparable frame
// by frame.
constexpr double kSpeechLevel = 0.1;        // -20 dBFS: a microphone at a sensible gain
constexpr double kActiveBelowLoudest = 0.1;  // active speech: within 20 dB of its loudest frame
constexpr double kVoicedBelowLevel = 0.316;  // voiced: within 10 dB of the speech level
constexpr double kSilentBelowLevel = 0.001;  // silent: 60 dB under it
constexpr int kPauseAfterSpeech = 10;        // frames (100 ms) of the speech's tail and the gate's hold
constexpr int kPauseBeforeSpeech = 3;        // frames (30 ms) before the next word

// Takes the file as native floats with no header. A file that cannot be opened reads as zero bytes
// and fails the same size check as one shorter than a frame (480 floats, 1920 bytes); *out is then
// left alone.
bool ReadFloats(const std::string& path, std::vector<float>* out, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(float) * kNoisySpeechFrame || bytes.size() % sizeof(float) != 0) {
        *error = "fixture file missing or cut short: " + path;
        return false;
    }
    out->resize(bytes.size() / sizeof(float));
    memcpy(out->data(), bytes.data(), bytes.size());
    return true;
}

// Sums in double to keep precision over long signals. count must be above zero, since it is the
// divisor.
double FrameRms(const float* s, int count, int stride) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += (double)s[i * stride] * s[i * stride];
    return std::sqrt(sum / count);
}

}  // namespace

bool NoisySpeech_Load(double snrDb, NoisySpeech* fixture, std::string* error) {
    std::vector<float> speech, noise;
    const std::string dir = VELTO_NOISY_SPEECH_DIR;
    if (!ReadFloats(dir + "/speech.f32", &speech, error) || !ReadFloats(dir + "/noise.f32", &noise, error)) return false;
    // Integer division drops a partial last frame: 1000 speech and 1500 noise samples give 2
    // frames, 960 samples.
    const size_t frames = std::min(speech.size(), noise.size()) / kNoisySpeechFrame;
    const size_t length = frames * kNoisySpeechFrame;

    std::vector<double> rms(frames);
    double loudest = 0;
    for (size_t f = 0; f < frames; ++f) {
        rms[f] = FrameRms(&speech[f * kNoisySpeechFrame], kNoisySpeechFrame, 1);
        loudest = std::max(loudest, rms[f]);
    }
    double activePower = 0;
    int active = 0;
    for (double r : rms) {
        // The strict comparison keeps an all-zero recording at no active frames, which the check
        // below turns into an error before anything is divided by it.
        if (r > loudest * kActiveBelowLoudest) {
            activePower += r * r;
            ++active;
        }
    }
    double noiseRms = FrameRms(noise.data(), (int)length, 1);
    if (active == 0 || noiseRms <= 0) {
        *error = "fixture holds no speech or no noise";
        return false;
    }
    const double speechLevel = std::sqrt(activePower / active);
    const float speechScale = (float)(kSpeechLevel / speechLevel);
    // At snrDb 10 the factor is 0.316, so the noise lands at 0.0316 RMS, or -30 dBFS.
    const float noiseScale = (float)(kSpeechLevel * std::pow(10.0, -snrDb / 20.0) / noiseRms);

    fixture->microphone.resize(2 * length);
    fixture->noise.resize(length);
    for (size_t i = 0; i < length; ++i) {
        fixture->noise[i] = noiseScale * noise[i];
        fixture->microphone[2 * i] = fixture->microphone[2 * i + 1] = speechScale * speech[i] + fixture->noise[i];
    }
    fixture->voiced.assign(frames, false);
    fixture->pause.assign(frames, false);
    for (size_t f = 0; f < frames; ++f) {
        // Both sides come from the unscaled speech, so the ratio holds without applying
        // speechScale.
        fixture->voiced[f] = rms[f] > speechLevel * kVoicedBelowLevel;
        bool clear = f >= (size_t)kPauseAfterSpeech && f + kPauseBeforeSpeech < frames;
        // The window is f-10 to f+3, so frame 20 needs 10 to 23 silent. The min keeps the unsigned
        // start from wrapping for f below 10, where clear is already false.
        for (size_t g = f - std::min(f, (size_t)kPauseAfterSpeech); clear && g <= f + kPauseBeforeSpeech; ++g) {
            clear = rms[g] < speechLevel * kSilentBelowLevel;
        }
        fixture->pause[f] = clear;
    }
    return true;
}

std::vector<float> NoisySpeech_RunChain(const NoisySpeech& fixture, bool noiseReduction,
                                        const AudioProcessingConfig* config) {
    AudioProcessing_Init(kNoisySpeechRate, 2);
    // Set before the first block, so the whole run uses it.
    if (config) g_config = *config;
    AudioProcessing_SetNoiseReduction(noiseReduction);
    std::vector<float> out = fixture.microphone;
    for (size_t at = 0; at + 2 * kNoisySpeechFrame <= out.size(); at += 2 * kNoisySpeechFrame) {
        AudioProcessing_Process(out.data() + at, 2 * kNoisySpeechFrame);
    }
    AudioProcessing_Cleanup();
    return out;
}

double NoisySpeech_LevelDb(const std::vector<float>& stereo, const std::vector<bool>& frames) {
    double power = 0;
    size_t counted = 0;
    for (size_t f = 0; f < frames.size() && (f + 1) * 2 * kNoisySpeechFrame <= stereo.size(); ++f) {
        if (!frames[f]) continue;
        double rms = FrameRms(&stereo[f * 2 * kNoisySpeechFrame], 2 * kNoisySpeechFrame, 1);
        // Averages power rather than decibels, so loud frames count by their energy.
        power += rms * rms;
        ++counted;
    }
    // A floor at -200 dB keeps silence a number.
    return counted ? 10 * std::log10(std::max(power / counted, 1e-20)) : -200.0;
}

NoiseReductionFigures NoisySpeech_Compare(const NoisySpeech& fixture, const std::vector<float>& off,
                                          const std::vector<float>& on) {
    // Positive pause reduction means less noise, negative speech change means lost voice: pauses
    // at -30 off and -42 on give 12.
    return {NoisySpeech_LevelDb(off, fixture.pause) - NoisySpeech_LevelDb(on, fixture.pause),
            NoisySpeech_LevelDb(on, fixture.voiced) - NoisySpeech_LevelDb(off, fixture.voiced)};
}
