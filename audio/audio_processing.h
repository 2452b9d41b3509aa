// Voice processing chain for microphone blocks: per-channel biquad filters
// (high-pass, low-pass, 50/60 Hz notches, de-esser, presence), the noise
// suppressor (the settings' noise reduction switch), then a compressor, a
// noise gate and a hard limiter over the interleaved block.
// Computation on state made at start-up: no allocation, no locks per block.
#pragma once
#include <cstdint>

struct AudioProcessingConfig {
    int32_t highpassEnabled;
    float highpassFreq;
    int32_t lowpassEnabled;
    float lowpassFreq;
    int32_t noiseGateEnabled;
    float noiseGateThreshold;
    float noiseGateAttack;
    float noiseGateRelease;
    float noiseGateHold;
    int32_t compressorEnabled;
    float compressorThreshold;
    float compressorRatio;
    float compressorAttack;
    float compressorRelease;
    int32_t deEsserEnabled;
    float deEsserFreq;
    float deEsserGain;
    int32_t limiterEnabled;
    float limiterThreshold;
};

struct BiquadFilter {
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
};

struct NoiseGate {
    float gain;
    float envelope;
    float holdCounter;
    int32_t open;
};

struct Compressor {
    float envelope;
    float gain;
};

// The chain's configuration: defaults set by AudioProcessing_Init.
extern AudioProcessingConfig g_config;

// False for a format the chain cannot hold (channels other than 1 or 2, rate <= 0).
bool AudioProcessing_Init(int sampleRate, int channels);
void AudioProcessing_Cleanup();
void AudioProcessing_Process(float* samples, int sampleCount);

// Noise reduction: on after AudioProcessing_Init. Safe to call from any
// thread while blocks are processed; the change takes effect at the next
// block. Off, the chain is exactly the stages above without it.
void AudioProcessing_SetNoiseReduction(bool enabled);
bool AudioProcessing_GetNoiseReduction();

void BiquadFilter_Init(BiquadFilter* filter);
void BiquadFilter_SetHighpass(BiquadFilter* filter, float frequency, float q, float sampleRate);
void BiquadFilter_SetLowpass(BiquadFilter* filter, float frequency, float q, float sampleRate);
void BiquadFilter_SetNotch(BiquadFilter* filter, float frequency, float q, float sampleRate);
void BiquadFilter_SetPeaking(BiquadFilter* filter, float frequency, float gainDb, float q, float sampleRate);
float BiquadFilter_Process(BiquadFilter* filter, float x);
void NoiseGate_Process(NoiseGate* gate, float* samples, int count, float threshold, float attack, float release,
                       float hold, float sampleRate);
void Compressor_Process(Compressor* compressor, float* samples, int count, float thresholdDb, float ratio,
                        float attack, float release, float sampleRate);
void Limiter_Process(float* samples, int count, float thresholdDb);
