// Event glue against the real voice session, codec, processing chain and
// audio engine: a scripted UDP voice server checks the bytes on the wire, a
// private PulseAudio daemon provides the devices, and a recording GUI facade
// shows what reached the user interface and on which thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio/audio.h"
#include "audio/audio_processing.h"
#include "audio/opus_codec.h"
#include "core/app_state.h"
#include "core/call_gates.h"
#include "core/event_glue.h"
#include "core/peer_roster.h"
#include "file_checks.h"
#include "platform/text.h"
#include "pulse_daemon.h"
#include "speaker_recorder.h"
#include "tests/core/fake_gui.h"
#include "tests/core/scripted_voice_peer.h"
#include "voice/network.h"

namespace {

PulseDaemon* g_daemon;
std::atomic<int> g_captureBlocks;

void CountingInput(float* samples, int frameCount) {
    ++g_captureBlocks;
    OnAudioInput(samples, frameCount);
}

class GlueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_daemon = new PulseDaemon;
        std::string error;
        ASSERT_TRUE(g_daemon->Start(&error)) << error;
        ASSERT_TRUE(Network_Init());
        ASSERT_TRUE(Audio_Init());
        ASSERT_TRUE(AudioProcessing_Init(48000, 2));
        ASSERT_TRUE(OpusCodec_Init(48000, 2, 128000));
        EventGlue_RegisterNetworkCallbacks();
        Audio_SetRenderCallback(OnAudioRender);  // as the program wires it: the output paces the playout
    }

    static void TearDownTestSuite() {
        OpusCodec_Cleanup();
        AudioProcessing_Cleanup();
        Audio_SetRenderCallback(nullptr);
        Audio_Cleanup();
        Network_Cleanup();
        delete g_daemon;
        g_daemon = nullptr;
    }

    void SetUp() override {
        // Each test process logs into a folder of its own.
        static std::string base = std::filesystem::current_path().string();
        std::string folder = base + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        std::filesystem::remove("tolvane_debug.log");  // a fresh log on every run
        AppState_Initialize();
        g_peerCount = 0;
        g_captureBlocks = 0;
        Audio_SetInputCallback(nullptr);
        Audio_SetLevelCallback(nullptr);
        FakeGui_Reset();
        ASSERT_TRUE(m_server.Start(MSG_CONNECT_ACK));
    }

    void TearDown() override {
        Network_Disconnect();
        Audio_Stop();
        Drain();
        m_server.Stop();
    }

    // Runs the default main context until done() holds or timeoutMs passes.
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static void Drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    static size_t PeerListUpdates() {
        std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
        return g_fakeGui.peerLists.size();
    }

    static std::vector<int> States() {
        std::lock_guard<std::mutex> lock(g_fakeGui.mutex);
        return g_fakeGui.states;
    }

    // The roster as "id/username[*]" entries (* while speaking).
    static std::vector<std::string> Roster() {
        std::vector<std::string> entries;
        for (int i = 0; i < g_peerCount; ++i) {
            entries.push_back(std::string(g_peerList[i].id) + "/" + g_peerList[i].username +
                              (g_peerList[i].speaking ? "*" : ""));
        }
        return entries;
    }

    // Sends a notice and runs the main loop until the roster update it causes arrives.
    bool SendAndAwaitPeerUpdate(uint8_t type, const std::string& json) {
        size_t before = PeerListUpdates();
        m_server.Send(type, json);
        return PumpUntil([&] { return PeerListUpdates() > before; });
    }

    void ConnectAndJoin(const char* username, const char* room) {
        OnConnect(username, m_server.Url().c_str());
        ASSERT_EQ(g_appState.state.load(), STATE_CONNECTED);
        OnJoinRoom(room);
        ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 1, 2000));
    }

    ScriptedVoicePeer m_server;
};

using Strings = std::vector<std::string>;

/* --- State machine and payloads --- */

TEST_F(GlueTest, ConnectJoinLeaveMovesTheStateAndSendsThePayloads) {
    OnConnect("ana", m_server.Url().c_str());
    EXPECT_EQ(g_appState.state.load(), STATE_CONNECTED);
    EXPECT_STREQ(g_appState.username, "ana");
    EXPECT_EQ(m_server.Received(MSG_CONNECT).size(), 1u);

    OnJoinRoom("r1");
    ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 1, 2000));
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[0].Text(), "{\"roomId\":\"r1\",\"username\":\"ana\"}");
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[0].sessionId, ScriptedVoicePeer::kSessionId);
    EXPECT_EQ(g_appState.state.load(), STATE_IN_ROOM);
    EXPECT_STREQ(g_appState.currentRoom, "r1");

    AddOrUpdatePeer("7", "bob");
    OnLeaveRoom();
    ASSERT_TRUE(m_server.WaitFor(MSG_LEAVE_ROOM, 1, 2000));
    EXPECT_EQ(m_server.Received(MSG_LEAVE_ROOM)[0].Text(), "{}");
    EXPECT_EQ(g_appState.state.load(), STATE_CONNECTED);
    EXPECT_STREQ(g_appState.currentRoom, "");
    EXPECT_EQ(g_peerCount, 0);
    EXPECT_EQ(FakeGui_LastPeerNames(), Strings{});
    EXPECT_EQ(States(), (std::vector<int>{STATE_CONNECTED, STATE_IN_ROOM, STATE_CONNECTED}));
}

TEST_F(GlueTest, JoinPayloadEscapesEveryInsertedValue) {
    OnConnect("An\"a \\ \t", m_server.Url().c_str());
    OnJoinRoom("r\"1\n");
    ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 1, 2000));
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[0].Text(),
              "{\"roomId\":\"r\\\"1\\n\",\"username\":\"An\\\"a \\\\ \\t\"}");
}

TEST_F(GlueTest, OverlongValuesAreCutAtWholeEscapesAndThePayloadStaysComplete) {
    OnConnect(std::string(63, '"').c_str(), m_server.Url().c_str());  // doubles when escaped
    OnJoinRoom(std::string(63, '\x01').c_str());                      // grows sixfold
    ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 1, 2000));
    std::string payload = m_server.Received(MSG_JOIN_ROOM)[0].Text();
    EXPECT_LT(payload.size(), 512u);

    const std::string head = "{\"roomId\":\"", middle = "\",\"username\":\"", tail = "\"}";
    ASSERT_EQ(payload.compare(0, head.size(), head), 0);
    ASSERT_EQ(payload.compare(payload.size() - tail.size(), tail.size(), tail), 0);
    size_t split = payload.find(middle);
    ASSERT_NE(split, std::string::npos);
    std::string room = payload.substr(head.size(), split - head.size());
    std::string name = payload.substr(split + middle.size(), payload.size() - tail.size() - split - middle.size());
    std::string escapedName;
    for (int i = 0; i < 63; ++i) escapedName += "\\\"";
    EXPECT_EQ(name, escapedName);  // 126 bytes: the name fits whole
    EXPECT_GT(room.size(), 0u);
    EXPECT_EQ(room.size() % 6, 0u);  // only whole \u0001 escapes
    for (size_t i = 0; i < room.size(); i += 6) EXPECT_EQ(room.substr(i, 6), "\\u0001");
}

TEST_F(GlueTest, LongNonAsciiValuesAreCutAtACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // 80 bytes of "é"
    OnConnect(name.c_str(), m_server.Url().c_str());
    OnJoinRoom(("r" + name).c_str());
    ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 1, 2000));
    // 31 whole characters fit in 63 bytes; half a character would make the
    // voice server refuse the join.
    EXPECT_EQ(std::string(g_appState.username), name.substr(0, 62));
    EXPECT_EQ(std::string(g_appState.currentRoom), "r" + name.substr(0, 62));
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[0].Text(),
              "{\"roomId\":\"r" + name.substr(0, 62) + "\",\"username\":\"" + name.substr(0, 62) + "\"}");
}

TEST_F(GlueTest, AVoiceTicketFollowsRoomAndNameInOneJoinOnly) {
    OnConnect(std::string(63, '"').c_str(), m_server.Url().c_str());  // doubles when escaped
    std::string escapedName;
    for (int i = 0; i < 63; ++i) escapedName += "\\\"";
    const std::string ticket(127, 'a');
    Text_Copy(g_appState.voiceTicket, sizeof(g_appState.voiceTicket), ticket.c_str());
    OnJoinRoom(std::string(63, '\x01').c_str());  // grows sixfold
    OnJoinRoom("r2");
    ASSERT_TRUE(m_server.WaitFor(MSG_JOIN_ROOM, 2, 2000));
    // Overlong values still leave the whole ticket, last, and valid JSON.
    std::string first = m_server.Received(MSG_JOIN_ROOM)[0].Text();
    EXPECT_LT(first.size(), 512u);
    EXPECT_EQ(first.rfind("{\"roomId\":\"\\u0001", 0), 0u) << first;
    const std::string tail = "\",\"username\":\"" + escapedName + "\",\"ticket\":\"" + ticket + "\"}";
    ASSERT_GT(first.size(), tail.size());
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail) << first;
    // The ticket served that join only.
    EXPECT_STREQ(g_appState.voiceTicket, "");
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[1].Text(), "{\"roomId\":\"r2\",\"username\":\"" + escapedName + "\"}");
}

/* --- Settings callbacks --- */

TEST_F(GlueTest, SettingsCallbacksStoreTheValueLogItAndReachTheEngine) {
    OnLoopbackToggle(true);
    OnGainChange(0.5f);
    OnVolumeChange(0.25f);
    EXPECT_TRUE(g_appState.loopback);
    EXPECT_FLOAT_EQ(g_appState.inputGain, 0.5f);
    EXPECT_FLOAT_EQ(g_appState.outputVolume, 0.25f);
    OnLoopbackToggle(false);
    EXPECT_FALSE(g_appState.loopback);
    EXPECT_TRUE(AudioProcessing_GetNoiseReduction());  // the switch is on at start
    OnNoiseReductionToggle(false);
    EXPECT_FALSE(AudioProcessing_GetNoiseReduction());
    OnNoiseReductionToggle(true);
    EXPECT_TRUE(AudioProcessing_GetNoiseReduction());

    std::vector<std::string> lines = ReadLines("tolvane_debug.log");
    const std::vector<std::string> expected = {
        "Loopback: ON",  "Set loopback: ON",  "Input gain: 0.50", "Set input gain: 0.50",
        "Output volume: 0.25", "Set output volume: 0.25", "Loopback: OFF", "Set loopback: OFF",
        "Noise reduction: OFF", "Set noise reduction: OFF", "Noise reduction: ON", "Set noise reduction: ON",
    };
    EXPECT_EQ(lines, expected);
}

// A machine whose only source is the speakers' monitor: the user is in the
// room, without a microphone.
TEST_F(GlueTest, JoinWithoutMicrophoneStaysInTheRoom) {
    struct RestoreMicrophone {
        ~RestoreMicrophone() {
            g_daemon->Pactl({"set-default-source", "testmic"});
            Audio_Cleanup();
            Audio_Init();
        }
    } restore;
    ASSERT_TRUE(g_daemon->Pactl({"set-default-source", "speaker.monitor"}));
    Audio_Cleanup();
    ASSERT_TRUE(Audio_Init());
    Audio_SetInputCallback(CountingInput);

    ConnectAndJoin("ana", "r1");
    EXPECT_EQ(m_server.Received(MSG_JOIN_ROOM)[0].Text(), "{\"roomId\":\"r1\",\"username\":\"ana\"}");
    EXPECT_EQ(g_appState.state.load(), STATE_IN_ROOM);
    EXPECT_EQ(States(), (std::vector<int>{STATE_CONNECTED, STATE_IN_ROOM}));
    std::vector<std::string> lines = ReadLines("tolvane_debug.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio start failed"), lines.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_captureBlocks, 0) << "recorded the speakers' monitor";
}

TEST_F(GlueTest, FailedConnectionShowsTheConnectionError) {
    m_server.Stop();
    ASSERT_TRUE(m_server.Start(MSG_HEARTBEAT_ACK));  // answers the handshake with the wrong type
    OnConnect("ana", m_server.Url().c_str());
    EXPECT_EQ(g_appState.state.load(), STATE_DISCONNECTED);
    EXPECT_TRUE(States().empty());
    ASSERT_EQ(g_fakeGui.messages.size(), 1u);
    EXPECT_EQ(g_fakeGui.messages[0].title, "Error de conexión");
    EXPECT_EQ(g_fakeGui.messages[0].detail, "No se pudo conectar al servidor");
    EXPECT_EQ(g_fakeGui.messages[0].kind, 3);
}

/* --- Send path --- */

TEST_F(GlueTest, MicrophoneBlockOf960FramesSendsOnePacketOfItsFirst480) {
    // First 480 frames silent, the rest loud: only silence may reach the wire.
    std::vector<float> block(960 * 2, 0.0f);
    for (size_t i = 480 * 2; i < block.size(); ++i) block[i] = 0.8f;

    OnConnect("ana", m_server.Url().c_str());
    OnAudioInput(block.data(), 960);  // connected but not in a room: nothing is sent
    OnJoinRoom("r1");
    OnAudioInput(block.data(), 960);
    ASSERT_TRUE(m_server.WaitFor(MSG_AUDIO, 1, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Datagram> audio = m_server.Received(MSG_AUDIO);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].size, 1937u);
    EXPECT_EQ(audio[0].Text().substr(4), std::string(1920, '\0'));
}

TEST_F(GlueTest, TheSendGateDecidesOnTheStreamThreadWhileTheInterfaceChangesIt) {
    ConnectAndJoin("ana", "r1");
    Audio_Stop();  // this test's thread is the stream thread now
    std::vector<float> loud(480 * 2, 0.3f);
    std::atomic<bool> streaming{true};
    // The stream thread's blocks, every one above the threshold.
    std::thread stream([&] {
        while (streaming.load()) {
            OnAudioLevel(0.5f);
            OnAudioInput(loud.data(), 480);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 50; ++i) {  // the interface flips the settings meanwhile
        CallGates_SetMuted(i % 2 == 0);
        CallGates_SetMode(i % 3 == 0 ? TRANSMIT_VOICE_ACTIVITY : TRANSMIT_CONTINUOUS);
        CallGates_SetPushToTalkHeld(i % 5 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CallGates_SetMode(TRANSMIT_CONTINUOUS);
    CallGates_SetMuted(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the block in flight has gone
    const size_t muted = m_server.Received(MSG_AUDIO).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_server.Received(MSG_AUDIO).size(), muted) << "muted: not one frame";
    CallGates_SetMuted(false);
    EXPECT_TRUE(m_server.WaitFor(MSG_AUDIO, muted + 10, 2000)) << "unmuted: the frames go again";
    streaming.store(false);
    stream.join();
}

/* --- Network events --- */

TEST_F(GlueTest, NoticesFromTheNetworkThreadUpdateTheRosterOnTheUiThread) {
    ConnectAndJoin("me", "r1");

    ASSERT_TRUE(SendAndAwaitPeerUpdate(
        MSG_JOIN_ROOM,
        "{\"roomId\":\"r1\",\"existingPeers\":[{\"id\":\"7\",\"username\":\"ann\"},{\"id\":\"8\",\"username\":\"me\"}]}"));
    EXPECT_EQ(Roster(), Strings{"7/ann"});

    ASSERT_TRUE(SendAndAwaitPeerUpdate(MSG_PEER_JOINED, "{\"username\":\"bob\"}"));
    EXPECT_EQ(Roster(), (Strings{"7/ann", "/bob"}));  // added without clearing

    ASSERT_TRUE(SendAndAwaitPeerUpdate(MSG_SPEAKING, "{\"peerId\":\"7\",\"speaking\":true}"));
    EXPECT_EQ(Roster(), (Strings{"7/ann*", "/bob"}));
    EXPECT_EQ(g_fakeGui.peerLists.back()[0].speaking, true);

    // Ignored: our own join, a speaker nobody knows, a chat line. The departure
    // after them is the only update, and FIFO order proves they were handled.
    size_t before = PeerListUpdates();
    m_server.Send(MSG_PEER_JOINED, "{\"username\":\"me\"}");
    m_server.Send(MSG_SPEAKING, "{\"peerId\":\"99\",\"speaking\":true}");
    m_server.Send(MSG_CHAT, "{\"username\":\"zed\",\"text\":\"hi\"}");
    ASSERT_TRUE(SendAndAwaitPeerUpdate(MSG_PEER_LEFT, "{\"peerId\":\"\",\"username\":\"bob\"}"));
    EXPECT_EQ(PeerListUpdates(), before + 1);
    EXPECT_EQ(Roster(), Strings{"7/ann*"});

    EXPECT_EQ(g_fakeGui.callsOffUiThread, 0);
}

TEST_F(GlueTest, ServerErrorIsShownAsANetworkError) {
    ConnectAndJoin("me", "r1");
    m_server.Send(MSG_ERROR, "Sala llena");
    ASSERT_TRUE(PumpUntil([] { return !g_fakeGui.messages.empty(); }));
    EXPECT_EQ(g_fakeGui.messages[0].title, "Error de red");
    EXPECT_EQ(g_fakeGui.messages[0].detail, "Sala llena");
    EXPECT_EQ(g_fakeGui.messages[0].kind, 3);
    EXPECT_EQ(g_fakeGui.callsOffUiThread, 0);
}

TEST_F(GlueTest, ServerSideDisconnectStopsAudioAndMarksDisconnected) {
    Audio_SetInputCallback(CountingInput);
    ConnectAndJoin("me", "r1");
    ASSERT_TRUE(PumpUntil([] { return g_captureBlocks > 0; })) << "capture did not start";

    m_server.Send(MSG_DISCONNECT, "");
    ASSERT_TRUE(PumpUntil([] { return g_appState.state.load() == STATE_DISCONNECTED; }));
    EXPECT_EQ(States().back(), STATE_DISCONNECTED);
    EXPECT_EQ(g_fakeGui.callsOffUiThread, 0);
    int blocks = g_captureBlocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_captureBlocks, blocks) << "capture still running";
}

gboolean DisconnectInsideDispatch(gpointer stateAfter) {
    Network_Disconnect();
    *static_cast<int*>(stateAfter) = g_appState.state.load();
    return G_SOURCE_REMOVE;
}

TEST_F(GlueTest, DisconnectOnTheUiThreadTakesEffectBeforeTheCallerGoesOn) {
    // A join of another room closes the old session first and then connects;
    // the disconnect must not arrive later and undo the new join.
    ConnectAndJoin("me", "r1");
    int stateAfter = -1;
    g_idle_add(DisconnectInsideDispatch, &stateAfter);
    ASSERT_TRUE(PumpUntil([&] { return stateAfter != -1; }));
    EXPECT_EQ(stateAfter, STATE_DISCONNECTED);
}

// As the join flow does on the UI thread: close the ended session, connect again, join.
gboolean RejoinInsideDispatch(gpointer server) {
    Network_Disconnect();
    OnConnect("me", static_cast<ScriptedVoicePeer*>(server)->Url().c_str());
    OnJoinRoom("r2");
    return G_SOURCE_REMOVE;
}

// Waits for a line in the diagnostic log without running the main loop.
bool WaitForLogLine(const std::string& text, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        std::ifstream log("tolvane_debug.log");
        std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(GlueTest, ALateDisconnectOfAnEndedSessionDoesNotEndTheNextOne) {
    std::filesystem::remove("tolvane_debug.log");
    Audio_SetInputCallback(CountingInput);
    ConnectAndJoin("me", "r1");
    m_server.Send(MSG_DISCONNECT, "");
    // The network thread hands its disconnect over; before the main loop runs
    // it, the user joins again (input events outrank idle callbacks).
    ASSERT_TRUE(WaitForLogLine("Server disconnected us", 2000));
    g_idle_add_full(G_PRIORITY_HIGH, RejoinInsideDispatch, &m_server, nullptr);
    ASSERT_TRUE(PumpUntil([] { return std::string(g_appState.currentRoom) == "r2"; }));
    Drain();
    EXPECT_EQ(g_appState.state.load(), STATE_IN_ROOM);
    EXPECT_EQ(States().back(), STATE_IN_ROOM);
    int blocks = g_captureBlocks;
    EXPECT_TRUE(PumpUntil([&] { return g_captureBlocks > blocks; })) << "capture stopped";
}

/* --- Receive path --- */

TEST_F(GlueTest, ReceivedAudioIsDecodedAndPlayed) {
    SpeakerRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start(&error)) << error;
    ConnectAndJoin("me", "r1");

    std::string frame;
    for (int i = 0; i < 480 * 2; ++i) frame += std::string("\xff\x3f", 2);  // 16383: half scale
    for (int i = 0; i < 20; ++i) {
        m_server.Send(MSG_AUDIO, std::string(4, '\0') + frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(recorder.WaitForSoundAbove(0.3f, 3000), 0) << "nothing was heard";
}

}  // namespace
