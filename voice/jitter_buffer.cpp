// Adaptive jitter buffer of the voice session: received audio frames wait in
// a fixed set of slots, ordered by the sender's sequence number, and are
// played out one per frame time. The playout delay follows the measured
// arrival jitter and the heartbeat round-trip time. Runs on the network
// thread only; the resets run while that thread is stopped, so no lock is taken.
//
// Playout. A talk spurt starts when its first frame has waited the target
// delay. From then on a turn comes every frame duration: the next frame in
// the sender's order is played if it is here. Otherwise its turn is filled
// by concealment and the frame is waited for, the delay growing by a frame
// for each turn filled; once a later frame has waited about as long as the
// jitter lets frames overtake each other, the missing one counts as lost. A
// frame that arrives after a later one was played is dropped as late. When
// every frame played over the last half minute had waited half a frame longer
// than the target, frames are skipped, so the delay comes back down once the
// link is calm and follows a falling target. The stale rule and the 32-frame
// cap bound the delay; a burst that would keep its newest frame waiting
// beyond the stale limit gives up its oldest frames as it comes.
#include <cstring>

#include "voice/concealment.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/recent_minimum.h"

/* --- Module state --- */

namespace {

constexpr int kQueueSlots = 128;
constexpr int32_t kMaxQueuedFrames = 32;  // the newest 32 frames are kept
constexpr uint32_t kMinTargetMs = 20;
constexpr uint32_t kMaxTargetMs = 120;
constexpr uint32_t kInitialTargetMs = 30;
constexpr uint32_t kInitialRttMs = 60;
constexpr uint32_t kStaleMarginMs = 120;  // a frame older than target + this is dropped
// The jitter estimate is kept in 1/16 ms so that it follows small deviations.
constexpr uint32_t kJitterScale = 16;
// PCM at 48 kHz, stereo, 16 bits: 192 bytes per millisecond. Durations are
// kept in sample frames (1/48 ms) so that odd frame sizes do not drift.
constexpr int kBytesPerSampleFrame = 4;
constexpr int kSampleFramesPerMs = 48;
// Filled turns (concealment, then silence) before the spurt counts as over.
constexpr int kSpurtEndTurns = 25;
// Turns further behind than this are given up rather than played back to back.
constexpr uint32_t kMaxCatchUpMs = 30;
// Releases over which every frame must have waited half a frame beyond the target before frames are skipped.
constexpr int kShrinkWindow = 500;
// Windows remembered (30 s of frames): a link that holds now and then (Wi-Fi)
// needs the delay its longest recent hold left, lulls of a few seconds between
// holds included; a calm link comes back down to the target within 35 s.
constexpr int kShrinkMemoryWindows = 6;

struct QueuedFrame {
    uint32_t timestamp;
    uint32_t sequence;
    uint32_t arrivalTick;
    int32_t length;
    uint8_t data[kUdpMaxPayload];
};

// Preallocated so that queueing never allocates (128 x 64 KiB).
QueuedFrame g_audioQueue[kQueueSlots];
// Slots of the queued frames in the sender's order; the rest are free.
int g_order[kMaxQueuedFrames + 1];
int g_freeSlots[kQueueSlots];
int g_freeCount;
uint32_t g_lastAudioTimestamp;
uint32_t g_lastAudioArrivalTick;
uint32_t g_jitterEstimate16;  // g_jitterEstimateMs in 1/16 ms

struct Playout {
    bool playing;
    bool released;           // a real frame of this spurt was played
    uint32_t lastSequence;   // of the last frame played
    uint32_t expectedTs;     // timestamp the next frame should carry
    uint32_t turnTick;       // when the next turn comes
    int turnFraction;        // ... plus this many 1/48 ms
    int lastLength;          // bytes of the last frame played, the size of a fill
    int filledTurns;         // turns filled since the last real frame
    int shrinkCount;         // releases since the delay was last looked at
    uint32_t minSlackMs;     // least wait beyond the target over those releases
    // The least slack of the remembered windows, as if the skips made since
    // had been made before them.
    RecentMinimum<kShrinkMemoryWindows> pastMinSlackMs;
};
Playout g_playout;
// Release buffer: a spliced frame can be a little longer than it came.
uint8_t g_releaseBuffer[kUdpMaxPayload + kConcealMaxGrowthBytes];

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool SequenceBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool TickReached(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) >= 0; }
// How long a frame has waited; 0 for an arrival stamped after now.
uint32_t Age(uint32_t now, uint32_t arrivalTick) { return TickReached(now, arrivalTick) ? now - arrivalTick : 0; }

int DurationSampleFrames(int length) {
    int frames = length / kBytesPerSampleFrame;
    return frames > 0 ? frames : 1;
}

int QueuedCount() { return g_audioQueueCount.load(kRelaxed); }
QueuedFrame& QueuedAt(int index) { return g_audioQueue[g_order[index]]; }

void RemoveAt(int index) {
    g_freeSlots[g_freeCount++] = g_order[index];
    int count = QueuedCount();
    memmove(&g_order[index], &g_order[index + 1], sizeof(int) * static_cast<size_t>(count - index - 1));
    g_audioQueueCount.store(count - 1, kRelaxed);
}

void EmptyQueue() {
    g_freeCount = 0;
    for (int slot = kQueueSlots - 1; slot >= 0; --slot) g_freeSlots[g_freeCount++] = slot;
    g_audioQueueCount.store(0, kRelaxed);
}

void EndSpurt() {
    g_playout = Playout{};
    Concealment_Reset();
}

void AdvanceTurn(int sampleFrames) {
    g_playout.turnFraction += sampleFrames;
    g_playout.turnTick += static_cast<uint32_t>(g_playout.turnFraction / kSampleFramesPerMs);
    g_playout.turnFraction %= kSampleFramesPerMs;
}

void UpdateJitterEstimate(uint32_t timestamp, uint32_t arrivalTick) {
    // The first frame after a reset has nothing to compare with.
    if (g_lastAudioArrivalTick != 0 && g_lastAudioTimestamp != 0) {
        uint32_t arrivalGap = arrivalTick - g_lastAudioArrivalTick;
        int32_t sendGap = static_cast<int32_t>(timestamp - g_lastAudioTimestamp);
        if (sendGap < 0) sendGap = 0;  // reordered frame: no negative spacing
        int32_t deviation = static_cast<int32_t>(arrivalGap - static_cast<uint32_t>(sendGap));
        uint32_t magnitude = deviation < 0 ? 0u - static_cast<uint32_t>(deviation) : static_cast<uint32_t>(deviation);
        if (magnitude > 0xFFFFu) magnitude = 0xFFFFu;  // keeps the scaled sum in range
        // (deviation + 15 x estimate) / 16, with the estimate in 1/16 ms.
        g_jitterEstimate16 = magnitude + (15 * g_jitterEstimate16 + kJitterScale / 2) / kJitterScale;
        g_jitterEstimateMs.store((g_jitterEstimate16 + kJitterScale / 2) / kJitterScale, kRelaxed);
    }
    g_lastAudioArrivalTick = arrivalTick;
    g_lastAudioTimestamp = timestamp;
}

void Release(NetworkAudioCallback onAudio, const uint8_t* data, int length) {
    onAudio(data, length);
    g_playout.lastLength = length;
}

void ReleaseFrame(NetworkAudioCallback onAudio, int index, uint32_t now) {
    QueuedFrame& frame = QueuedAt(index);
    uint32_t waited = Age(now, frame.arrivalTick);
    uint32_t target = g_targetJitterDelayMs.load(kRelaxed);
    uint32_t slack = waited > target ? waited - target : 0;
    if (g_playout.shrinkCount == 0 || slack < g_playout.minSlackMs) g_playout.minSlackMs = slack;
    ++g_playout.shrinkCount;

    // Turns filled since the last frame were a gap in the stream, not its end.
    g_audioFramesPlayed.fetch_add(1, kRelaxed);
    g_audioTurnsBridged.fetch_add(g_playout.filledTurns, kRelaxed);
    if (Concealment_SplicePending()) {
        int length = Concealment_Splice(frame.data, frame.length, g_releaseBuffer);
        Release(onAudio, g_releaseBuffer, length);
    } else {
        Concealment_Remember(frame.data, frame.length);
        Release(onAudio, frame.data, frame.length);
    }
    g_playout.released = true;
    g_playout.lastSequence = frame.sequence;
    g_playout.expectedTs = frame.timestamp + static_cast<uint32_t>(DurationSampleFrames(frame.length) / kSampleFramesPerMs);
    g_playout.filledTurns = 0;
    AdvanceTurn(DurationSampleFrames(frame.length));
    RemoveAt(index);
}

void FillTurn(NetworkAudioCallback onAudio) {
    int length = g_playout.lastLength;
    if (length > 0) {
        Concealment_Fill(g_releaseBuffer, length);
        Release(onAudio, g_releaseBuffer, length);
    }
    ++g_playout.filledTurns;
    g_audioTurnsFilled.fetch_add(1, kRelaxed);
    AdvanceTurn(DurationSampleFrames(length));
}

// Frames to skip before the next one: when every frame played over the
// remembered windows waited at least half a frame longer than the target, as
// many as bring the delay back within half a frame of the target (the frames
// then still come well before their turn).
int FramesToShrink(const QueuedFrame& next) {
    if (g_playout.shrinkCount < kShrinkWindow) return 0;
    g_playout.shrinkCount = 0;
    uint32_t leastSlack = g_playout.pastMinSlackMs.Add(g_playout.minSlackMs);
    uint32_t frameMs = static_cast<uint32_t>(DurationSampleFrames(next.length) / kSampleFramesPerMs);
    if (frameMs == 0) return 0;
    int frames = static_cast<int>((leastSlack + frameMs / 2) / frameMs);
    if (frames >= QueuedCount()) frames = QueuedCount() - 1;
    uint32_t skippedMs = static_cast<uint32_t>(frames) * frameMs;
    g_playout.pastMinSlackMs.Lower(skippedMs);
    return frames;
}

// How long a frame that overtook missing ones waits for them: twice the
// jitter estimate and a frame, never beyond the target delay.
uint32_t LossWaitMs() {
    uint32_t frameMs = static_cast<uint32_t>(DurationSampleFrames(g_playout.lastLength) / kSampleFramesPerMs);
    uint32_t wait = 2 * g_jitterEstimate16 / kJitterScale + frameMs;
    uint32_t target = g_targetJitterDelayMs.load(kRelaxed);
    return wait < target ? wait : target;
}

// Playing time of the frames queued before the newest one.
uint32_t QueuedAheadOfNewestMs() {
    int count = QueuedCount();
    if (count < 2) return 0;
    return static_cast<uint32_t>((count - 1) * DurationSampleFrames(QueuedAt(count - 1).length) / kSampleFramesPerMs);
}

// The frames due next were given up, not lost: the one now in front takes
// their turn, spliced on. Waiting for them as missing would fill a turn for
// nothing and leave the delay at the limit, where the next frame goes stale
// as soon as the target falls a little (it does, after a burst).
void FrontTakesTheGivenUpTurn() {
    if (g_playout.released && QueuedCount() > 0) {
        g_playout.expectedTs = QueuedAt(0).timestamp;
        Concealment_MarkSkip();
    }
}

void GiveUpFront() {
    RemoveAt(0);
    g_audioFramesStale.fetch_add(1, kRelaxed);
    FrontTakesTheGivenUpTurn();
}

void DropStaleFrames(uint32_t now, uint32_t target) {
    bool frontDropped = false;
    for (int i = 0; i < QueuedCount();) {
        if (Age(now, QueuedAt(i).arrivalTick) > target + kStaleMarginMs) {
            frontDropped = frontDropped || i == 0;
            RemoveAt(i);
            g_audioFramesStale.fetch_add(1, kRelaxed);
        } else {
            ++i;
        }
    }
    if (frontDropped) FrontTakesTheGivenUpTurn();
}

// One turn of a spurt that is playing: play, skip or fill.
void PlayTurn(NetworkAudioCallback onAudio, uint32_t now) {
    if (QueuedCount() > 0) {
        const QueuedFrame& next = QueuedAt(0);
        // It follows the one played last when its timestamp is less than half
        // a frame past the expected one (a sender stamps when it gets round
        // to sending, a few ms late at times); further on, frames are missing.
        int32_t halfFrameMs = DurationSampleFrames(next.length) / kSampleFramesPerMs / 2;
        bool follows = static_cast<int32_t>(next.timestamp - g_playout.expectedTs) < (halfFrameMs > 1 ? halfFrameMs : 1);
        if (!g_playout.released || follows) {
            int skip = g_playout.released ? FramesToShrink(next) : 0;
            for (int i = 0; i < skip; ++i) RemoveAt(0);
            if (skip > 0) {
                g_audioFramesStale.fetch_add(static_cast<uint32_t>(skip), kRelaxed);
                Concealment_MarkSkip();
            }
            ReleaseFrame(onAudio, 0, now);
            return;
        }
        // Frames are missing before this one. On a jittery path they are
        // mostly late, not lost: they are waited for (the turn is filled,
        // the delay grows) until this one has waited about as long as the
        // jitter makes frames overtake each other. Then they count as lost,
        // and a filled turn stands for them.
        if (Age(now, next.arrivalTick) < LossWaitMs()) {
            FillTurn(onAudio);
            return;
        }
        if (g_playout.filledTurns > 0) {
            ReleaseFrame(onAudio, 0, now);
        } else {
            FillTurn(onAudio);
            g_playout.expectedTs = next.timestamp;
        }
        return;
    }
    if (g_playout.filledTurns >= kSpurtEndTurns) {
        EndSpurt();
        return;
    }
    FillTurn(onAudio);
}

}  // namespace

std::atomic<uint32_t> g_smoothedRttMs{kInitialRttMs};
std::atomic<uint32_t> g_jitterEstimateMs{0};
std::atomic<uint32_t> g_targetJitterDelayMs{kInitialTargetMs};
std::atomic<int32_t> g_audioQueueCount{0};
std::atomic<bool> g_heartbeatInFlight{false};
uint32_t g_lastHeartbeatSentTick;
std::atomic<uint32_t> g_audioTurnsFilled{0};
std::atomic<uint32_t> g_audioFramesLate{0};
std::atomic<uint32_t> g_audioFramesStale{0};
std::atomic<uint32_t> g_audioFramesPlayed{0};
std::atomic<uint32_t> g_audioTurnsBridged{0};

/* --- Operations --- */

void Network_ResetAdaptiveJitterState() {
    EmptyQueue();
    EndSpurt();
    g_lastAudioTimestamp = 0;
    g_lastAudioArrivalTick = 0;
    g_jitterEstimate16 = 0;
    g_jitterEstimateMs.store(0, kRelaxed);
    g_audioTurnsFilled.store(0, kRelaxed);
    g_audioFramesLate.store(0, kRelaxed);
    g_audioFramesStale.store(0, kRelaxed);
    g_audioFramesPlayed.store(0, kRelaxed);
    g_audioTurnsBridged.store(0, kRelaxed);
    g_targetJitterDelayMs.store(kInitialTargetMs, kRelaxed);
    g_smoothedRttMs.store(kInitialRttMs, kRelaxed);
    g_heartbeatInFlight.store(false, kRelaxed);
    g_lastHeartbeatSentTick = 0;
}

void Network_UpdateAdaptiveJitterTarget() {
    // rtt / 4 + (jitter + 10) x 2, with the jitter's sixteenths kept until the end.
    uint32_t raw = g_smoothedRttMs.load(kRelaxed) / 4 + (g_jitterEstimate16 + 10 * kJitterScale) * 2 / kJitterScale;
    if (raw < kMinTargetMs) raw = kMinTargetMs;
    if (raw > kMaxTargetMs) raw = kMaxTargetMs;
    // Truncating average: falls all the way, rises only while raw leads by 8 or more.
    g_targetJitterDelayMs.store((raw + 7 * g_targetJitterDelayMs.load(kRelaxed)) / 8, kRelaxed);
}

void Network_QueueAudioPacket(const uint8_t* data, int length, uint32_t timestamp, uint32_t sequence,
                              uint32_t arrivalTick) {
    if (!data || length < 1) return;
    if (length > kUdpMaxPayload) length = kUdpMaxPayload;

    UpdateJitterEstimate(timestamp, arrivalTick);
    Network_UpdateAdaptiveJitterTarget();

    // Late (a later frame was played) or a duplicate: dropped.
    int count = QueuedCount();
    int at = count;
    while (at > 0 && SequenceBefore(sequence, QueuedAt(at - 1).sequence)) --at;
    bool repeated = at > 0 && QueuedAt(at - 1).sequence == sequence;
    if (repeated || (g_playout.released && !SequenceBefore(g_playout.lastSequence, sequence))) {
        g_audioFramesLate.fetch_add(1, kRelaxed);
        return;
    }

    int slot = g_freeSlots[--g_freeCount];
    QueuedFrame& frame = g_audioQueue[slot];
    frame.timestamp = timestamp;
    frame.sequence = sequence;
    frame.arrivalTick = arrivalTick;
    frame.length = length;
    memcpy(frame.data, data, static_cast<size_t>(length));
    memmove(&g_order[at + 1], &g_order[at], sizeof(int) * static_cast<size_t>(count - at));
    g_order[at] = slot;
    g_audioQueueCount.store(count + 1, kRelaxed);
    // The oldest in the sender's order give way: beyond the cap, and when
    // the newest would wait behind them longer than the stale rule allows.
    // After a hold longer than the delay, the burst would otherwise be played
    // as late as it was held, and its newest frames dropped as stale: the
    // listener is better served by the present, at the delay of before, the
    // held frames' turns having been filled already.
    uint32_t limitMs = g_targetJitterDelayMs.load(kRelaxed) + kStaleMarginMs;
    while (QueuedCount() > kMaxQueuedFrames || QueuedAheadOfNewestMs() > limitMs) GiveUpFront();
}

void Network_DispatchBufferedAudio() { Network_DispatchBufferedAudioAhead(0); }

void Network_DispatchBufferedAudioAhead(uint32_t aheadMs) {
    NetworkAudioCallback onAudio = Network_GetAudioCallback();
    if (!onAudio) {
        EmptyQueue();
        EndSpurt();
        return;
    }
    uint32_t now = Network_GetTick();
    uint32_t target = g_targetJitterDelayMs.load(kRelaxed);
    DropStaleFrames(now, target);

    if (!g_playout.playing) {
        // A spurt starts once its first frame has waited the target (by the
        // time the output plays what it takes now, when it takes ahead).
        if (QueuedCount() == 0 || Age(now + aheadMs, QueuedAt(0).arrivalTick) < target) return;
        g_playout.playing = true;
        g_playout.turnTick = now;
        g_playout.turnFraction = 0;
    }
    // After a stall the missed turns are given up, not played back to back.
    if (static_cast<int32_t>(now - g_playout.turnTick) > static_cast<int32_t>(kMaxCatchUpMs)) {
        g_playout.turnTick = now;
        g_playout.turnFraction = 0;
    }
    while (g_playout.playing && TickReached(now + aheadMs, g_playout.turnTick)) PlayTurn(onAudio, now);
}

int Network_MsUntilNextAudioTurn() {
    uint32_t now = Network_GetTick();
    int32_t wait;
    if (g_playout.playing) {
        wait = static_cast<int32_t>(g_playout.turnTick - now);
    } else if (QueuedCount() > 0) {
        wait = static_cast<int32_t>(QueuedAt(0).arrivalTick + g_targetJitterDelayMs.load(kRelaxed) - now);
    } else {
        return -1;
    }
    return wait < 0 ? 0 : wait;
}
