// Packet header bytes, sequence numbering, and the two text readers of the
// session: the server address and the speaking notice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"

namespace {

// Pins the exact bytes of a packet and how forgiving the two text readers are. The header tests
// work on a stack buffer with no session open. The numbering test needs a connected session,
// because the session id and the running sequence number come from it, and it follows one count
// through direct packet building and then the public send calls. The address and notice tests run
// tables through one loop, with outputs preset to values the reader must overwrite.
TEST(PacketHeader, IsBigEndianThirteenBytes) {
    uint8_t buffer[kUdpHeaderSize];
    WriteUdpHeader(buffer, MSG_AUDIO, 0x0102030405060708ull, 5);
    const uint8_t expected[] = {0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x05};
    EXPECT_EQ(0, memcmp(buffer, expected, sizeof(expected)));

    // All-ones values show that no byte is lost or sign-extended at the top of the range. The same
    // buffer is reused, so a byte left from the first header would show up too.
    WriteUdpHeader(buffer, MSG_ERROR, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu);
    uint8_t type = 0;
    uint64_t session = 0;
    uint32_t sequence = 0;
    ASSERT_TRUE(ParseUdpHeader(buffer, kUdpHeaderSize, &type, &session, &sequence));
    EXPECT_EQ(type, MSG_ERROR);
    EXPECT_EQ(session, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(sequence, 0xFFFFFFFFu);
}

TEST(PacketHeader, ParseNeedsThirteenBytes) {
    uint8_t buffer[kUdpHeaderSize];
    WriteUdpHeader(buffer, MSG_CHAT, 42, 7);
    uint8_t type = 0xEE;
    uint64_t session = 0xEE;
    uint32_t sequence = 0xEE;
    // The buffer holds a complete header and only the length says 12, so the refusal can come from
    // nothing but the length check.
    EXPECT_FALSE(ParseUdpHeader(buffer, 12, &type, &session, &sequence));
    EXPECT_EQ(type, 0xEE);  // untouched
    EXPECT_EQ(session, 0xEEu);
    EXPECT_EQ(sequence, 0xEEu);
    EXPECT_TRUE(ParseUdpHeader(buffer, 13, &type, &session, &sequence));
    EXPECT_EQ(type, MSG_CHAT);
    EXPECT_EQ(session, 42u);
    EXPECT_EQ(sequence, 7u);
}

using PacketNumbering = VoiceSessionTest;

// The count runs through the whole test without a gap: 0 for the connect, 1 to 4 for heartbeats, 5
// for audio, 6 for the bare header, then 7 to 9 for the session's own sends. An added packet
// shifts every later number.
TEST_F(PacketNumbering, EveryBuiltPacketTakesTheNextNumber) {
    ASSERT_TRUE(Connect(0x0102030405060708ull));  // its CONNECT carried 0
    uint8_t buffer[64];
    for (uint32_t expected = 1; expected <= 4; ++expected) {
        ASSERT_EQ(CreateUdpPacket(buffer, sizeof(buffer), MSG_HEARTBEAT, nullptr, 0), kUdpHeaderSize);
        // The sequence starts at offset 9, after 1 type byte and 8 session id bytes.
        EXPECT_EQ(ReadBigEndian32(buffer + 9), expected);
    }
    const uint8_t payload[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    // Exact fit: 13 header bytes plus 4 of payload fill a capacity of 17.
    ASSERT_EQ(CreateUdpPacket(buffer, 17, MSG_AUDIO, payload, 4), 17);
    const uint8_t expected[] = {0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x00, 0x00, 0x00, 0x05, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(0, memcmp(buffer, expected, sizeof(expected)));

    // Too small: nothing written, no number taken.
    memset(buffer, 0x55, sizeof(buffer));
    // 16 is one byte short of 13 + 4, and 12 is one short of a bare header. The third call has
    // ample room and is refused for its negative length.
    EXPECT_EQ(CreateUdpPacket(buffer, 16, MSG_AUDIO, payload, 4), -1);
    EXPECT_EQ(CreateUdpPacket(buffer, 12, MSG_AUDIO, nullptr, 0), -1);
    EXPECT_EQ(CreateUdpPacket(buffer, 64, MSG_AUDIO, payload, -1), -1);
    EXPECT_EQ(buffer[0], 0x55);
    // No payload pointer: a bare header, yet the full length is reported.
    ASSERT_EQ(CreateUdpPacket(buffer, 17, MSG_AUDIO, nullptr, 4), 17);
    // 6 directly follows the 5 above, which proves that the three refused calls used up no number.
    EXPECT_EQ(ReadBigEndian32(buffer + 9), 6u);
    // The 0x55 fill still stands behind the header: bytes 13 to 16 keep what the caller had there.
    EXPECT_EQ(buffer[13], 0x55);

    // The session's own sends continue the count, whatever their type.
    const uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(Network_SendSpeakingState(true));
    ASSERT_TRUE(Network_SendMessage(MSGKIND_LEAVE, "{}"));
    ASSERT_TRUE(Network_SendAudio(frame, sizeof(frame)));
    for (uint32_t expectedSequence : {7u, 8u, 9u}) {
        Datagram datagram;
        ASSERT_TRUE(peer.Receive(&datagram));
        EXPECT_EQ(datagram.sequence, expectedSequence);
        EXPECT_EQ(datagram.sessionId, 0x0102030405060708ull);
    }
}

TEST(VoiceAddress, SplitsHostAndPort) {
    struct Case {
        const char* url;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"udp://voice.example.org:4000/path", "voice.example.org", 4000},
        {"ws://127.0.0.1:3602/ws", "127.0.0.1", 3602},
        {"127.0.0.1:4001", "127.0.0.1", 4001},
        {"voice.example.org", "voice.example.org", 3602},
        {"voice.example.org:", "voice.example.org", 3602},
        {"voice.example.org/ws", "voice.example.org", 3602},
        {"udp://h/p:4000", "h", 3602},               // the colon after the slash is path
        {"h:1234567890123456", "h", 3602},           // 16 digits: ignored
        {"h:000000000004000", "h", 4000},            // 15 characters: read
        {"h:4000abc/x", "h", 4000},                  // leading digits only
        {"h:abc", "h", 3602},                        // no digits, no port
        {"h:0", "h", 3602},
        {"h:70000", "h", 3602},                      // beyond 65535: not a port
        {"h:-5", "h", 3602},
        {"http://h:4000", "http", 3602},             // only ws:// and udp:// are prefixes
        {"", "", 3602},
        {nullptr, "", 3602},
    };
    for (const Case& c : cases) {
        char host[kVoiceHostSize];
        // No row expects -1, so the default 3602 has to be written by the call and cannot be left
        // over.
        int port = -1;
        Network_SplitAddress(c.url, host, sizeof(host), &port);
        EXPECT_STREQ(host, c.host) << (c.url ? c.url : "(null)");
        EXPECT_EQ(port, c.port) << (c.url ? c.url : "(null)");
    }
}

// The port is still found behind all 300 characters, so the cut limits only what is copied to the
// host buffer, not how far the address is read.
TEST(VoiceAddress, LongHostIsCutTo255Characters) {
    std::string url = "udp://" + std::string(300, 'a') + ":4000";
    char host[kVoiceHostSize];
    int port = 0;
    Network_SplitAddress(url.c_str(), host, sizeof(host), &port);
    EXPECT_EQ(strlen(host), 255u);
    EXPECT_EQ(port, 4000);
}

TEST(SpeakingNotice, ReadsPeerIdAndLooseFlag) {
    struct Case {
        const char* text;
        const char* peerId;
        bool speaking;
    };
    // The table keeps raw pointers from c_str(), so these four strings must be named and outlive
    // it; temporaries would leave the rows dangling.
    const std::string id63(63, 'x');
    const std::string id64(64, 'y');
    const std::string withId63 = "{\"peerId\":\"" + id63 + "\",\"speaking\":true}";
    const std::string withId64 = "{\"peerId\":\"" + id64 + "\",\"speaking\":true}";
    const Case cases[] = {
        {"{\"peerId\":\"17\",\"speaking\":true}", "17", true},
        {"{\"peerId\":\"17\",\"speaking\":false}", "17", false},
        {"{\"peerId\":\"17\",\"speaking\":false,\"name\":\"true\"}", "17", true},  // "true" later still counts
        {"{\"speaking\":true,\"peerId\":\"9\"}", "9", true},
        {"{\"peerId\":\"17\"}", "17", false},                                     // no member: false
        {"{\"name\":\"true\",\"peerId\":\"17\"}", "17", false},                    // "true" only before it
        {"{\"peerId\": \"17\",\"speaking\":true}", "", true},                     // exact key text only
        {"{\"peerId\":\"\",\"speaking\":true}", "", true},
        {"{\"peerId\":\"unterminated", "unterminated", false},
        {withId63.c_str(), id63.c_str(), true},
        {withId64.c_str(), "", true},                                             // too long: id stays empty
        {"", "", false},
    };
    // Id and flag are read independently: a row can end with an empty id and still report true, as
    // the one with 64 characters does.
    for (const Case& c : cases) {
        // Both outputs start wrong, the id as "stale" and the flag as the opposite of the expected
        // value, so a reader that leaves either untouched fails the row.
        char peerId[kPeerIdSize] = "stale";
        bool speaking = !c.speaking;
        Network_ParseSpeakingNotice(c.text, peerId, sizeof(peerId), &speaking);
        EXPECT_STREQ(peerId, c.peerId) << c.text;
        EXPECT_EQ(speaking, c.speaking) << c.text;
    }
}

}  // namespace
