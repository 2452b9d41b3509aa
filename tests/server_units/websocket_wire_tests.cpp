// WebSocket framing: client frames into messages under the limit, protocol
// errors with their close codes, and the service's own frames.
#include "server/websocket_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The payload sizes below are chosen around this limit of 65536 bytes: 60000 passes, while 65537,
// or 40000 and 30000 in fragments, does not.
constexpr size_t kLimit = 64 * 1024;

// A client frame: masked, with the given first byte (FIN, reserved bits, opcode).
std::string ClientFrame(uint8_t first, const std::string& payload, bool masked = true) {
    std::string frame(1, static_cast<char>(first));
    uint64_t length = payload.size();
    uint8_t maskBit = masked ? 0x80 : 0;
    // The length takes the shortest form that fits: 125 sits in the second byte itself, 60000
    // (0xea60) becomes 126 followed by ea 60, and anything above 65535 becomes 127 followed by
    // eight bytes, high byte first.
    if (length < 126) {
        frame.push_back(static_cast<char>(maskBit | length));
    } else if (length <= 0xffff) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xff));
    } else {
        frame.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) frame.append(mask, 4);
    // The four mask bytes repeat over the payload. With masking, a first byte 'x' (0x78) goes out
    // as 0x78 ^ 0x12 = 0x6a; without it the XOR with 0 leaves the byte unchanged.
    for (size_t i = 0; i < payload.size(); i++) frame.push_back(static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0)));
    return frame;
}

// Setting the top bit marks the last frame of a message; More leaves it clear, so the reader has
// to wait for a continuation.
std::string Fin(uint8_t opcode, const std::string& payload) { return ClientFrame(0x80 | opcode, payload); }
std::string More(uint8_t opcode, const std::string& payload) { return ClientFrame(opcode, payload); }

struct Outcome {
    std::vector<WsEvent> events;
    uint16_t failure = 0;
};

// Feeds the bytes in pieces of step and takes out every ready event before adding the next piece.
// Reading stops at the first failure, and the events that came before it are kept.
Outcome ReadAll(const std::string& bytes, size_t step) {
    WsReader reader(kLimit);
    Outcome outcome;
    for (size_t offset = 0; offset < bytes.size() && !outcome.failure; offset += step) {
        reader.Append(std::string_view(bytes).substr(offset, step));
        WsEvent event;
        WsReader::Step result;
        while ((result = reader.Next(&event)) == WsReader::Step::Event) outcome.events.push_back(event);
        // A result that is neither Event nor Failed ends the inner loop too, and the outer loop
        // then supplies more bytes.
        if (result == WsReader::Step::Failed) outcome.failure = reader.FailureCode();
    }
    return outcome;
}

TEST(WsWireReader, MessagesArriveWholeHoweverTheBytesAreCut) {
    // Eight frames make six events, because the three text fragments join into one message that is
    // complete only after the ping. The close literal is split before "bye" because 'b' is a
    // hexadecimal digit and would be read as part of the escape.
    std::string bytes = Fin(kWsText, "hello") + More(kWsText, "frag") + Fin(kWsPing, "p") + More(kWsContinuation, "men") +
                        Fin(kWsContinuation, "ted") + Fin(kWsBinary, std::string(70000 - 10000, 'b')) +
                        Fin(kWsPong, "") + Fin(kWsClose, std::string("\x03\xe8" "bye", 5));
    // One piece holds everything, single bytes cut inside every header, and sevens cut at shifting
    // places.
    for (size_t step : {bytes.size(), size_t{1}, size_t{7}}) {
        Outcome outcome = ReadAll(bytes, step);
        ASSERT_EQ(outcome.failure, 0) << step;
        ASSERT_EQ(outcome.events.size(), 6u) << step;
        EXPECT_EQ(outcome.events[0].kind, WsEvent::Text);
        EXPECT_EQ(outcome.events[0].payload, "hello");
        // A control frame may come between the fragments of a message.
        EXPECT_EQ(outcome.events[1].kind, WsEvent::Ping);
        EXPECT_EQ(outcome.events[1].payload, "p");
        EXPECT_EQ(outcome.events[2].payload, "fragmented");
        EXPECT_EQ(outcome.events[3].kind, WsEvent::Binary);
        EXPECT_EQ(outcome.events[3].payload.size(), 60000u);
        EXPECT_EQ(outcome.events[4].kind, WsEvent::Pong);
        EXPECT_EQ(outcome.events[5].kind, WsEvent::Close);
        // The first two payload bytes are the code, 0x03e8 = 1000, and are not part of the
        // reported reason.
        EXPECT_EQ(outcome.events[5].closeCode, 1000);
        EXPECT_EQ(outcome.events[5].payload, "bye");
    }
    EXPECT_EQ(ReadAll(Fin(kWsClose, ""), 1).events.at(0).closeCode, kWsCloseNoStatus);
}

TEST(WsWireReader, ProtocolErrorsAndOversizedMessagesGetTheirCloseCodes) {
    // The explicit size of 10 is needed because the literal contains zero bytes, at which a plain
    // conversion would stop. 0xff is the mask bit plus 127, so eight length bytes follow, the
    // first with its top bit set.
    std::string hugeLength = std::string("\x81\xff\x80\0\0\0\0\0\0\0", 10) + "mask";
    // Each row breaks one rule. 0xC1 is a final text frame with the 0x40 bit added, 126 bytes is
    // one more than a control frame may carry, and 0x03ed is 1005, a code that must not be sent.
    // The two fragments of the last row fit singly but total 70000.
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t code;
    } cases[] = {
        {"unmasked", ClientFrame(0x81, "x", false), kWsCloseProtocolError},
        {"reserved bit", ClientFrame(0xC1, "x"), kWsCloseProtocolError},
        {"unknown opcode", Fin(0x3, "x"), kWsCloseProtocolError},
        {"fragmented control", More(kWsPing, "x"), kWsCloseProtocolError},
        {"long control", Fin(kWsPing, std::string(126, 'x')), kWsCloseProtocolError},
        {"continuation first", Fin(kWsContinuation, "x"), kWsCloseProtocolError},
        {"new message inside one", More(kWsText, "a") + Fin(kWsText, "b"), kWsCloseProtocolError},
        {"close with one byte", Fin(kWsClose, "\x03"), kWsCloseProtocolError},
        {"close with a reserved code", Fin(kWsClose, "\x03\xed"), kWsCloseProtocolError},
        {"length with the top bit", hugeLength, kWsCloseProtocolError},
        {"one frame too big", Fin(kWsText, std::string(kLimit + 1, 'x')), kWsCloseTooBig},
        {"fragments too big together", More(kWsText, std::string(40000, 'x')) + Fin(kWsContinuation, std::string(30000, 'x')),
         kWsCloseTooBig},
    };
    // An input that is wrongly accepted leaves failure at 0, which matches no row.
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes, 3).failure, c.code) << c.name;
}

TEST(WsWireReader, OversizedFrameIsRefusedFromItsHeaderAlone) {
    WsReader reader(kLimit);
    // A payload of 1 << 20 bytes needs the longest header: 2 bytes, 8 of length and 4 of mask make
    // 14, so no payload byte is handed over.
    std::string header = Fin(kWsText, std::string(1 << 20, 'x')).substr(0, 14);
    reader.Append(header);
    WsEvent event;
    EXPECT_EQ(reader.Next(&event), WsReader::Step::Failed);
    EXPECT_EQ(reader.FailureCode(), kWsCloseTooBig);
    EXPECT_EQ(reader.Held(), 0u);
    // Exactly at the limit, across fragments, is still a message.
    Outcome fits = ReadAll(More(kWsText, std::string(kLimit / 2, 'a')) + Fin(kWsContinuation, std::string(kLimit / 2, 'b')), 4096);
    EXPECT_EQ(fits.failure, 0);
    EXPECT_EQ(fits.events.at(0).payload.size(), kLimit);
}

TEST(WsWireFrames, ServiceFramesAreWholeAndUnmasked) {
    // The lengths lie on both sides of each change of form: 125 and 126, then 65535 and 65536. The
    // headers are 2, 4 and 10 bytes, with no mask to add.
    struct Case {
        size_t length;
        size_t header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (const Case& c : cases) {
        std::string frame = WsWire_Frame(kWsText, std::string(c.length, 'z'));
        EXPECT_EQ(frame.size(), c.header + c.length) << c.length;
        EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
        EXPECT_EQ(static_cast<uint8_t>(frame[1]) & 0x80, 0) << "no mask";
    }
    // A close reason is cut to fit a control frame, on a character boundary.
    std::string close = WsWire_CloseFrame(kWsCloseTryAgainLater, std::string(200, 'a') + "\xc3\xa9");
    // A control payload holds 125 bytes: two for the code and 123 for the reason, all of them 'a'
    // here.
    EXPECT_EQ(close.size(), 2u + 125u);
    // 0x03f5 is 1013, high byte first.
    EXPECT_EQ(static_cast<uint8_t>(close[2]), 0x03);
    EXPECT_EQ(static_cast<uint8_t>(close[3]), 0xf5);
    std::string accented = WsWire_CloseFrame(kWsCloseNormal, std::string(122, 'a') + "\xc3\xa9");
    // The reason is 124 bytes and the room is 123, so a plain cut would split the two-byte
    // character. It is dropped whole, leaving 122.
    EXPECT_EQ(accented.size(), 2u + 2u + 122u);
}

}  // namespace
