// Adaptive jitter buffer of the voice session: received audio frames wait in
// a fixed set of slots, ordered by the sender's sequence number, and are
// played out one per frame time. The playout delay follows the measured
// arrival jitter and the heartbeat round-trip time. One instance for the
// service's PCM stream (the Network_ functions below), one per talker of a
// forwarded call; each runs under the session's jitter lock.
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
#include "voice/jitter_buffer.h"

#include <cstring>

#include "voice/concealment.h"
#include "voice/network.h"
#include "voice/network_internal.h"

/* --- Constants --- */

namespace {

constexpr uint32_t kMinTargetMs = 20;
constexpr uint32_t kMaxTargetMs = 120;
constexpr uint32_t kInitialTargetMs = 30;
constexpr uint32_t kInitialRttMs = 60;
constexpr uint32_t kStaleMarginMs = 120;  // a frame older than target + this is dropped
// The jitter estimate is kept in 1/16 ms so that it follows small deviations.
constexpr uint32_t kJitterScale = 16;
// Durations are kept in sample frames (1/48 ms) so that odd frame sizes do not drift.
constexpr int kSampleFramesPerMs = 48;
// Filled turns (concealment, then silence) before the spurt counts as over.
constexpr int kSpurtEndTurns = 25;
// Turns further behind than this are given up rather than played back to back.
constexpr uint32_t kMaxCatchUpMs = 30;
// Releases over which every frame must have waited half a frame beyond the target before frames are skipped.
constexpr int kShrinkWindow = 500;
// The windows remembered (RecentMinimum<6> in Turns, 30 s of 10 ms frames):
// a link that holds now and then (Wi-Fi) needs the delay its longest recent
// hold left, lulls of a few seconds between holds included; a calm link
// comes back down to the target within 35 s.

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool SequenceBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool TickReached(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) >= 0; }
// How long a frame has waited; 0 for an arrival stamped after now.
uint32_t Age(uint32_t now, uint32_t arrivalTick) { return TickReached(now, arrivalTick) ? now - arrivalTick : 0; }
uint32_t FramesMs(int sampleFrames) { return static_cast<uint32_t>(sampleFrames / kSampleFramesPerMs); }

}  // namespace

struct JitterBuffer::Frame {
    uint32_t timestamp;
    uint32_t sequence;
    uint32_t arrivalTick;
    int32_t length;
    int32_t sampleFrames;
    uint8_t* data;  // m_slotBytes bytes of the buffer's storage
};

/* --- One buffer --- */

JitterBuffer::JitterBuffer(int slotBytes, JitterPlayout* playout, JitterCounters* counters,
                           const std::atomic<uint32_t>* rttMs)
    : m_slotBytes(slotBytes),
      m_output(playout),
      m_counters(counters),
      m_rttMs(rttMs),
      m_frames(new Frame[kMaxQueuedFrames + 1]),
      m_data(new uint8_t[static_cast<size_t>(slotBytes) * (kMaxQueuedFrames + 1)]) {
    for (int slot = 0; slot <= kMaxQueuedFrames; ++slot) {
        m_frames[slot].data = m_data.get() + static_cast<size_t>(slot) * static_cast<size_t>(slotBytes);
    }
    EmptyQueue();
}

JitterBuffer::~JitterBuffer() = default;

int JitterBuffer::QueuedCount() const { return m_counters->queueCount.load(kRelaxed); }
JitterBuffer::Frame& JitterBuffer::QueuedAt(int index) const { return m_frames[m_order[index]]; }

void JitterBuffer::RemoveAt(int index) {
    m_freeSlots[m_freeCount++] = m_order[index];
    int count = QueuedCount();
    memmove(&m_order[index], &m_order[index + 1], sizeof(int) * static_cast<size_t>(count - index - 1));
    m_counters->queueCount.store(count - 1, kRelaxed);
}

void JitterBuffer::EmptyQueue() {
    m_freeCount = 0;
    for (int slot = kMaxQueuedFrames; slot >= 0; --slot) m_freeSlots[m_freeCount++] = slot;
    m_counters->queueCount.store(0, kRelaxed);
}

void JitterBuffer::EndSpurt() {
    m_playout = Turns{};
    m_output->EndSpurt();
}

void JitterBuffer::Clear() {
    EmptyQueue();
    EndSpurt();
}

void JitterBuffer::AdvanceTurn(int sampleFrames) {
    m_playout.turnFraction += sampleFrames;
    m_playout.turnTick += static_cast<uint32_t>(m_playout.turnFraction / kSampleFramesPerMs);
    m_playout.turnFraction %= kSampleFramesPerMs;
}

void JitterBuffer::UpdateJitterEstimate(uint32_t timestamp, uint32_t arrivalTick) {
    // The first frame after a reset has nothing to compare with.
    if (m_lastAudioArrivalTick != 0 && m_lastAudioTimestamp != 0) {
        uint32_t arrivalGap = arrivalTick - m_lastAudioArrivalTick;
        int32_t sendGap = static_cast<int32_t>(timestamp - m_lastAudioTimestamp);
        if (sendGap < 0) sendGap = 0;  // reordered frame: no negative spacing
        int32_t deviation = static_cast<int32_t>(arrivalGap - static_cast<uint32_t>(sendGap));
        uint32_t magnitude = deviation < 0 ? 0u - static_cast<uint32_t>(deviation) : static_cast<uint32_t>(deviation);
        if (magnitude > 0xFFFFu) magnitude = 0xFFFFu;  // keeps the scaled sum in range
        // (deviation + 15 x estimate) / 16, with the estimate in 1/16 ms.
        m_jitterEstimate16 = magnitude + (15 * m_jitterEstimate16 + kJitterScale / 2) / kJitterScale;
        m_counters->jitterEstimateMs.store((m_jitterEstimate16 + kJitterScale / 2) / kJitterScale, kRelaxed);
    }
    m_lastAudioArrivalTick = arrivalTick;
    m_lastAudioTimestamp = timestamp;
}

void JitterBuffer::ReleaseFrame(int index, uint32_t now) {
    Frame& frame = QueuedAt(index);
    uint32_t waited = Age(now, frame.arrivalTick);
    uint32_t target = m_counters->targetDelayMs.load(kRelaxed);
    uint32_t slack = waited > target ? waited - target : 0;
    if (m_playout.shrinkCount == 0 || slack < m_playout.minSlackMs) m_playout.minSlackMs = slack;
    ++m_playout.shrinkCount;

    int played = m_output->Play(frame.data, frame.length);
    m_playout.lastLength = played;
    m_playout.lastFrames = played == frame.length ? frame.sampleFrames : m_output->SampleFrames(frame.data, played);
    m_counters->framesPlayed.fetch_add(1, kRelaxed);
    // Turns filled since the last frame were a gap in the stream, not its end.
    m_counters->turnsBridged.fetch_add(static_cast<uint32_t>(m_playout.filledTurns), kRelaxed);
    m_playout.released = true;
    m_playout.lastSequence = frame.sequence;
    m_playout.expectedTs = frame.timestamp + FramesMs(frame.sampleFrames);
    m_playout.filledTurns = 0;
    AdvanceTurn(frame.sampleFrames);
    RemoveAt(index);
}

bool JitterBuffer::FillTurn(bool missingIsLost) {
    bool recovered = false;
    if (m_playout.lastLength > 0) {
        // The frame just after a lost one, when it is here, may carry it. A
        // frame still waited for is concealed instead: it may yet come.
        const Frame* next = nullptr;
        if (missingIsLost && QueuedCount() > 0 && m_playout.released) {
            const Frame& front = QueuedAt(0);
            int32_t ahead = static_cast<int32_t>(front.timestamp - m_playout.expectedTs);
            int32_t frameMs = static_cast<int32_t>(FramesMs(m_playout.lastFrames));
            int32_t off = ahead - frameMs;
            if (off > -frameMs / 2 && off < frameMs / 2 + 1) next = &front;
        }
        if (m_output->Fill(m_playout.lastLength, m_playout.lastFrames, next ? next->data : nullptr,
                           next ? next->length : 0) &&
            next) {
            // Recovered: the frame after it follows now, and the missing one is late if it comes.
            m_playout.expectedTs = next->timestamp;
            m_playout.lastSequence = next->sequence - 1;
            m_counters->framesLost.fetch_add(1, kRelaxed);
            recovered = true;
        }
    }
    ++m_playout.filledTurns;
    m_counters->turnsFilled.fetch_add(1, kRelaxed);
    AdvanceTurn(m_playout.lastFrames > 0 ? m_playout.lastFrames : 1);
    return recovered;
}

// Frames to skip before the next one: when every frame played over the
// remembered windows waited at least half a frame longer than the target, as
// many as bring the delay back within half a frame of the target (the frames
// then still come well before their turn).
int JitterBuffer::FramesToShrink(const Frame& next) {
    if (m_playout.shrinkCount < kShrinkWindow) return 0;
    m_playout.shrinkCount = 0;
    uint32_t leastSlack = m_playout.pastMinSlackMs.Add(m_playout.minSlackMs);
    uint32_t frameMs = FramesMs(next.sampleFrames);
    if (frameMs == 0) return 0;
    int frames = static_cast<int>((leastSlack + frameMs / 2) / frameMs);
    if (frames >= QueuedCount()) frames = QueuedCount() - 1;
    uint32_t skippedMs = static_cast<uint32_t>(frames) * frameMs;
    m_playout.pastMinSlackMs.Lower(skippedMs);
    return frames;
}

// How long a frame that overtook missing ones waits for them: twice the
// jitter estimate and a frame, never beyond the target delay.
uint32_t JitterBuffer::LossWaitMs() const {
    uint32_t frameMs = FramesMs(m_playout.lastFrames > 0 ? m_playout.lastFrames : 1);
    uint32_t wait = 2 * m_jitterEstimate16 / kJitterScale + frameMs;
    uint32_t target = m_counters->targetDelayMs.load(kRelaxed);
    return wait < target ? wait : target;
}

// Playing time of the frames queued before the newest one.
uint32_t JitterBuffer::QueuedAheadOfNewestMs() const {
    int count = QueuedCount();
    if (count < 2) return 0;
    return static_cast<uint32_t>((count - 1) * QueuedAt(count - 1).sampleFrames / kSampleFramesPerMs);
}

// The frames due next were given up, not lost: the one now in front takes
// their turn, spliced on. Waiting for them as missing would fill a turn for
// nothing and leave the delay at the limit, where the next frame goes stale
// as soon as the target falls a little (it does, after a burst).
void JitterBuffer::FrontTakesTheGivenUpTurn() {
    if (m_playout.released && QueuedCount() > 0) {
        m_playout.expectedTs = QueuedAt(0).timestamp;
        m_output->MarkSkip();
    }
}

void JitterBuffer::GiveUpFront() {
    RemoveAt(0);
    m_counters->framesStale.fetch_add(1, kRelaxed);
    FrontTakesTheGivenUpTurn();
}

void JitterBuffer::DropStaleFrames(uint32_t now, uint32_t target) {
    bool frontDropped = false;
    for (int i = 0; i < QueuedCount();) {
        if (Age(now, QueuedAt(i).arrivalTick) > target + kStaleMarginMs) {
            frontDropped = frontDropped || i == 0;
            RemoveAt(i);
            m_counters->framesStale.fetch_add(1, kRelaxed);
        } else {
            ++i;
        }
    }
    if (frontDropped) FrontTakesTheGivenUpTurn();
}

// One turn of a spurt that is playing: play, skip or fill.
void JitterBuffer::PlayTurn(uint32_t now) {
    if (QueuedCount() > 0) {
        const Frame& next = QueuedAt(0);
        // It follows the one played last when its timestamp is less than half
        // a frame past the expected one (a sender stamps when it gets round
        // to sending, a few ms late at times); further on, frames are missing.
        int32_t halfFrameMs = static_cast<int32_t>(FramesMs(next.sampleFrames)) / 2;
        bool follows = static_cast<int32_t>(next.timestamp - m_playout.expectedTs) < (halfFrameMs > 1 ? halfFrameMs : 1);
        if (!m_playout.released || follows) {
            int skip = m_playout.released ? FramesToShrink(next) : 0;
            for (int i = 0; i < skip; ++i) RemoveAt(0);
            if (skip > 0) {
                m_counters->framesStale.fetch_add(static_cast<uint32_t>(skip), kRelaxed);
                m_output->MarkSkip();
            }
            ReleaseFrame(0, now);
            return;
        }
        // Frames are missing before this one. On a jittery path they are
        // mostly late, not lost: they are waited for (the turn is filled,
        // the delay grows) until this one has waited about as long as the
        // jitter makes frames overtake each other. Then they count as lost,
        // and a filled turn stands for them.
        if (Age(now, next.arrivalTick) < LossWaitMs()) {
            FillTurn(false);
            return;
        }
        if (m_playout.filledTurns > 0) {
            m_counters->framesLost.fetch_add(1, kRelaxed);
            ReleaseFrame(0, now);
        } else {
            uint32_t timestamp = next.timestamp;
            if (!FillTurn(true)) m_counters->framesLost.fetch_add(1, kRelaxed);  // a recovery counted itself
            m_playout.expectedTs = timestamp;
        }
        return;
    }
    if (m_playout.filledTurns >= kSpurtEndTurns) {
        EndSpurt();
        return;
    }
    FillTurn(false);
}

void JitterBuffer::Reset() {
    Clear();
    m_lastAudioTimestamp = 0;
    m_lastAudioArrivalTick = 0;
    m_jitterEstimate16 = 0;
    m_counters->jitterEstimateMs.store(0, kRelaxed);
    m_counters->turnsFilled.store(0, kRelaxed);
    m_counters->framesLate.store(0, kRelaxed);
    m_counters->framesStale.store(0, kRelaxed);
    m_counters->framesPlayed.store(0, kRelaxed);
    m_counters->turnsBridged.store(0, kRelaxed);
    m_counters->framesLost.store(0, kRelaxed);
    m_counters->targetDelayMs.store(kInitialTargetMs, kRelaxed);
}

void JitterBuffer::UpdateTarget() {
    // rtt / 4 + (jitter + 10) x 2, with the jitter's sixteenths kept until the end.
    uint32_t raw = m_rttMs->load(kRelaxed) / 4 + (m_jitterEstimate16 + 10 * kJitterScale) * 2 / kJitterScale;
    if (raw < kMinTargetMs) raw = kMinTargetMs;
    if (raw > kMaxTargetMs) raw = kMaxTargetMs;
    // Truncating average: falls all the way, rises only while raw leads by 8 or more.
    m_counters->targetDelayMs.store((raw + 7 * m_counters->targetDelayMs.load(kRelaxed)) / 8, kRelaxed);
}

void JitterBuffer::Queue(const uint8_t* data, int length, uint32_t timestamp, uint32_t sequence, uint32_t arrivalTick) {
    if (!data || length < 1) return;
    if (length > m_slotBytes) length = m_slotBytes;

    UpdateJitterEstimate(timestamp, arrivalTick);
    UpdateTarget();

    // Late (a later frame was played) or a duplicate: dropped.
    int count = QueuedCount();
    int at = count;
    while (at > 0 && SequenceBefore(sequence, QueuedAt(at - 1).sequence)) --at;
    bool repeated = at > 0 && QueuedAt(at - 1).sequence == sequence;
    if (repeated || (m_playout.released && !SequenceBefore(m_playout.lastSequence, sequence))) {
        m_counters->framesLate.fetch_add(1, kRelaxed);
        return;
    }

    int slot = m_freeSlots[--m_freeCount];
    Frame& frame = m_frames[slot];
    frame.timestamp = timestamp;
    frame.sequence = sequence;
    frame.arrivalTick = arrivalTick;
    frame.length = length;
    memcpy(frame.data, data, static_cast<size_t>(length));
    frame.sampleFrames = m_output->SampleFrames(frame.data, length);
    if (frame.sampleFrames < 1) frame.sampleFrames = 1;
    memmove(&m_order[at + 1], &m_order[at], sizeof(int) * static_cast<size_t>(count - at));
    m_order[at] = slot;
    m_counters->queueCount.store(count + 1, kRelaxed);
    // The oldest in the sender's order give way: beyond the cap, and when
    // the newest would wait behind them longer than the stale rule allows.
    // After a hold longer than the delay, the burst would otherwise be played
    // as late as it was held, and its newest frames dropped as stale: the
    // listener is better served by the present, at the delay of before, the
    // held frames' turns having been filled already.
    uint32_t limitMs = m_counters->targetDelayMs.load(kRelaxed) + kStaleMarginMs;
    while (QueuedCount() > kMaxQueuedFrames || QueuedAheadOfNewestMs() > limitMs) GiveUpFront();
}

void JitterBuffer::Dispatch(uint32_t now, uint32_t aheadMs) {
    uint32_t target = m_counters->targetDelayMs.load(kRelaxed);
    DropStaleFrames(now, target);

    if (!m_playout.playing) {
        // A spurt starts once its first frame has waited the target (by the
        // time the output plays what it takes now, when it takes ahead).
        if (QueuedCount() == 0 || Age(now + aheadMs, QueuedAt(0).arrivalTick) < target) return;
        m_playout.playing = true;
        m_playout.turnTick = now;
        m_playout.turnFraction = 0;
    }
    // After a stall the missed turns are given up, not played back to back.
    if (static_cast<int32_t>(now - m_playout.turnTick) > static_cast<int32_t>(kMaxCatchUpMs)) {
        m_playout.turnTick = now;
        m_playout.turnFraction = 0;
    }
    while (m_playout.playing && TickReached(now + aheadMs, m_playout.turnTick)) PlayTurn(now);
}

int JitterBuffer::MsUntilNextTurn(uint32_t now) const {
    int32_t wait;
    if (m_playout.playing) {
        wait = static_cast<int32_t>(m_playout.turnTick - now);
    } else if (QueuedCount() > 0) {
        wait = static_cast<int32_t>(QueuedAt(0).arrivalTick + m_counters->targetDelayMs.load(kRelaxed) - now);
    } else {
        return -1;
    }
    return wait < 0 ? 0 : wait;
}

/* --- The service's PCM stream --- */

namespace {

// PCM at 48 kHz, stereo, 16 bits: 4 bytes per sample frame. Missing frames
// are concealed by repeating the last pitch period (concealment.h).
class PcmPlayout final : public JitterPlayout {
public:
    int SampleFrames(const uint8_t*, int length) override {
        int frames = length / 4;
        return frames > 0 ? frames : 1;
    }
    int Play(const uint8_t* data, int length) override {
        NetworkAudioCallback onAudio = Network_GetAudioCallback();
        if (Concealment_SplicePending()) {
            int spliced = Concealment_Splice(data, length, m_release);
            if (onAudio) onAudio(m_release, spliced);
            return spliced;
        }
        Concealment_Remember(data, length);
        if (onAudio) onAudio(data, length);
        return length;
    }
    bool Fill(int lastLength, int, const uint8_t*, int) override {
        NetworkAudioCallback onAudio = Network_GetAudioCallback();
        Concealment_Fill(m_release, lastLength);
        if (onAudio) onAudio(m_release, lastLength);
        return false;
    }
    void MarkSkip() override { Concealment_MarkSkip(); }
    void EndSpurt() override { Concealment_Reset(); }

private:
    // A spliced frame can be a little longer than it came.
    uint8_t m_release[kUdpMaxPayload + kConcealMaxGrowthBytes];
};

PcmPlayout g_pcmPlayout;
JitterCounters g_pcmCounters;

}  // namespace

std::atomic<uint32_t> g_smoothedRttMs{kInitialRttMs};
std::atomic<uint32_t>& g_jitterEstimateMs = g_pcmCounters.jitterEstimateMs;
std::atomic<uint32_t>& g_targetJitterDelayMs = g_pcmCounters.targetDelayMs;
std::atomic<int32_t>& g_audioQueueCount = g_pcmCounters.queueCount;
std::atomic<bool> g_heartbeatInFlight{false};
uint32_t g_lastHeartbeatSentTick;
std::atomic<uint32_t>& g_audioTurnsFilled = g_pcmCounters.turnsFilled;
std::atomic<uint32_t>& g_audioFramesLate = g_pcmCounters.framesLate;
std::atomic<uint32_t>& g_audioFramesStale = g_pcmCounters.framesStale;
std::atomic<uint32_t>& g_audioFramesPlayed = g_pcmCounters.framesPlayed;
std::atomic<uint32_t>& g_audioTurnsBridged = g_pcmCounters.turnsBridged;

namespace {
// Slots for the longest PCM frame a packet can carry.
JitterBuffer g_pcmBuffer(kUdpMaxPayload, &g_pcmPlayout, &g_pcmCounters, &g_smoothedRttMs);
}  // namespace

/* --- Operations --- */

void Network_ResetAdaptiveJitterState() {
    g_pcmBuffer.Reset();
    g_smoothedRttMs.store(kInitialRttMs, kRelaxed);
    g_heartbeatInFlight.store(false, kRelaxed);
    g_lastHeartbeatSentTick = 0;
}

void Network_UpdateAdaptiveJitterTarget() { g_pcmBuffer.UpdateTarget(); }

void Network_QueueAudioPacket(const uint8_t* data, int length, uint32_t timestamp, uint32_t sequence,
                              uint32_t arrivalTick) {
    g_pcmBuffer.Queue(data, length, timestamp, sequence, arrivalTick);
}

void Network_DispatchBufferedAudio() { Network_DispatchBufferedAudioAhead(0); }

void Network_DispatchBufferedAudioAhead(uint32_t aheadMs) {
    if (!Network_GetAudioCallback()) {
        g_pcmBuffer.Clear();
        return;
    }
    g_pcmBuffer.Dispatch(Network_GetTick(), aheadMs);
}

int Network_MsUntilNextAudioTurn() { return g_pcmBuffer.MsUntilNextTurn(Network_GetTick()); }
