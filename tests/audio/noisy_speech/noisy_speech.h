// The noise-reduction fixture: a few sentences from espeak-ng with a steady
// room noise (pink noise, a fan's blade hum and rumble) mixed at a chosen
// SNR into a 48 kHz stereo microphone signal, both channels alike. The clean
// speech marks each 10 ms frame as voiced, pause (well clear of any speech)
// or neither, and the figures compare two runs of the chain over those frames.
//
//   NoisySpeech fixture;
//   ASSERT_TRUE(NoisySpeech_Load(10.0, &fixture, &error)) << error;
//   std::vector<float> off = NoisySpeech_RunChain(fixture, false);
//   std::vector<float> on = NoisySpeech_RunChain(fixture, true);
//   NoiseReductionFigures f = NoisySpeech_Compare(fixture, off, on);
#pragma once
#include <string>
#include <vector>

#include "audio/audio_processing.h"

constexpr int kNoisySpeechRate = 48000;
constexpr int kNoisySpeechFrame = 480;  // 10 ms, one capture block

struct NoisySpeech {
    std::vector<float> microphone;  // interleaved stereo, whole 10 ms frames
    std::vector<float> noise;       // the noise alone, mono, at the level it was mixed
    std::vector<bool> voiced;       // per 10 ms frame: the speech within 10 dB of its level
    std::vector<bool> pause;        // per 10 ms frame: no speech from 100 ms before to 30 ms after
};

// Speech at -20 dBFS RMS over its active frames, noise at snrDb below that.
bool NoisySpeech_Load(double snrDb, NoisySpeech* fixture, std::string* error);

// Initialises the chain and runs the microphone signal through it in 10 ms
// blocks, with the noise reduction switch as given and the default stages,
// or those of *config.
std::vector<float> NoisySpeech_RunChain(const NoisySpeech& fixture, bool noiseReduction,
                                        const AudioProcessingConfig* config = nullptr);

// Power level in dB of the frames marked in `frames` (both channels).
double NoisySpeech_LevelDb(const std::vector<float>& stereo, const std::vector<bool>& frames);

struct NoiseReductionFigures {
    double pauseReductionDb;  // pause level switched off minus switched on
    double speechChangeDb;    // voiced level switched on minus switched off
};
NoiseReductionFigures NoisySpeech_Compare(const NoisySpeech& fixture, const std::vector<float>& off,
                                          const std::vector<float>& on);
