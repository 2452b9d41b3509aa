// The voice server over real UDP on 127.0.0.1: handshake, heartbeats, rooms
// and their notices as the desktop client reads them, speaking relay,
// departures and time-outs, and what it does with bad or spoofed datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/voice/voice_server.h"
#include "voice/packet.h"
#include "voice_test_client.h"

namespace {

// Each test runs against a server of its own, started on a free local port before the test body
// and stopped after it. The clients are real sockets, so a test sends datagrams, waits up to
// kWaitMs for an answer that must come, and listens for kQuietMs where nothing may come. Checks
// build on each other in that order: a helper connects or joins, the notices this caused at the
// others are drained, and only then does the tested step run. The drop counter shows what the
// server refused without an answer.
constexpr int kWaitMs = 1000;
constexpr int kQuietMs = 150;

class VoiceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both times are server-wide settings that tests change, one of them without putting it
        // back, so they are set anew before each start.
        VoiceServer_SetSessionTimeoutMs(30000);
        VoiceServer_SetConnectRetryWindowMs(5000);
        // Port 0 lets the system pick a free port, which is why the port is asked for afterwards.
        ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
        port = VoiceServer_GetPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override { VoiceServer_Stop(); }

    // The client comes back even when connecting failed: a fatal ASSERT needs a function returning
    // void, so a failure here is recorded and the test goes on.
    std::unique_ptr<VoiceTestClient> Connected(const std::string& source = "127.0.0.1") {
        auto client = std::make_unique<VoiceTestClient>(port, source);
        EXPECT_TRUE(client->Connect());
        return client;
    }
    // A connected client that has joined room and read its join answer.
    std::unique_ptr<VoiceTestClient> InRoom(const std::string& room, const std::string& name,
                                            const std::string& source = "127.0.0.1") {
        auto client = Connected(source);
        client->Join(room, name);
        // Only the newcomer's own answer is read here. Members who were in the room before it
        // still have its MSG_PEER_JOINED waiting, so tests drain them before they expect silence.
        EXPECT_TRUE(client->ReceiveType(MSG_JOIN_ROOM, kWaitMs)) << name;
        return client;
    }
    // One heartbeat round trip. It also serves as a barrier: once the answer is in, the server has
    // worked through what this client sent before. For an ended session it costs the whole kWaitMs
    // before it returns false.
    static bool Alive(VoiceTestClient* client) {
        const uint8_t tick[4] = {0, 0, 0, 1};
        client->Send(MSG_HEARTBEAT, tick, sizeof tick);
        return client->ReceiveType(MSG_HEARTBEAT_ACK, kWaitMs).has_value();
    }
    // The count runs on over the whole test, so callers compare two readings. The server must have
    // handled the datagrams before the second one, hence the Alive or Drain calls in front of it.
    static uint64_t Dropped() {
        VoiceServerStats stats;
        EXPECT_TRUE(VoiceServer_GetStats(&stats));
        return stats.datagramsDropped;
    }

    int port = 0;
};

/* --- Handshake and heartbeats --- */

TEST_F(VoiceServerTest, ConnectAssignsDistinctSessionsAndOwnSequenceFromZero) {
    // The first MSG_CONNECT goes out by a plain Send, so that the raw answer with its session id,
    // sequence and empty payload can be looked at.
    VoiceTestClient first(port), second(port);
    first.Send(MSG_CONNECT);
    auto ack = first.Receive(kWaitMs);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, MSG_CONNECT_ACK);
    EXPECT_NE(ack->sessionId, 0u);
    EXPECT_EQ(ack->sequence, 0u);
    EXPECT_TRUE(ack->payload.empty());
    ASSERT_TRUE(second.Connect());
    EXPECT_NE(second.SessionId(), ack->sessionId);

    // The service counts its own sequence per session, whatever the client
    // sends. A connect again at once is a retry: the same session, answered
    // with the next sequence number (and Connect's heartbeat with the one after).
    const uint64_t firstSession = ack->sessionId;
    ASSERT_TRUE(first.Connect());
    EXPECT_EQ(first.SessionId(), firstSession);
    // The first answer had sequence 0, the repeated connect took 1 and its heartbeat 2, so these
    // three answers carry 3, 4 and 5.
    for (uint32_t expected = 3; expected <= 5; ++expected) {
        first.SendAs(first.SessionId(), MSG_HEARTBEAT, "\0\0\0\0", 4);
        auto answer = first.ReceiveType(MSG_HEARTBEAT_ACK, kWaitMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->sessionId, first.SessionId());
        EXPECT_EQ(answer->sequence, expected);
    }
}

TEST_F(VoiceServerTest, HeartbeatAckEchoesTheTick) {
    auto client = Connected();
    struct Case {
        std::vector<uint8_t> sent;
        std::vector<uint8_t> echoed;
    };
    // The answer carries back the first four bytes at most: five bytes sent come back as four, and
    // none as none.
    const Case cases[] = {
        {{0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
        {{}, {}},                                              // no tick: a bare answer keeps the session alive
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, {0xFF, 0xFF, 0xFF, 0xFF}},  // extra bytes are not echoed
    };
    for (const Case& c : cases) {
        client->Send(MSG_HEARTBEAT, c.sent.data(), c.sent.size());
        auto answer = client->Receive(kWaitMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->type, MSG_HEARTBEAT_ACK);
        EXPECT_EQ(answer->payload, c.echoed);
    }
}

/* --- Rooms and their notices --- */

TEST_F(VoiceServerTest, JoinAnswersExistingPeersAndAnnouncesTheNewcomer) {
    auto ana = Connected();
    ana->Join("lobby", "ana");
    auto answer = ana->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ClientExtractString(answer->Text(), "roomId"), "lobby");
    auto peers = ClientExistingPeers(answer->Text());
    // The parse itself must succeed before the list is looked at: a first member gets a list that
    // is there but empty, which is not the same as an answer without a list.
    ASSERT_TRUE(peers);
    EXPECT_TRUE(peers->empty()) << answer->Text();

    auto bob = Connected();
    bob->Join("lobby", "bob");
    auto bobAnswer = bob->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(bobAnswer);
    peers = ClientExistingPeers(bobAnswer->Text());
    ASSERT_TRUE(peers);
    // The newcomer's answer names those already in the room and leaves the newcomer out, unlike
    // the notice to the others below, which lists both ana and bob.
    EXPECT_EQ(*peers, (std::vector<std::pair<std::string, std::string>>{{ana->PeerId(), "ana"}}));

    // The others get the whole room with ids, and the newcomer's name comes first.
    auto joined = ana->ReceiveType(MSG_PEER_JOINED, kWaitMs);
    ASSERT_TRUE(joined);
    // The header of a notice carries the session of the one it is sent to, here ana, while the
    // newcomer is named in the text.
    EXPECT_EQ(joined->sessionId, ana->SessionId());
    EXPECT_EQ(ClientExtractString(joined->Text(), "username"), "bob");
    peers = ClientExistingPeers(joined->Text());
    ASSERT_TRUE(peers);
    EXPECT_EQ(*peers, (std::vector<std::pair<std::string, std::string>>{{ana->PeerId(), "ana"},
                                                                         {bob->PeerId(), "bob"}}));

    // Another room is another audience.
    auto carl = InRoom("studio", "carl");
    EXPECT_TRUE(ana->Drain(kQuietMs).empty());
    EXPECT_TRUE(bob->Drain(kQuietMs).empty());
    EXPECT_TRUE(carl->Drain(kQuietMs).empty());
}

TEST_F(VoiceServerTest, DepartureIsAnnouncedForLeaveDisconnectAndSwitch) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    auto carl = InRoom("lobby", "carl");
    // Clears the join notices: ana has those of bob and carl waiting, bob has carl's. Carl came
    // last and has none.
    ana->Drain(kQuietMs);
    bob->Drain(kQuietMs);

    // An ASSERT in this lambda leaves only the lambda, so after a missing notice the test still
    // goes on with the next step.
    auto expectLeft = [](VoiceTestClient* listener, VoiceTestClient* leaver, const std::string& name) {
        auto left = listener->ReceiveType(MSG_PEER_LEFT, kWaitMs);
        ASSERT_TRUE(left);
        EXPECT_EQ(ClientExtractString(left->Text(), "peerId"), leaver->PeerId());
        EXPECT_EQ(ClientExtractString(left->Text(), "username"), name);
    };

    carl->SendText(MSG_LEAVE_ROOM, "{}");
    expectLeft(ana.get(), carl.get(), "carl");
    expectLeft(bob.get(), carl.get(), "carl");
    EXPECT_TRUE(Alive(carl.get())) << "leaving a room keeps the session";

    bob->Join("studio", "bob");  // joining elsewhere leaves the old room
    // Carl has already left, so ana is the only one still in the lobby to be told.
    expectLeft(ana.get(), bob.get(), "bob");
    auto studio = bob->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(studio);
    EXPECT_EQ(ClientExtractString(studio->Text(), "roomId"), "studio");

    auto dana = InRoom("lobby", "dana");
    // Takes dana's join notice out of the way before her departure is tested.
    ana->Drain(kQuietMs);
    dana->Send(MSG_DISCONNECT);
    expectLeft(ana.get(), dana.get(), "dana");
    EXPECT_FALSE(Alive(dana.get())) << "a disconnected session is gone";
}

TEST_F(VoiceServerTest, RejoiningTheSameRoomRepeatsTheAnswerOnly) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    ana->Drain(kQuietMs);
    bob->Join("lobby", "bob");
    auto answer = bob->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(answer);
    // Bob is a member already when he asks again, yet his answer lists just ana, as a first join
    // would.
    EXPECT_EQ(ClientExistingPeers(answer->Text())->size(), 1u);
    // The repeated join must not look like a departure and a new arrival to the others.
    EXPECT_TRUE(ana->Drain(kQuietMs).empty());
}

TEST_F(VoiceServerTest, SpeakingIsRelayedToTheOthersOfTheRoom) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    auto carl = InRoom("studio", "carl");
    ana->Drain(kQuietMs);

    // Both edges are relayed, the start and the end of speaking. The client sends one state byte,
    // and the others get a text notice with the speaker's id and a flag.
    for (const uint8_t state : {uint8_t{1}, uint8_t{0}}) {
        ana->Send(MSG_SPEAKING, &state, 1);
        auto notice = bob->ReceiveType(MSG_SPEAKING, kWaitMs);
        ASSERT_TRUE(notice);
        EXPECT_EQ(ClientExtractString(notice->Text(), "peerId"), ana->PeerId());
        EXPECT_EQ(ClientSpeakingFlag(notice->Text()), state == 1) << notice->Text();
    }
    EXPECT_TRUE(ana->Drain(kQuietMs).empty()) << "the speaker is not told about itself";
    EXPECT_TRUE(carl->Drain(kQuietMs).empty()) << "another room hears nothing";

    auto loner = Connected();  // in no room: nobody to tell
    const uint8_t speaking = 1;
    loner->Send(MSG_SPEAKING, &speaking, 1);
    EXPECT_TRUE(bob->Drain(kQuietMs).empty());
}

TEST_F(VoiceServerTest, CallStateMarksGoToTheRoomInItsRosterAndToLaterNewcomers) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    // The marks are read from MSG_ROOM_UPDATE in this test, so bob's client has to keep the roster
    // repeats.
    bob->KeepRosterRepeats(true);
    ana->Drain(kQuietMs);
    bob->Drain(kQuietMs);
    // The entry is left open after the name, so that each case can add its marks and the closing
    // brace. With flags 0 the brace must follow the name directly, which proves that earlier marks
    // are gone and not just set to false.
    const std::string anaEntry = "{\"id\":\"" + ana->PeerId() + "\",\"username\":\"ana\"";
    const struct {
        uint8_t flags;
        const char* marks;  // what follows ana's name in her entry
    } cases[] = {
        {kCallStateMuted, ",\"muted\":true}"},
        {kCallStateMuted | kCallStateDeafened, ",\"muted\":true,\"deafened\":true}"},
        {0, "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marks);
        ana->Send(MSG_CALL_STATE, &c.flags, 1);
        auto roster = bob->ReceiveType(MSG_ROOM_UPDATE, kWaitMs);
        ASSERT_TRUE(roster);
        EXPECT_NE(roster->Text().find(anaEntry + c.marks), std::string::npos) << roster->Text();
        EXPECT_NE(roster->Text().find("\"username\":\"bob\"}"), std::string::npos) << "bob sent no marks";
        // The same roster is sent more than once. A repeat left in the queue would be taken for
        // the answer to the next case.
        bob->Drain(kQuietMs);
    }

    // The last case cleared ana's flags, so she is muted again before carl comes. His join answer
    // must show the mark although he was not there when it was set.
    ana->Send(MSG_CALL_STATE, &cases[0].flags, 1);
    auto carl = Connected();
    carl->Join("lobby", "carl");
    auto answer = carl->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->Text().find(anaEntry + ",\"muted\":true}"), std::string::npos) << answer->Text();

    const uint64_t dropped = Dropped();
    auto loner = Connected();  // in no room: no room to tell
    loner->Send(MSG_CALL_STATE, &cases[0].flags, 1);
    loner->Send(MSG_CALL_STATE);  // no flags
    // The heartbeat answer shows that both datagrams before it were handled, so the counter can be
    // read now.
    EXPECT_TRUE(Alive(loner.get()));
    // One drop for a state sent outside a room and one for a state without its flags byte.
    EXPECT_EQ(Dropped(), dropped + 2);
}

TEST_F(VoiceServerTest, JoinValuesAreReadUnescapedAndWrittenEscaped) {
    auto ana = InRoom("lobby", "ana");
    auto quoter = Connected();
    // Spaces around colons, another member first, escapes in the values.
    quoter->SendText(MSG_JOIN_ROOM,
                     "{ \"client\" : {\"roomId\":\"decoy\"}, \"roomId\" : \"lob\\u0062y\", "
                     "\"username\" : \"a\\\"b\\u00e9\" }");
    auto answer = quoter->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ClientExtractString(answer->Text(), "roomId"), "lobby");
    auto joined = ana->ReceiveType(MSG_PEER_JOINED, kWaitMs);
    ASSERT_TRUE(joined);
    EXPECT_NE(joined->Text().find("\"username\":\"a\\\"b\xC3\xA9\""), std::string::npos) << joined->Text();

    // A name longer than the clients' fields is cut on a character boundary.
    auto longName = Connected();
    // After 62 one-byte letters comes a character of two bytes. The expected name is the 62
    // letters alone: the character is left out whole and never halved. A long name is shortened
    // and the join goes through, whereas an overlong room id is refused.
    std::string name(62, 'x');
    longName->Join("lobby", name + "\xC3\xA9zzz");
    ASSERT_TRUE(longName->ReceiveType(MSG_JOIN_ROOM, kWaitMs));
    joined = ana->ReceiveType(MSG_PEER_JOINED, kWaitMs);
    ASSERT_TRUE(joined);
    EXPECT_EQ(ClientExtractString(joined->Text(), "username"), name);
}

TEST_F(VoiceServerTest, BadJoinRequestsAreAnsweredWithAnError) {
    auto ana = InRoom("lobby", "ana");
    struct Case {
        const char* payload;
        const char* error;
    };
    const Case cases[] = {
        {"", "The join request has no room id"},
        {"not json", "The join request has no room id"},
        {"{\"roomId\":\"lobby\"", "The join request has no user name"},
        {"{\"username\":\"bob\"}", "The join request has no room id"},
        {"{\"roomId\":\"\",\"username\":\"bob\"}", "The join request has no room id"},
        {"{\"roomId\":\"lobby\",\"username\":\"\"}", "The join request has no user name"},
        {"{\"roomId\":[\"lobby\"],\"username\":\"bob\"}", "The join request has no room id"},
        {"{\"roomId\":\"lobby\",\"username\":\"b\\u0000ob\"}", "The user name is not valid"},
        {"{\"roomId\":\"lobby\",\"username\":\"b\xFFob\"}", "The user name is not valid"},
        {"{\"roomId\":\"lob\\nby\",\"username\":\"bob\"}", "The room id is not valid"},
        {"{\"roomId\":\"lobby\",\"username\":\"\\ud800\"}", "The join request has no user name"},
    };
    auto bob = Connected();
    // One session sends all the cases, so each answer also shows that the refusals before it did
    // not end the session.
    for (const Case& c : cases) {
        bob->SendText(MSG_JOIN_ROOM, c.payload);
        auto error = bob->Receive(kWaitMs);
        ASSERT_TRUE(error) << c.payload;
        EXPECT_EQ(error->type, MSG_ERROR) << c.payload;
        EXPECT_EQ(error->Text(), c.error) << c.payload;
    }
    bob->Join(std::string(64, 'r'), "bob");
    auto error = bob->ReceiveType(MSG_ERROR, kWaitMs);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), "The room id is not valid");
    EXPECT_TRUE(ana->Drain(kQuietMs).empty()) << "no refused join is announced";
}

TEST_F(VoiceServerTest, AFullRoomRefusesTheNextMember) {
    std::vector<std::unique_ptr<VoiceTestClient>> members;
    // InRoom checks each join, so 33 members must all get in, and the refusal below falls on the
    // 34th.
    for (int i = 0; i < 33; ++i) members.push_back(InRoom("crowd", "m" + std::to_string(i), CrowdSourceAddress(i)));
    // The late one starts in another room, so that the test can tell whether a refused join costs
    // it the place it had.
    auto late = InRoom("elsewhere", "late");
    late->Join("crowd", "late");
    auto error = late->ReceiveType(MSG_ERROR, kWaitMs);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), "The voice room is full");
    // The refused member stays where it was.
    auto other = InRoom("elsewhere", "other");
    auto joined = late->ReceiveType(MSG_PEER_JOINED, kWaitMs);
    ASSERT_TRUE(joined);
    EXPECT_EQ(ClientExtractString(joined->Text(), "username"), "other");
}

/* --- Session end --- */

TEST_F(VoiceServerTest, SilentSessionsAreDisconnectedAndAnnounced) {
    // The new limit applies to the server that is already running. It is not put back here; the
    // next SetUp does that.
    VoiceServer_SetSessionTimeoutMs(400);
    auto silent = InRoom("lobby", "silent");
    auto talker = InRoom("lobby", "talker");
    // Drops the talker's join notice. The wait is short because the 400 ms limit is already
    // counting.
    silent->Drain(50);
    // The talker keeps its session with heartbeats while the other stays quiet.
    const uint8_t tick[4] = {0, 0, 0, 1};
    std::optional<VoiceDatagram> left;
    // Each round sends one heartbeat and listens for about 100 ms, well inside the 400 ms limit,
    // so the talker stays. At 30 rounds the loop gives up after some 3 seconds.
    for (int i = 0; i < 30 && !left; ++i) {
        talker->Send(MSG_HEARTBEAT, tick, sizeof tick);
        for (VoiceDatagram& datagram : talker->Drain(100)) {
            if (datagram.type == MSG_PEER_LEFT) left = std::move(datagram);
        }
    }
    ASSERT_TRUE(left);
    EXPECT_EQ(ClientExtractString(left->Text(), "peerId"), silent->PeerId());
    // The ended session is told as well, under its own id, not just the room it was in.
    auto ended = silent->ReceiveType(MSG_DISCONNECT, kWaitMs);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->sessionId, silent->SessionId());
    // The talker is asked first: the failing check on the silent one waits a full second, and by
    // then the talker would itself have passed the 400 ms limit.
    EXPECT_TRUE(Alive(talker.get()));
    EXPECT_FALSE(Alive(silent.get()));
}

TEST_F(VoiceServerTest, ARepeatedConnectIsARetryUntilTheWindowEndsThenItReplacesTheSession) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    const std::string firstId = bob->PeerId();
    // Within the window: the client lost our answer and asks again.
    ASSERT_TRUE(bob->Connect());
    EXPECT_EQ(bob->PeerId(), firstId);
    EXPECT_TRUE(Alive(bob.get()));
    ana->Drain(kQuietMs);

    // With no window left, the same repeated connect from the same socket counts as a new
    // connection and gets a new session.
    VoiceServer_SetConnectRetryWindowMs(0);
    ASSERT_TRUE(bob->Connect());
    VoiceServer_SetConnectRetryWindowMs(5000);
    EXPECT_NE(bob->PeerId(), firstId);
    auto left = ana->ReceiveType(MSG_PEER_LEFT, kWaitMs);
    ASSERT_TRUE(left);
    // The room is told that the old session left, under the id it knew.
    EXPECT_EQ(ClientExtractString(left->Text(), "peerId"), firstId);
}

TEST_F(VoiceServerTest, TheRosterIsRepeatedAfterEachChangeSoALostNoticeIsMadeGood) {
    auto ana = InRoom("lobby", "ana");
    ana->KeepRosterRepeats(true);
    auto bob = InRoom("lobby", "bob");  // suppose ana lost the MSG_PEER_JOINED
    // The roster must arrive twice after a single change, so losing one of the repeats does no
    // harm either.
    for (int repeat = 0; repeat < 2; ++repeat) {
        auto update = ana->ReceiveType(MSG_ROOM_UPDATE, 1500);
        ASSERT_TRUE(update) << repeat;
        const std::string roster = update->Text();
        auto peers = ClientExistingPeers(roster);
        ASSERT_TRUE(peers);
        // The roster holds the whole room with the receiver in it, so ana counts herself and bob.
        EXPECT_EQ(peers->size(), 2u) << roster;
        EXPECT_EQ(ClientExtractString(roster, "roomId"), "lobby");
    }
    // A departure too: the one left gets the room without the leaver.
    bob->SendText(MSG_LEAVE_ROOM, "{}");
    auto repeat = ana->ReceiveType(MSG_ROOM_UPDATE, kWaitMs);
    ASSERT_TRUE(repeat);
    auto peers = ClientExistingPeers(repeat->Text());
    ASSERT_TRUE(peers);
    // The size is asserted, not just expected, because the first entry is read next.
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ(peers->at(0).second, "ana");
}

TEST_F(VoiceServerTest, AFrameBurstAfterANetworkHoldReachesTheListenerWholeAndInOrder) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    ana->Drain(kQuietMs);
    bob->Drain(kQuietMs);
    // 15 frames at once: 150 ms that the network held back.
    for (int value = 1; value <= 15; ++value) ana->SendAudio(static_cast<int16_t>(value * 100));
    std::vector<int> heard;
    for (const VoiceDatagram& datagram : bob->Drain(kQuietMs)) {
        if (datagram.type == MSG_AUDIO) heard.push_back(AudioSamples(datagram).at(0) / 100);
    }
    std::vector<int> expected;
    for (int i = 1; i <= 15; ++i) expected.push_back(i);
    EXPECT_EQ(heard, expected);
}

TEST_F(VoiceServerTest, StopEndsEverySessionAndTheServerStartsAgain) {
    auto ana = Connected();
    VoiceServer_Stop();
    auto ended = ana->ReceiveType(MSG_DISCONNECT, kWaitMs);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->sessionId, ana->SessionId());
    EXPECT_EQ(VoiceServer_GetPort(), 0);

    ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
    // The new start may get another port, and Connected uses this member, so it has to be read
    // again.
    port = VoiceServer_GetPort();
    EXPECT_FALSE(VoiceServer_Start("127.0.0.1", 0)) << "only one server at a time";
    // The refused second start must leave the running server as it was, which bob's connection
    // shows.
    auto bob = Connected();
    EXPECT_TRUE(Alive(bob.get()));
}

TEST_F(VoiceServerTest, StartFailsOnABadAddressOrAPortInUse) {
    // A start is refused while a server runs, so without this stop the failures below would prove
    // nothing about the address or the port.
    VoiceServer_Stop();
    EXPECT_FALSE(VoiceServer_Start("192.0.2.1", 0));  // not an address of this host
    EXPECT_FALSE(VoiceServer_Start("127.0.0.1", 70000));
    VoiceTestClient holder(0);  // owns some port
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the system which port the holder's socket got. It comes in network byte order, hence
    // the ntohs.
    getsockname(holder.Fd(), reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_FALSE(VoiceServer_Start("127.0.0.1", ntohs(bound.sin_port)));
    // It also shows that the failed starts left nothing behind that blocks a good one.
    ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));  // for TearDown
}

/* --- Bad, spoofed and flooding input --- */

TEST_F(VoiceServerTest, ShortGarbageAndOutOfPlaceDatagramsAreDropped) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    ana->Drain(kQuietMs);
    // Read after the joins, so that only the datagrams of this test count.
    const uint64_t droppedBefore = Dropped();

    int expectedDrops = 0;
    // Goes through each length below a full header, from the empty datagram up to one byte short.
    for (size_t length = 0; length < kUdpHeaderSize; ++length) {
        const std::vector<uint8_t> shortDatagram(length, MSG_HEARTBEAT);
        bob->SendRaw(shortDatagram.data(), shortDatagram.size());
        ++expectedDrops;
    }
    // Unknown types, and types only the server sends.
    for (const uint8_t type : {0, 2, 5, 8, 10, 11, 12, 14, 16, 99, 255}) {
        bob->Send(type, "{}", 2);
        ++expectedDrops;
    }
    bob->Send(MSG_AUDIO, "\0\0\0\0\x01", 5);  // timestamp and half a sample
    bob->Send(MSG_SPEAKING);                   // no state
    expectedDrops += 2;
    // Close to the largest payload UDP can carry, under a type that the server does not know.
    std::vector<uint8_t> huge(65000, 0xAB);
    bob->Send(MSG_AUDIO + 100, huge.data(), huge.size());
    ++expectedDrops;
    auto roomless = Connected();  // audio and speaking outside a room go nowhere
    roomless->SendAudio(500);
    const uint8_t speaking = 1;
    roomless->Send(MSG_SPEAKING, &speaking, 1);
    expectedDrops += 2;
    VoiceTestClient stranger(port);  // no session at all
    // A join request under a session id that was never given to this socket gets no error text,
    // unlike a bad join from a connected client.
    stranger.SendAs(12345, MSG_JOIN_ROOM, "{}", 2);
    ++expectedDrops;

    // The drains do two jobs: they show that nobody got an answer or a notice, and they give the
    // server time to finish before the counter is read.
    EXPECT_TRUE(ana->Drain(kQuietMs).empty());
    EXPECT_TRUE(bob->Drain(kQuietMs).empty());
    EXPECT_TRUE(stranger.Drain(kQuietMs).empty());
    EXPECT_TRUE(roomless->Drain(0).empty());
    // An exact match: each bad datagram is counted once, and nothing else is.
    EXPECT_EQ(Dropped() - droppedBefore, static_cast<uint64_t>(expectedDrops));
    EXPECT_TRUE(Alive(bob.get()));
}

TEST_F(VoiceServerTest, RandomDatagramsNeverStopTheServer) {
    std::vector<std::unique_ptr<VoiceTestClient>> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(InRoom("storm", "c" + std::to_string(i)));
    const std::string json[] = {"{\"roomId\":\"storm\",\"username\":\"x\"}", "{\"roomId\":", "{}", "\"", "[[[["};
    // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 random(11);
    std::vector<uint8_t> payload;
    for (int round = 0; round < 80; ++round) {
        for (auto& client : clients) {
            const uint8_t type = static_cast<uint8_t>(random() % 17);
            if (type == MSG_CONNECT || type == MSG_DISCONNECT) continue;  // keep the sessions
            payload.resize(random() % 2000);
            for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
            // About a third of the payloads become a join text, whole or broken, because plain
            // random bytes would hardly get beyond the first step of reading one.
            if (random() % 3 == 0) {
                const std::string& text = json[random() % std::size(json)];
                payload.assign(text.begin(), text.end());
            }
            client->Send(type, payload.data(), payload.size());
        }
        // Also sends up to 12 bytes with no header put in front, from a different client each
        // round.
        clients[round % clients.size()]->SendRaw(payload.data(), std::min<size_t>(payload.size(), 12));
    }
    // Empties the queues of answers and notices from the storm before the heartbeats are checked.
    for (auto& client : clients) client->Drain(20);
    for (auto& client : clients) EXPECT_TRUE(Alive(client.get()));
    // The returned client is not needed: InRoom itself checks that the join is answered.
    InRoom("storm", "late");  // and still answers a join
}

TEST_F(VoiceServerTest, DatagramsNamingASessionFromAnotherSocketAreDropped) {
    auto ana = InRoom("lobby", "ana");
    auto bob = InRoom("lobby", "bob");
    ana->Drain(kQuietMs);
    // This socket has no session and names bob's real one. The id alone must not be enough: a
    // session is served only from the socket that opened it.
    VoiceTestClient spoofer(port);
    const uint8_t speaking = 1;
    spoofer.SendAs(bob->SessionId(), MSG_HEARTBEAT, "\0\0\0\1", 4);
    spoofer.SendAs(bob->SessionId(), MSG_SPEAKING, &speaking, 1);
    spoofer.SendAs(bob->SessionId(), MSG_JOIN_ROOM, "{\"roomId\":\"x\",\"username\":\"evil\"}", 33);
    spoofer.SendAs(bob->SessionId(), MSG_LEAVE_ROOM, "{}", 2);
    spoofer.SendAs(bob->SessionId(), MSG_DISCONNECT, nullptr, 0);
    // A 4-byte timestamp and 1920 bytes, or 960 samples of 16 bits: a regular frame, so its shape
    // is no reason to drop it.
    std::vector<uint8_t> audio(4 + 1920, 0x10);
    spoofer.SendAs(bob->SessionId(), MSG_AUDIO, audio.data(), audio.size());

    EXPECT_TRUE(spoofer.Drain(kQuietMs).empty());
    EXPECT_TRUE(ana->Drain(kQuietMs).empty()) << "bob neither left, spoke nor sent audio";
    // Had the disconnect under his id been taken, bob would get no answer here.
    EXPECT_TRUE(Alive(bob.get()));
}

TEST_F(VoiceServerTest, AFloodFromOneSessionIsCutWhileOthersAreServed) {
    auto flooder = Connected();
    auto other = Connected();
    const uint8_t tick[4] = {0, 0, 0, 7};
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSent = 3000;
    for (int i = 0; i < kSent; ++i) flooder->Send(MSG_HEARTBEAT, tick, sizeof tick);
    // The sending time is measured because the limit refills while it lasts, so the number of
    // answers allowed depends on it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Alive(other.get()));
    const size_t answered = flooder->Drain(kQuietMs).size();
    // Burst of 100, then 250 a second.
    EXPECT_GT(answered, 0u);
    // If sending took 0.1 s, up to 100 + 250 * 0.3 + 10 = 185 of the 3000 heartbeats may be
    // answered. The added 0.2 s and 10 answers leave room for what refills after the last send and
    // for timing.
    EXPECT_LE(answered, static_cast<size_t>(100 + 250 * (seconds + 0.2) + 10)) << "in " << seconds << " s";
}

TEST_F(VoiceServerTest, AFullServerRefusesTheNextConnection) {
    std::vector<std::unique_ptr<VoiceTestClient>> clients;
    for (int i = 0; i < 1024; ++i) {
        // Each session needs a socket of its own, since a second connect from the same one would
        // be a retry. The 30 s time-out from SetUp keeps the first clients, which send nothing
        // more, in place while the rest connect.
        clients.push_back(std::make_unique<VoiceTestClient>(port, CrowdSourceAddress(i)));
        ASSERT_TRUE(clients.back()->Connect()) << i;
    }
    VoiceTestClient late(port);
    // A plain Send, so that the refusal can be read as a datagram with its text.
    late.Send(MSG_CONNECT);
    auto answer = late.Receive(kWaitMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, MSG_ERROR);
    EXPECT_EQ(answer->Text(), "The voice server is full");
    clients.front()->Send(MSG_DISCONNECT);
    // A freed place can be taken again.
    bool connected = false;
    // Nothing here tells when the server has handled the disconnect, so the late client tries up
    // to 20 times, with 100 ms for each.
    for (int i = 0; i < 20 && !connected; ++i) connected = late.Connect(100);
    EXPECT_TRUE(connected);
}

}  // namespace
