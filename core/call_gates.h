// The call's two gates: whether a captured block goes out (mute, voice
// activity, push-to-talk) and whether received audio is played (deafen).
// The user interface sets them (any thread; each setting is one atomic);
// the send gate runs on the audio engine's stream thread, at the one place
// the send path encodes a block for the voice session, and the playout
// gate wherever the voice session releases audio.
#pragma once
#include <cstdint>

enum TransmitMode : int32_t {
    TRANSMIT_CONTINUOUS = 0,      // every block, silence too
    TRANSMIT_VOICE_ACTIVITY = 1,  // while the level is above the speaking threshold, and a hang-over
    TRANSMIT_PUSH_TO_TALK = 2,    // while the push-to-talk key is held
};

// About 300 ms of blocks after the last one above the threshold, so words
// are not cut between syllables.
constexpr int kVoiceActivityHangoverBlocks = 30;

/* --- Settings (any thread) --- */

void CallGates_SetMode(TransmitMode mode);
TransmitMode CallGates_GetMode();
void CallGates_SetMuted(bool muted);
void CallGates_SetDeafened(bool deafened);
bool CallGates_IsDeafened();
void CallGates_SetPushToTalkHeld(bool held);
// Level (0..1) above which a block counts as speech (the settings' speaking threshold).
void CallGates_SetThreshold(float level);
// A new call: voice activity closed, nothing held back for the pre-roll.
void CallGates_ResetVoiceActivity();

/* --- Stream thread --- */

// The level of the block about to pass the gate (the engine reports it first).
void CallGates_NoteLevel(float level);

// The longest block the gate holds back (one 10 ms block, interleaved stereo).
constexpr int kCallGateMaxBlockFrames = 480;
constexpr int kCallGateChannels = 2;
// One captured block; stamp: its place on the stream's media clock, where the
// codec has one (an Opus stream), else 0. A block held back keeps its own.
struct CallGateBlock {
    const float* samples;  // interleaved stereo
    int frames;
    uint32_t stamp;
};
// Encodes a block that goes out and hands it to the session; returns the
// bytes handed on (0: nothing went, e.g. DTX silence). spurtStart: the
// encoder did not see the block before (the gate was closed), so it starts
// afresh; primer: that block, when the gate kept it, for the encoder to take
// in and drop so that its first frame continues the sound before it.
typedef int (*CallGateEncode)(const CallGateBlock& block, bool spurtStart, const CallGateBlock* primer);
// The send gate for one captured block, decided before anything is encoded:
// a block held back costs no encoding. When voice activity opens, the block
// before (held back raw) is encoded and goes out first, so the start of a
// soft first syllable is not lost; one block only, since each block sent
// ahead of the onset delays it at the listener by as much.
// Returns the number of frames handed on.
int CallGates_PassBlock(const CallGateBlock& block, CallGateEncode encode);
// The send gate is open: blocks go out now (the speaking notice follows it).
bool CallGates_IsSending();
// Frames and their bytes the send gate handed on since start-up (any thread).
void CallGates_GetSentCounters(uint64_t* frames, uint64_t* bytes);

/* --- Playout --- */

// False while deafened: received audio is decoded (the decoder keeps its
// state) but not played.
bool CallGates_PlayoutOpen();
