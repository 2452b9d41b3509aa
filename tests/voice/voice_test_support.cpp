// Shared pieces of the voice tests: see voice_test_support.h.
#include "tests/voice/voice_test_support.h"

#include <atomic>
#include <chrono>

#include "file_checks.h"
#include "poll_until.h"
#include "voice/network.h"
#include "voice/network_internal.h"

/* --- Test clock --- */

static std::atomic<uint32_t> g_fakeTick{0};
// The session calls this through a plain function pointer, so the clock's value has to live in a
// file-level variable.
static uint32_t ReadFakeTick() { return g_fakeTick.load(); }

void FakeClock_Install(uint32_t startTick) {
    // Stored before the switch, so the session's first read gets startTick and not a value left by
    // an earlier test.
    g_fakeTick.store(startTick);
    Network_SetTickSourceForTest(ReadFakeTick);
}
void FakeClock_Set(uint32_t tick) { g_fakeTick.store(tick); }
// Wraps as uint32_t does: advancing 4294967290 by 10 gives 4.
void FakeClock_Advance(uint32_t ms) { g_fakeTick.fetch_add(ms); }
uint32_t FakeClock_Now() { return g_fakeTick.load(); }
void FakeClock_Uninstall() { Network_SetTickSourceForTest(nullptr); }

/* --- Recorder --- */

Recorder g_recorder;

void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    connected = 0;
    disconnected = 0;
    disconnectedThreads.clear();
    messages.clear();
    speaking.clear();
    errors.clear();
    audio.clear();
}

bool Recorder::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // wait_for tests done before it sleeps, so an event recorded earlier returns true at once.
    // done runs with this mutex held and must not lock it again, as a call to Clear would.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// Applies change under the recorder's lock and notifies after releasing it, so a woken WaitUntil
// can take the mutex straight away.
template <typename Change>
static void Record(Change change) {
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        change(g_recorder);
    }
    g_recorder.changed.notify_all();
}

static void OnConnected() {
    Record([](Recorder& r) { ++r.connected; });
}
static void OnDisconnected() {
    Record([](Recorder& r) {
        ++r.disconnected;
        // Pushed under the same lock as the count, so element 0 is the thread that made the first
        // notice.
        r.disconnectedThreads.push_back(std::this_thread::get_id());
    });
}
static void OnMessage(int kind, const char* text) {
    // The text is copied into a std::string, so the record outlives the caller's buffer; text must
    // not be null.
    Record([&](Recorder& r) { r.messages.push_back({kind, text}); });
}
static void OnAudio(const uint8_t* frame, int length) {
    Record([&](Recorder& r) { r.audio.emplace_back(frame, frame + length); });
}
static void OnSpeaking(const char* peerId, bool speaking) {
    Record([&](Recorder& r) { r.speaking.push_back({peerId, speaking}); });
}
static void OnError(const char* text) {
    Record([&](Recorder& r) { r.errors.emplace_back(text); });
}

void Recorder_RegisterAll() {
    Network_SetConnectedCallback(OnConnected);
    Network_SetDisconnectedCallback(OnDisconnected);
    Network_SetMessageCallback(OnMessage);
    Network_SetAudioCallback(OnAudio);
    Network_SetSpeakingCallback(OnSpeaking);
    Network_SetErrorCallback(OnError);
}

void Recorder_UnregisterAll() {
    Network_SetConnectedCallback(nullptr);
    Network_SetDisconnectedCallback(nullptr);
    Network_SetMessageCallback(nullptr);
    Network_SetAudioCallback(nullptr);
    Network_SetSpeakingCallback(nullptr);
    Network_SetErrorCallback(nullptr);
}

/* --- Helpers --- */

std::string ReadDebugLog() { return ReadWholeFile("tolvane_debug.log"); }

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) { return PollUntil(cond, timeoutMs, 1); }

/* --- Fixture --- */

void VoiceSessionTest::SetUp() {
    // A failure here leaves SetUp: GoogleTest then skips the test body but still runs TearDown.
    ASSERT_TRUE(Network_Init());
    g_recorder.Clear();
    Recorder_RegisterAll();
    // A still clock: no heartbeat goes out unless a test moves it.
    FakeClock_Install(kStartTick);
}

void VoiceSessionTest::TearDown() {
    // Disconnecting comes first, while the callbacks and the test clock are still in place; what
    // it records stays until the next Clear.
    Network_Disconnect();
    Recorder_UnregisterAll();
    FakeClock_Uninstall();
    Network_Cleanup();
}

bool VoiceSessionTest::Connect(uint64_t id) {
    sessionId = id;
    // The script is started before Network_Connect because the handshake needs its answer while
    // that call is under way.
    peer.RunScript([id](ScriptedPeer& p) { AnswerConnect(p, id); });
    bool connected = Network_Connect(peer.Url().c_str());
    peer.AwaitScript();
    return connected;
}

void VoiceSessionTest::SyncWithNetworkThread() {
    // Each call has its own marker, sync:1 then sync:2, so an error left by an earlier call cannot
    // end this wait. A timeout fails the test but returns only from this function.
    std::string marker = "sync:" + std::to_string(++m_syncCount);
    peer.Send(MSG_ERROR, sessionId, marker);
    ASSERT_TRUE(g_recorder.WaitUntil([&] {
        return !g_recorder.errors.empty() && g_recorder.errors.back() == marker;
    })) << "network thread did not handle " << marker;
}
