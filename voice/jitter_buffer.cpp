// Adaptive jitter buffer of the voice session: received audio frames wait in
// a fixed ring until they are due, then go to the audio callback in arrival
// order. The playout delay follows the measured arrival jitter and the
// heartbeat round-trip time. Runs on the network thread only; the resets run
// while that thread is stopped, so no lock is taken.
#include <cstring>

#include "voice/network.h"
#include "voice/network_internal.h"

/* --- Module state --- */

namespace {

constexpr int kQueueSlots = 128;        // slot indices wrap modulo this
constexpr int32_t kMaxQueuedFrames = 32;  // the newest 32 frames are kept
constexpr uint32_t kMinTargetMs = 20;
constexpr uint32_t kMaxTargetMs = 120;
constexpr uint32_t kInitialTargetMs = 30;
constexpr uint32_t kInitialRttMs = 60;
constexpr uint32_t kStaleMarginMs = 120;  // a frame older than target + this is dropped

struct QueuedFrame {
    uint32_t timestamp;
    uint32_t arrivalTick;
    int32_t length;
    uint8_t data[kUdpMaxPayload];
};

// Preallocated so that queueing never allocates (128 x 64 KiB).
QueuedFrame g_audioQueue[kQueueSlots];
int32_t g_audioQueueHead;  // slot of the oldest queued frame
int32_t g_audioQueueTail;  // slot for the next frame
uint32_t g_lastAudioTimestamp;
uint32_t g_lastAudioArrivalTick;

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void DropOldestFrame() {
    g_audioQueueHead = (g_audioQueueHead + 1) % kQueueSlots;
    g_audioQueueCount.fetch_sub(1, kRelaxed);
}

void EmptyQueue() {
    g_audioQueueHead = 0;
    g_audioQueueTail = 0;
    g_audioQueueCount.store(0, kRelaxed);
}

}  // namespace

std::atomic<uint32_t> g_smoothedRttMs{kInitialRttMs};
std::atomic<uint32_t> g_jitterEstimateMs{0};
std::atomic<uint32_t> g_targetJitterDelayMs{kInitialTargetMs};
std::atomic<int32_t> g_audioQueueCount{0};
std::atomic<bool> g_heartbeatInFlight{false};
uint32_t g_lastHeartbeatSentTick;

/* --- Operations --- */

void Network_ResetAdaptiveJitterState() {
    EmptyQueue();
    g_lastAudioTimestamp = 0;
    g_lastAudioArrivalTick = 0;
    g_jitterEstimateMs.store(0, kRelaxed);
    g_targetJitterDelayMs.store(kInitialTargetMs, kRelaxed);
    g_smoothedRttMs.store(kInitialRttMs, kRelaxed);
    g_heartbeatInFlight.store(false, kRelaxed);
    g_lastHeartbeatSentTick = 0;
}

void Network_UpdateAdaptiveJitterTarget() {
    uint32_t raw = g_smoothedRttMs.load(kRelaxed) / 4 + (g_jitterEstimateMs.load(kRelaxed) + 10) * 2;
    if (raw < kMinTargetMs) raw = kMinTargetMs;
    if (raw > kMaxTargetMs) raw = kMaxTargetMs;
    // Truncating average: falls all the way, rises only while raw leads by 8 or more.
    g_targetJitterDelayMs.store((raw + 7 * g_targetJitterDelayMs.load(kRelaxed)) / 8, kRelaxed);
}

void Network_QueueAudioPacket(const uint8_t* data, int length, uint32_t timestamp, uint32_t arrivalTick) {
    if (!data || length < 1) return;
    if (length > kUdpMaxPayload) length = kUdpMaxPayload;

    // The first frame after a reset has nothing to compare with.
    if (g_lastAudioArrivalTick != 0 && g_lastAudioTimestamp != 0) {
        uint32_t arrivalGap = arrivalTick - g_lastAudioArrivalTick;
        int32_t sendGap = static_cast<int32_t>(timestamp - g_lastAudioTimestamp);
        if (sendGap < 0) sendGap = 0;  // reordered frame: no negative spacing
        int32_t deviation = static_cast<int32_t>(arrivalGap - static_cast<uint32_t>(sendGap));
        uint32_t magnitude = deviation < 0 ? 0u - static_cast<uint32_t>(deviation) : static_cast<uint32_t>(deviation);
        g_jitterEstimateMs.store((magnitude + 15 * g_jitterEstimateMs.load(kRelaxed)) / 16, kRelaxed);
    }
    g_lastAudioArrivalTick = arrivalTick;
    g_lastAudioTimestamp = timestamp;
    Network_UpdateAdaptiveJitterTarget();

    QueuedFrame& slot = g_audioQueue[g_audioQueueTail];
    slot.timestamp = timestamp;
    slot.arrivalTick = arrivalTick;
    slot.length = length;
    memcpy(slot.data, data, static_cast<size_t>(length));
    g_audioQueueTail = (g_audioQueueTail + 1) % kQueueSlots;
    g_audioQueueCount.fetch_add(1, kRelaxed);
    while (g_audioQueueCount.load(kRelaxed) > kMaxQueuedFrames) DropOldestFrame();
}

void Network_DispatchBufferedAudio() {
    NetworkAudioCallback onAudio = Network_GetAudioCallback();
    if (!onAudio) {
        EmptyQueue();
        return;
    }
    uint32_t now = Network_GetTick();
    uint32_t target = g_targetJitterDelayMs.load(kRelaxed);
    while (g_audioQueueCount.load(kRelaxed) > 0) {
        const QueuedFrame& oldest = g_audioQueue[g_audioQueueHead];
        uint32_t age = now - oldest.arrivalTick;
        if (age > target + kStaleMarginMs) {
            DropOldestFrame();
            continue;
        }
        if (age < target) break;  // it and everything behind it are not due yet
        onAudio(oldest.data, oldest.length);
        DropOldestFrame();
    }
}
