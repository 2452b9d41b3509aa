// The call's two gates: whether a captured block goes out (mute, voice
// activity, push-to-talk) and whether received audio is played (deafen).
// The user interface sets them (any thread; each setting is one atomic);
// the send gate runs on the audio engine's stream thread, at the one place
// the send path hands an encoded frame to the voice session, and the playout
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
constexpr int kCallGateMaxFrameBytes = 4096;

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

// The level of the block about to be encoded (the engine reports it first).
void CallGates_NoteLevel(float level);
// stamp: the frame's place on the stream's media clock, where the codec has
// one (an Opus stream), else 0; a frame held back keeps its own.
typedef bool (*CallGateSend)(const uint8_t* frame, int length, uint32_t stamp);
// The send gate for one encoded block: hands it to send when it goes out.
// When voice activity opens, the block before (held back) goes out first, so
// the start of a soft first syllable is not lost; one block only, since each
// block sent ahead of the onset delays it at the listener by as much.
// Returns the number of frames handed to send.
int CallGates_PassFrame(const uint8_t* frame, int length, uint32_t stamp, CallGateSend send);
// The send gate is open: blocks go out now (the speaking notice follows it).
bool CallGates_IsSending();
// Frames and their bytes the send gate handed on since start-up (any thread).
void CallGates_GetSentCounters(uint64_t* frames, uint64_t* bytes);

/* --- Playout --- */

// False while deafened: received audio is decoded (the decoder keeps its
// state) but not played.
bool CallGates_PlayoutOpen();
