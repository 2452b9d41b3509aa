// Voice session against a scripted peer on 127.0.0.1: the handshake and its
// failures, the send operations, receive dispatch, and the end of a session
// by either side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"

namespace {

using Clock = std::chrono::steady_clock;
using VoiceHandshake = VoiceSessionTest;
using VoiceSend = VoiceSessionTest;
using VoiceReceive = VoiceSessionTest;
using VoiceSessionEnd = VoiceSessionTest;

// Tries one call of every send operation with well-formed arguments, so a refusal can only come
// from the session not being open. Used before a connect, after a failed one and after a
// disconnect.
void ExpectSendsRefused() {
    const uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_FALSE(Network_SendMessage(MSGKIND_JOIN, "{}"));
    EXPECT_FALSE(Network_SendAudio(frame, 4));
    EXPECT_FALSE(Network_SendSpeakingState(true));
}

// The handshake by hand instead of through the fixture's Connect: Network_Connect blocks this
// thread until the answer is in, so the script that gives it has to be running before the call.
TEST_F(VoiceHandshake, BareConnectThenSessionIdFromAck) {
    Datagram connect;
    peer.RunScript([&](ScriptedPeer& p) {
        if (p.ReceiveType(MSG_CONNECT, &connect)) p.Send(MSG_CONNECT_ACK, 0x1122334455667788ull);
    });
    ASSERT_TRUE(Network_Connect((peer.Url() + "/voice").c_str()));
    peer.AwaitScript();
    // The fixture's Connect is bypassed, so its session id has to be set to the one the script put
    // into the ack.
    sessionId = 0x1122334455667788ull;

    // 13 bytes are the header alone, without payload. The id is still 0 because the server assigns
    // one only with its ack.
    EXPECT_EQ(connect.size, 13u);
    EXPECT_EQ(connect.sessionId, 0u);
    EXPECT_EQ(connect.sequence, 0u);
    EXPECT_TRUE(Network_IsConnected());
    EXPECT_EQ(g_recorder.connected, 1);  // called on this thread, before Connect returned
    std::string log = ReadDebugLog();
    EXPECT_NE(log.find("Connecting to 127.0.0.1:" + std::to_string(peer.Port()) + " (UDP)"), std::string::npos);
    EXPECT_NE(log.find("CONNECT packet sent, waiting for ACK..."), std::string::npos);
    // The log shows the id in decimal: this number is 0x1122334455667788. Its eight bytes all
    // differ, so a wrong byte order or a cut to 32 bits would change it.
    EXPECT_NE(log.find("Connected! Session ID: 1234605616436508552"), std::string::npos);

    ASSERT_TRUE(Network_SendSpeakingState(false));
    Datagram speaking;
    ASSERT_TRUE(peer.Receive(&speaking));
    EXPECT_EQ(speaking.sessionId, 0x1122334455667788ull);
}

// A second connect on an open session returns true without a handshake: the peer hears nothing for
// 200 ms and the connected callback is not called again.
TEST_F(VoiceHandshake, ConnectWhileOpenDoesNothing) {
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(Network_Connect("udp://127.0.0.1:9"));  // another address: not compared
    Datagram stray;
    EXPECT_FALSE(peer.Receive(&stray, 200));
    EXPECT_EQ(g_recorder.connected, 1);
}

TEST_F(VoiceHandshake, BadFirstAnswerFails) {
    struct Case {
        std::vector<uint8_t> answer;
        const char* logLine;
    };
    std::vector<uint8_t> wrongType(kUdpHeaderSize);
    WriteUdpHeader(wrongType.data(), MSG_HEARTBEAT_ACK, 5, 0);
    // One byte less than the 13-byte header. Its type byte is the right one, so only the length
    // can make the client turn it down.
    std::vector<uint8_t> shortAck(wrongType.begin(), wrongType.begin() + 12);
    shortAck[0] = MSG_CONNECT_ACK;
    const Case cases[] = {
        {wrongType, "Error: Expected CONNECT_ACK, got type 5"},
        {shortAck, "Error: Invalid CONNECT_ACK packet"},
        {{}, "Error: Invalid CONNECT_ACK packet"},
    };
    for (const Case& c : cases) {
        peer.RunScript([&](ScriptedPeer& p) {
            Datagram connect;
            // The last case sends a datagram of zero bytes, which UDP allows. The client has to
            // treat it as a malformed ack, not as silence, so it gets the same log line as the
            // short one.
            if (p.ReceiveType(MSG_CONNECT, &connect)) p.SendRaw(c.answer.data(), c.answer.size());
        });
        EXPECT_FALSE(Network_Connect(peer.Url().c_str())) << c.logLine;
        peer.AwaitScript();
        EXPECT_FALSE(Network_IsConnected());
        EXPECT_NE(ReadDebugLog().find(c.logLine), std::string::npos) << c.logLine;
        // A failed handshake must leave no half-open session behind; the next case also connects
        // again from this state.
        ExpectSendsRefused();
    }
    EXPECT_EQ(g_recorder.connected, 0);
}

// Waits for the client's MSG_CONNECT to server and acknowledges it from the
// impostor's port, as a stranger on the network would. False when none came.
bool AcknowledgeConnectFrom(ScriptedPeer& impostor, ScriptedPeer& server) {
    Datagram connect;
    if (!server.ReceiveType(MSG_CONNECT, &connect)) return false;
    uint8_t fakeAck[kUdpHeaderSize];
    // The id 666 differs from the one the real server gives, so a client that accepted this ack
    // would show it in the header of its next packet.
    WriteUdpHeader(fakeAck, MSG_CONNECT_ACK, 666, 0);
    impostor.SendRawTo(server.Client(), fakeAck, sizeof(fakeAck));
    return true;
}

TEST_F(VoiceHandshake, AnswerFromAnotherPortIsNotTheAnswer) {
    ScriptedPeer impostor;
    peer.RunScript([&](ScriptedPeer& p) {
        if (!AcknowledgeConnectFrom(impostor, p)) return;
        // Long enough for the client to meet the fake ack on its own first, yet shorter than the
        // 300 ms after which it repeats its connect. A repeated connect would otherwise be the
        // next datagram the peer receives below, in place of the speaking state.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.Send(MSG_CONNECT_ACK, 42);
    });
    ASSERT_TRUE(Network_Connect(peer.Url().c_str()));
    peer.AwaitScript();
    sessionId = 42;
    ASSERT_TRUE(Network_SendSpeakingState(true));
    Datagram speaking;
    ASSERT_TRUE(peer.Receive(&speaking));
    EXPECT_EQ(speaking.sessionId, 42u);

    // After the handshake too, only the server's own datagrams count.
    uint8_t foreignError[kUdpHeaderSize + 8];
    // The forged notice carries the correct session id, 42, so the sender's address is the only
    // thing that tells it from a real one.
    WriteUdpHeader(foreignError, MSG_ERROR, 42, 0);
    memcpy(foreignError + kUdpHeaderSize, "intruder", 8);
    impostor.SendRawTo(peer.Client(), foreignError, sizeof(foreignError));
    // The sync sends its own error notice as a marker and waits for it. The intruder's datagram
    // was sent earlier, so once the marker has been handled, a list holding the marker alone shows
    // that the other was dropped.
    SyncWithNetworkThread();
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.errors.size(), 1u);
    EXPECT_EQ(g_recorder.errors[0], "sync:1");
}

TEST_F(VoiceHandshake, ALostConnectIsSentAgainWithinTheFiveSeconds) {
    Datagram first, second;
    Clock::time_point firstAt, secondAt;
    peer.RunScript([&](ScriptedPeer& p) {
        if (!p.ReceiveType(MSG_CONNECT, &first)) return;  // lost on its way: not answered
        firstAt = Clock::now();
        if (!p.ReceiveType(MSG_CONNECT, &second)) return;
        secondAt = Clock::now();
        p.Send(MSG_CONNECT_ACK, 91);
    });
    ASSERT_TRUE(Network_Connect(peer.Url().c_str()));
    // The script fills in both datagrams and both times, so they may be read only after it has
    // finished.
    peer.AwaitScript();
    sessionId = 91;
    EXPECT_EQ(second.size, 13u);
    EXPECT_EQ(second.sequence, first.sequence) << "the same connect, sent again";
    double gap = std::chrono::duration<double>(secondAt - firstAt).count();
    // The connect is repeated after 300 ms. The times are taken where the peer receives, so the
    // bounds leave 50 ms below that and more above it for late wake-ups.
    EXPECT_GE(gap, 0.25);
    EXPECT_LT(gap, 1.0);
    ASSERT_TRUE(Network_SendSpeakingState(true));
    Datagram speaking;
    ASSERT_TRUE(peer.ReceiveType(MSG_SPEAKING, &speaking));
    EXPECT_EQ(speaking.sessionId, 91u);
}

TEST_F(VoiceHandshake, SilentServerTimesOutAfterFiveSecondsOfConnects) {
    ScriptedPeer impostor;
    int connects = 0;
    peer.RunScript([&](ScriptedPeer& p) {
        // A stranger's answer is no answer; the client goes on asking the server.
        if (!AcknowledgeConnectFrom(impostor, p)) return;
        ++connects;
        // Counting stops only when a whole second passes without a connect. That is more than
        // three repeat intervals, so a client that went on asking after its timeout would be
        // counted too.
        Datagram again;
        while (p.ReceiveType(MSG_CONNECT, &again, 1000)) ++connects;
    });
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(Network_Connect(peer.Url().c_str()));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peer.AwaitScript();
    // Nothing here advances the fake clock, so the timeout has to run on real time; it is measured
    // with the steady clock for the same reason.
    EXPECT_GE(seconds, 4.95);
    EXPECT_LT(seconds, 7.0);
    EXPECT_NE(ReadDebugLog().find("Error: Timeout waiting for CONNECT_ACK"), std::string::npos);
    // One every 300 ms within the 5 s, none after.
    EXPECT_GE(connects, 14);
    // Sent at 0, 300, ... 4800 ms the connects come to 17. The range allows one more, and a few
    // fewer when late wake-ups stretch the intervals.
    EXPECT_LE(connects, 18);
    EXPECT_FALSE(Network_IsConnected());
}

// The URL has a port but no host, so the connect ends at name resolution, before a handshake could
// start.
TEST_F(VoiceHandshake, UnresolvableHostFails) {
    EXPECT_FALSE(Network_Connect("udp://:4000"));
    EXPECT_NE(ReadDebugLog().find("Error: getaddrinfo failed: "), std::string::npos);
    EXPECT_FALSE(Network_IsConnected());
}

// The join goes out again every 400 ms until the server answers it (or
// refuses it), and for no longer than 5 s.
TEST_F(VoiceSend, AJoinIsSentAgainUntilAnswered) {
    struct Case {
        const char* what;
        uint8_t answer;  // 0: none
        int expectedJoins;
    };
    const Case cases[] = {
        {"answered after the second", MSG_JOIN_ROOM, 2},
        {"refused after the second", MSG_ERROR, 2},
        {"never answered", 0, 13},  // at 0, 400, ... 4800 ms
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Connect());
        const std::string join = "{\"roomId\":\"r1\",\"username\":\"ana\"}";
        ASSERT_TRUE(Network_SendMessage(MSGKIND_JOIN, join.c_str()));
        int joins = 0;
        Datagram datagram;
        // Sixteen steps of 400 ms cover 6.4 s of fake time, well past the 5 s limit, so a join
        // repeated after the limit would be counted as a fourteenth.
        for (int step = 0; step < 16; ++step) {
            // The fake clock stands still during this wait. The 150 ms are real time, in which the
            // network thread can wake up and send the join that the last advance made due.
            while (peer.ReceiveType(MSG_JOIN_ROOM, &datagram, 150)) {
                EXPECT_EQ(datagram.Text(), join) << c.what;
                ++joins;
            }
            // The second join arrives at step 1, at 400 ms. The answer must be handled before the
            // clock reaches 800 ms, when a third join would be due, hence the sync before the
            // advance. As joins then stays at 2, the answer goes out again at steps 2 and 3; from
            // step 4 on the client must stay quiet without it.
            if (c.answer && joins == 2 && step < 4) {
                peer.Send(c.answer, sessionId, c.answer == MSG_ERROR ? "The voice room is full" : "{\"roomId\":\"r1\"}");
                SyncWithNetworkThread();
            }
            FakeClock_Advance(400);
        }
        EXPECT_EQ(joins, c.expectedJoins) << c.what;
        Network_Disconnect();
        // Set back only after the disconnect, so that no open session sees the clock jump
        // backwards.
        FakeClock_Set(kStartTick);
    }
}

TEST_F(VoiceSend, MessageKindsMapToPacketTypes) {
    ASSERT_TRUE(Connect());
    struct Case {
        int kind;
        const char* json;
        uint8_t type;
        std::string payload;
    };
    // A null text is a valid message with an empty payload, which the log shows as "(none)". The
    // last case has a ticket, which must reach the peer unchanged although the log masks it.
    const Case cases[] = {
        {MSGKIND_JOIN, "{\"roomId\":\"r1\",\"username\":\"ana\"}", MSG_JOIN_ROOM,
         "{\"roomId\":\"r1\",\"username\":\"ana\"}"},
        {MSGKIND_LEAVE, "{}", MSG_LEAVE_ROOM, "{}"},
        {MSGKIND_CHAT, "{\"text\":\"hola\"}", MSG_CHAT, "{\"text\":\"hola\"}"},
        {MSGKIND_JOIN, nullptr, MSG_JOIN_ROOM, ""},
        {MSGKIND_JOIN, "{\"roomId\":\"r2\",\"username\":\"ana\",\"ticket\":\"t1ck3t-v4lue\"}", MSG_JOIN_ROOM,
         "{\"roomId\":\"r2\",\"username\":\"ana\",\"ticket\":\"t1ck3t-v4lue\"}"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Network_SendMessage(c.kind, c.json));
        Datagram datagram;
        ASSERT_TRUE(peer.Receive(&datagram));
        EXPECT_EQ(datagram.type, c.type);
        EXPECT_EQ(datagram.Text(), c.payload);
    }
    // Kinds without a packet type are refused, and the wait below shows that nothing went out for
    // them.
    EXPECT_FALSE(Network_SendMessage(2, "{}"));
    EXPECT_FALSE(Network_SendMessage(-1, "{}"));
    Datagram none;
    EXPECT_FALSE(peer.Receive(&none, 100));
    std::string log = ReadDebugLog();
    EXPECT_NE(log.find("Sending UDP message type 7, payload: {}"), std::string::npos);
    EXPECT_NE(log.find("Sending UDP message type 6, payload: (none)"), std::string::npos);
    // The ticket goes to the server, not into the log.
    EXPECT_NE(log.find("payload: {\"roomId\":\"r2\",\"username\":\"ana\",\"ticket\":\"***\"}"), std::string::npos) << log;
    // The search covers the whole log, so the ticket may not appear in some other line either.
    EXPECT_EQ(log.find("t1ck3t-v4lue"), std::string::npos);
}

TEST_F(VoiceSend, AudioCarriesTimestampThenFrame) {
    FakeClock_Set(0xA1B2C3D4u);  // before the session opens: no heartbeat comes due
    ASSERT_TRUE(Connect());
    std::vector<uint8_t> frame(1920);
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so a frame that is
    // shifted or has bytes swapped does not compare equal.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(Network_SendAudio(frame.data(), static_cast<int>(frame.size())));
    Datagram audio;
    ASSERT_TRUE(peer.Receive(&audio));
    EXPECT_EQ(audio.type, MSG_AUDIO);
    // 13 bytes of header, 4 of timestamp and 1920 of frame.
    EXPECT_EQ(audio.size, 1937u);
    ASSERT_EQ(audio.payload.size(), 1924u);
    EXPECT_EQ(ReadBigEndian32(audio.payload.data()), 0xA1B2C3D4u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), audio.payload.begin() + 4));

    std::vector<uint8_t> huge(65520);
    // With the 17 bytes in front the datagram would be 65537 bytes long, more than the 65507 a UDP
    // datagram over IPv4 can carry.
    EXPECT_FALSE(Network_SendAudio(huge.data(), 65520));
    EXPECT_FALSE(Network_SendAudio(nullptr, 10));
    EXPECT_FALSE(Network_SendAudio(frame.data(), -1));
    Datagram none;
    EXPECT_FALSE(peer.Receive(&none, 100));
}

// The two directions differ: the client reports its own state as a single byte, 1 or 0, while the
// server's speaking notices are JSON text with a peer id.
TEST_F(VoiceSend, SpeakingStateIsOneByte) {
    ASSERT_TRUE(Connect());
    for (bool speaking : {true, false}) {
        ASSERT_TRUE(Network_SendSpeakingState(speaking));
        Datagram datagram;
        ASSERT_TRUE(peer.Receive(&datagram));
        EXPECT_EQ(datagram.type, MSG_SPEAKING);
        ASSERT_EQ(datagram.payload.size(), 1u);
        EXPECT_EQ(datagram.payload[0], speaking ? 1 : 0);
    }
}

TEST_F(VoiceSend, NothingIsSentWithoutSession) { ExpectSendsRefused(); }

// Join, peer joined and room update all arrive as MSGKIND_JOIN, so the receiver can tell them
// apart only by their text. The order of arrival is kept.
TEST_F(VoiceReceive, TextTypesReachTheRightCallbacks) {
    ASSERT_TRUE(Connect());
    const std::string longChat = "{\"text\":\"a fairly long chat line to leave bytes behind\"}";
    peer.Send(MSG_JOIN_ROOM, sessionId, "{\"roomId\":\"r1\",\"existingPeers\":[]}");
    peer.Send(MSG_PEER_JOINED, sessionId, "{\"username\":\"bea\"}");
    peer.Send(MSG_ROOM_UPDATE, sessionId, "{\"roomId\":\"r1\"}");
    peer.Send(MSG_PEER_LEFT, sessionId, "{\"peerId\":\"5\",\"username\":\"bea\"}");
    peer.Send(MSG_CHAT, sessionId, longChat);
    peer.Send(MSG_PEER_JOINED, sessionId, "{}");  // shorter than the one before: terminated
    // Empty text payloads are dropped.
    for (uint8_t type : {MSG_JOIN_ROOM, MSG_PEER_LEFT, MSG_CHAT, MSG_SPEAKING, MSG_ERROR}) peer.Send(type, sessionId);
    peer.Send(MSG_SPEAKING, sessionId, "{\"peerId\":\"5\",\"speaking\":false,\"x\":\"true\"}");
    peer.Send(MSG_SPEAKING, sessionId, "{\"speaking\":true}");  // no id: no callback
    peer.Send(MSG_ERROR, sessionId, "Sala llena");
    SyncWithNetworkThread();

    // Taken only after the sync: the network thread records its callbacks under the same mutex,
    // the sync's marker included.
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    const std::vector<std::pair<int, std::string>> expected = {
        {MSGKIND_JOIN, "{\"roomId\":\"r1\",\"existingPeers\":[]}"},
        {MSGKIND_JOIN, "{\"username\":\"bea\"}"},
        {MSGKIND_JOIN, "{\"roomId\":\"r1\"}"},
        {MSGKIND_LEAVE, "{\"peerId\":\"5\",\"username\":\"bea\"}"},
        {MSGKIND_CHAT, longChat},
        {MSGKIND_JOIN, "{}"},
    };
    ASSERT_EQ(g_recorder.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_recorder.messages[i].kind, expected[i].first) << i;
        EXPECT_EQ(g_recorder.messages[i].text, expected[i].second) << i;
    }
    ASSERT_EQ(g_recorder.speaking.size(), 1u);
    EXPECT_EQ(g_recorder.speaking[0].peerId, "5");
    EXPECT_TRUE(g_recorder.speaking[0].speaking);
    // The second error is the sync's marker; the empty MSG_ERROR sent above has left no entry.
    ASSERT_EQ(g_recorder.errors.size(), 2u);
    EXPECT_EQ(g_recorder.errors[0], "Sala llena");
}

TEST_F(VoiceReceive, UnknownAndMalformedDatagramsAreDropped) {
    ASSERT_TRUE(Connect());
    for (uint8_t type : {0, 1, 2, 4, 7, 15, 255}) peer.Send(type, sessionId, "{\"x\":1}");
    // One byte short of a header, but with the type of an error notice: had it been handled, it
    // would show up as a third entry in errors.
    const uint8_t tooShort[12] = {MSG_ERROR};
    peer.SendRaw(tooShort, sizeof(tooShort));
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty.
    peer.Send(MSG_AUDIO, sessionId, std::string("\x00\x00\x00\x01", 4));  // timestamp without frame
    SyncWithNetworkThread();
    // Well past the playout delay, so a frame wrongly queued for the bare timestamp would be due
    // now. The second sync makes sure the network thread has run since.
    FakeClock_Advance(500);
    SyncWithNetworkThread();

    std::string log = ReadDebugLog();
    for (int type : {0, 1, 2, 4, 7, 15, 255}) {
        // The line end belongs to the search: without it, type 1 would also be found in "15" and
        // type 2 in "255".
        EXPECT_NE(log.find("Unknown message type: " + std::to_string(type) + "\n"), std::string::npos) << type;
    }
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_TRUE(g_recorder.messages.empty());
    EXPECT_TRUE(g_recorder.audio.empty());
    EXPECT_EQ(g_recorder.errors.size(), 2u);  // the two sync markers only
    EXPECT_TRUE(Network_IsConnected());
}

TEST_F(VoiceReceive, AudioIsReleasedThroughTheJitterBuffer) {
    ASSERT_TRUE(Connect());
    std::string payload("\x00\x00\x10\x00", 4);
    payload += "PCMFRAME";
    peer.Send(MSG_AUDIO, sessionId, payload);
    // Once the sync returns, the frame has been read. An empty audio list then means that it is
    // being held back, not that it has yet to arrive.
    SyncWithNetworkThread();
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_TRUE(g_recorder.audio.empty()) << "released before the target delay";
    }
    EXPECT_EQ(g_audioQueueCount.load(), 1);
    // 30 ms is the target delay a session starts with, so the frame becomes due exactly now.
    FakeClock_Advance(30);
    ASSERT_TRUE(g_recorder.WaitUntil([] { return !g_recorder.audio.empty(); }));
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_EQ(std::string(g_recorder.audio[0].begin(), g_recorder.audio[0].end()), "PCMFRAME");
}

TEST_F(VoiceSessionEnd, ServerDisconnectEndsThreadButNotSession) {
    ASSERT_TRUE(Connect());
    peer.Send(MSG_DISCONNECT, sessionId, "bye");
    ASSERT_TRUE(g_recorder.WaitUntil([] { return g_recorder.disconnected == 1; }));
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_NE(g_recorder.disconnectedThreads[0], std::this_thread::get_id()) << "not on the network thread";
    }
    EXPECT_NE(ReadDebugLog().find("Server disconnected us"), std::string::npos);
    EXPECT_TRUE(Network_IsConnected());
    EXPECT_TRUE(Network_Connect(peer.Url().c_str()));  // still counts as open: no new handshake
    Datagram none;
    EXPECT_FALSE(peer.Receive(&none, 100));

    // The thread is gone: notices are no longer handled.
    peer.Send(MSG_ERROR, sessionId, "late");
    // A sync is not possible here, as the thread that would handle its marker has ended; only a
    // fixed wait can show that nothing comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_TRUE(g_recorder.errors.empty());
    }

    Network_Disconnect();
    Datagram goodbye;
    ASSERT_TRUE(peer.ReceiveType(MSG_DISCONNECT, &goodbye));
    EXPECT_EQ(goodbye.size, 13u);
    EXPECT_EQ(goodbye.sessionId, sessionId);
    // The session counted as open until now, so its end is reported a second time, on the thread
    // that called Network_Disconnect.
    EXPECT_EQ(g_recorder.disconnected, 2);
    EXPECT_EQ(g_recorder.disconnectedThreads[1], std::this_thread::get_id());
    EXPECT_FALSE(Network_IsConnected());
    ExpectSendsRefused();
}

TEST_F(VoiceSessionEnd, DisconnectResetsStateAndAllowsANewSession) {
    ASSERT_TRUE(Connect(5));
    // A value away from the default of 60, so that the reset can be seen. It is checked before the
    // next connect, which makes it the disconnect's doing.
    g_smoothedRttMs.store(250);
    Network_Disconnect();
    EXPECT_NE(ReadDebugLog().find("Disconnected from server"), std::string::npos);
    Datagram goodbye;
    ASSERT_TRUE(peer.ReceiveType(MSG_DISCONNECT, &goodbye));
    EXPECT_EQ(g_smoothedRttMs.load(), 60u);
    EXPECT_EQ(g_targetJitterDelayMs.load(), 30u);
    EXPECT_EQ(g_recorder.disconnected, 1);
    Network_Disconnect();  // nothing open: nothing happens
    EXPECT_EQ(g_recorder.disconnected, 1);

    Datagram connect;
    peer.RunScript([&](ScriptedPeer& p) {
        if (p.ReceiveType(MSG_CONNECT, &connect)) p.Send(MSG_CONNECT_ACK, 6);
    });
    ASSERT_TRUE(Network_Connect(peer.Url().c_str()));
    peer.AwaitScript();
    sessionId = 6;
    // The new session starts afresh: its connect carries neither the old id 5 nor a continued
    // sequence number.
    EXPECT_EQ(connect.sequence, 0u);
    EXPECT_EQ(connect.sessionId, 0u);
    SyncWithNetworkThread();
}

// The count includes the descriptor that reading the directory itself opens. It is there in each
// call, so only differences between two counts mean something.
int OpenDescriptors() {
    using std::filesystem::directory_iterator;
    return static_cast<int>(std::distance(directory_iterator("/proc/self/fd"), directory_iterator()));
}

// Message callback calls with their thread; the message "hold" keeps the
// network thread for longer than a disconnect waits for it.
struct HeldMessages {
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::string>> calls;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};

    bool Seen(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& call : calls) {
            if (call.second == text) return true;
        }
        return false;
    }
};
HeldMessages g_held;

// Notes the call and lets go of the mutex before it sleeps, so that Seen and the next session's
// callbacks are not blocked for those three seconds.
void HoldingMessage(int, const char* text) {
    {
        std::lock_guard<std::mutex> lock(g_held.mutex);
        g_held.calls.emplace_back(std::this_thread::get_id(), text);
    }
    if (std::string(text) != "hold") return;
    g_held.holding = true;
    // One second longer than the 2000 ms a disconnect waits, which leaves the test that second to
    // open the next session while the old thread is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    g_held.released = true;
}

TEST_F(VoiceSessionEnd, ThreadLeftRunningByADisconnectEndsAndClosesItsSocket) {
    // Counted before the connect, so each client socket adds one: two while the old and the new
    // session's are both open, one after the old thread has closed its own.
    const int descriptors = OpenDescriptors();
    ASSERT_TRUE(Connect(5));
    Network_SetMessageCallback(HoldingMessage);
    peer.Send(MSG_CHAT, sessionId, "hold");
    // Disconnecting before the thread is inside the callback would let it stop normally, and
    // nothing would be left running.
    ASSERT_TRUE(WaitFor([] { return g_held.holding.load(); }));

    Network_Disconnect();
    EXPECT_NE(ReadDebugLog().find("Warning: Network thread did not stop within 2000 ms"), std::string::npos);
    ASSERT_FALSE(g_held.released) << "the disconnect waited for the held callback";
    ASSERT_TRUE(Connect(6));
    // The old thread still polls its socket: it stays open, so its number cannot be reused.
    EXPECT_EQ(OpenDescriptors(), descriptors + 2);

    // The thread lets go of its socket only as it ends: the close shows it ended.
    ASSERT_TRUE(WaitFor([] { return g_held.released.load(); }, 3000));
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors + 1; }, 1000))
        << "the old network thread runs on, or its socket stays open";

    // The new session alone receives, on its own thread.
    peer.Send(MSG_CHAT, sessionId, "after");
    ASSERT_TRUE(WaitFor([] { return g_held.Seen("after"); }));
    // Time for a second delivery of "after" to show up, should the old thread still be receiving.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(g_held.mutex);
    ASSERT_EQ(g_held.calls.size(), 2u);
    // The second thread was started while the first was still running, so the two ids cannot be
    // equal through reuse.
    EXPECT_NE(g_held.calls[1].first, g_held.calls[0].first);
}

}  // namespace
