// Shared pieces of the voice tests: a test clock for the session's ticks, a
// recorder for every callback the session makes, the diagnostic log reader,
// and a fixture that connects the session to a scripted peer.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_peer.h"

// --- Test clock ---
void FakeClock_Install(uint32_t startTick);  // the session now reads this clock
void FakeClock_Set(uint32_t tick);
void FakeClock_Advance(uint32_t ms);
uint32_t FakeClock_Now();
void FakeClock_Uninstall();  // back to the platform tick

// --- Callback recorder (callbacks run on the network thread) ---
struct RecordedMessage {
    int kind;
    std::string text;
};
struct RecordedSpeaking {
    std::string peerId;
    bool speaking;
};
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    int disconnected = 0;
    std::vector<std::thread::id> disconnectedThreads;
    std::vector<RecordedMessage> messages;
    std::vector<RecordedSpeaking> speaking;
    std::vector<std::string> errors;
    std::vector<std::vector<uint8_t>> audio;

    void Clear();
    // Waits until done() holds (checked under the lock); false after timeoutMs.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 2000);
};
extern Recorder g_recorder;
void Recorder_RegisterAll();    // every Network_Set*Callback points at g_recorder
void Recorder_UnregisterAll();  // all callbacks null

// Whole "tolvane_debug.log" of this test process (its own temp working directory).
std::string ReadDebugLog();

// Polls cond every millisecond; false after timeoutMs.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 2000);

class VoiceSessionTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 100000;
    void SetUp() override;
    void TearDown() override;
    // Handshake against peer, answered with sessionId; true when connected.
    bool Connect(uint64_t sessionId = 77);
    // Sends MSG_ERROR "sync:<n>" and waits for it: every earlier datagram has been handled.
    void SyncWithNetworkThread();

    ScriptedPeer peer;
    uint64_t sessionId = 0;

private:
    int m_syncCount = 0;
};
