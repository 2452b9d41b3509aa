// One adaptive jitter buffer: a talker's received frames wait in a fixed set
// of slots, ordered by the sender's sequence number, and are played out one
// per frame time into the buffer's playout. The session keeps one for the
// service's single PCM stream and one per talker of a forwarded call; each
// is used under the session's jitter lock only (see network.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "voice/recent_minimum.h"

// Where a buffer's frames go, and what it needs to know about them.
class JitterPlayout {
public:
    virtual ~JitterPlayout() = default;
    // A frame's playing time in sample frames at 48 kHz (at least 1).
    virtual int SampleFrames(const uint8_t* data, int length) = 0;
    // Plays a real frame; returns the bytes that stood for it (a PCM frame
    // spliced onto a fill may grow or shrink a little).
    virtual int Play(const uint8_t* data, int length) = 0;
    // Fills the turn of a missing frame, the size of the last frame played
    // (lastLength bytes, lastFrames sample frames). next is the frame just
    // after the missing one when it is already here, else null. True when
    // the fill stood for the missing frame itself (decoded from next's FEC):
    // the missing frame then counts as played, and is dropped as late if it
    // still comes; false for concealment, after which it is still waited for.
    virtual bool Fill(int lastLength, int lastFrames, const uint8_t* next, int nextLength) = 0;
    // The next real frame does not follow what was played last.
    virtual void MarkSkip() = 0;
    // A talk spurt has ended (or the buffer was reset).
    virtual void EndSpurt() = 0;
};

// A buffer's figures, readable from any thread (relaxed).
struct JitterCounters {
    std::atomic<uint32_t> jitterEstimateMs{0};
    std::atomic<uint32_t> targetDelayMs{30};
    std::atomic<int32_t> queueCount{0};
    std::atomic<uint32_t> turnsFilled{0};  // by concealment or silence
    std::atomic<uint32_t> framesLate{0};   // dropped as late or repeated
    std::atomic<uint32_t> framesStale{0};  // dropped as stale, by the cap or to shorten the delay
    std::atomic<uint32_t> framesPlayed{0};
    std::atomic<uint32_t> turnsBridged{0};  // filled turns that a later frame of the spurt followed
    std::atomic<uint32_t> framesLost{0};    // missing frames given up as lost

    // The turns the call bar's quality counts as lost: bridged, late or stale.
    uint32_t QualityTurnsLost() const {
        return turnsBridged.load(std::memory_order_relaxed) + framesLate.load(std::memory_order_relaxed) +
               framesStale.load(std::memory_order_relaxed);
    }
};

class JitterBuffer {
public:
    static constexpr int kMaxQueuedFrames = 32;  // the newest 32 frames are kept
    // slotBytes: the longest frame kept (longer ones are cut). The slots,
    // one more than the cap, are allocated here, once.
    JitterBuffer(int slotBytes, JitterPlayout* playout, JitterCounters* counters, const std::atomic<uint32_t>* rttMs);
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    void Reset();
    void UpdateTarget();
    void Queue(const uint8_t* data, int length, uint32_t timestamp, uint32_t sequence, uint32_t arrivalTick);
    // Releases what is due at now (turns within aheadMs count as due).
    void Dispatch(uint32_t now, uint32_t aheadMs);
    // Drops everything queued and ends the spurt.
    void Clear();
    // Milliseconds until there is something to do (0: now), -1 when idle.
    int MsUntilNextTurn(uint32_t now) const;
    bool Playing() const { return m_playout.playing; }
    JitterCounters& Counters() { return *m_counters; }

private:
    struct Frame;
    struct Turns {
        bool playing = false;
        bool released = false;      // a real frame of this spurt was played
        uint32_t lastSequence = 0;  // of the last frame played
        uint32_t expectedTs = 0;    // timestamp the next frame should carry
        uint32_t turnTick = 0;      // when the next turn comes
        int turnFraction = 0;       // ... plus this many 1/48 ms
        int lastLength = 0;         // bytes of the last frame played, the size of a fill
        int lastFrames = 0;         // and its playing time in sample frames
        int filledTurns = 0;        // turns filled since the last real frame
        int shrinkCount = 0;        // releases since the delay was last looked at
        uint32_t minSlackMs = 0;    // least wait beyond the target over those releases
        RecentMinimum<6> pastMinSlackMs;
    };

    int QueuedCount() const;
    Frame& QueuedAt(int index) const;
    void RemoveAt(int index);
    void EmptyQueue();
    void EndSpurt();
    void AdvanceTurn(int sampleFrames);
    void UpdateJitterEstimate(uint32_t timestamp, uint32_t arrivalTick);
    void ReleaseFrame(int index, uint32_t now);
    // missingIsLost: the missing frame is given up, so the frame after it may
    // stand in. True when the fill stood for it (see JitterPlayout::Fill).
    bool FillTurn(bool missingIsLost);
    int FramesToShrink(const Frame& next);
    uint32_t LossWaitMs() const;
    uint32_t QueuedAheadOfNewestMs() const;
    void FrontTakesTheGivenUpTurn();
    void GiveUpFront();
    void DropStaleFrames(uint32_t now, uint32_t target);
    void PlayTurn(uint32_t now);

    const int m_slotBytes;
    JitterPlayout* const m_output;
    JitterCounters* const m_counters;
    const std::atomic<uint32_t>* const m_rttMs;
    std::unique_ptr<Frame[]> m_frames;
    std::unique_ptr<uint8_t[]> m_data;
    int m_order[kMaxQueuedFrames + 1];  // slots of the queued frames in the sender's order
    int m_freeSlots[kMaxQueuedFrames + 1];
    int m_freeCount = 0;
    uint32_t m_lastAudioTimestamp = 0;
    uint32_t m_lastAudioArrivalTick = 0;
    uint32_t m_jitterEstimate16 = 0;  // the jitter estimate in 1/16 ms
    Turns m_playout;
};
