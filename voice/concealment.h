// Concealment of missing voice frames, for the jitter buffer (network thread
// only). Frames are the codec's 16-bit little-endian stereo PCM at 48 kHz.
//
// A missing frame is filled with the last pitch period of what was played,
// repeated: a periodic sound (a held vowel, a tone) goes on without a jump.
// The first concealed frame keeps the level, the next few fade out, and
// after that the fill is silence. When real audio follows a fill or a skip,
// its start is aligned to the waveform the fill would have gone on with
// (shifted by up to half a period, so the frame may grow or shrink a little)
// and cross-faded into it.
#pragma once
#include <cstdint>

// Frames concealed with sound before the fill turns to silence: the first
// keeps the level, the rest fade out linearly. A link that holds for 100-300 ms
// (Wi-Fi) leaves a gap beyond what the jitter buffer may bridge: a 40 ms fade
// made most of such a gap silence, a 90 ms one carries the voice over its
// first part. Much longer, one repeated pitch period is heard as a drone.
constexpr int kConcealSoundFrames = 10;
// A spliced frame may grow by up to half the longest period searched.
constexpr int kConcealMaxGrowthBytes = 240 * 4;

void Concealment_Reset();
// Records audio as played (real, spliced or filled), for the next fill.
void Concealment_Remember(const uint8_t* frame, int length);
// Writes length bytes of fill for the next missing frame.
void Concealment_Fill(uint8_t* out, int length);
// Marks that the next real frame does not follow what was played last (a
// frame was skipped), so it is spliced like one after a fill.
void Concealment_MarkSkip();
// True when the next real frame must go through Concealment_Splice.
bool Concealment_SplicePending();
// Aligns and cross-fades frame (length bytes) into the fill; writes the
// result to out (capacity at least length + kConcealMaxGrowthBytes) and
// returns its length in bytes.
int Concealment_Splice(const uint8_t* frame, int length, uint8_t* out);
