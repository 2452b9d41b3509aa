// WebSocket framing (see websocket_wire.h).
#include "server/websocket_wire.h"

#include "platform/text.h"

#include <algorithm>

namespace {

constexpr size_t kMaxControlPayload = 125;

bool IsControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

}  // namespace

// Leaves out 1004 to 1006 and 1015, which are reserved and may not appear in a close frame, and
// the unassigned ranges up to 2999.
bool WsWire_IsValidCloseCode(uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Next only moves taken_ forward; the used bytes are removed here, once per append. Several frames
// from one read are thus parsed without shifting the buffer each time.
void WsReader::Append(std::string_view bytes) {
    if (taken_ > 0) {
        pending_.erase(0, taken_);
        taken_ = 0;
    }
    pending_.append(bytes);
}

// A failure is final: failure_ is both the code and the flag that Next tests first, so the code
// must not be 0. Half-received data is dropped, as the frame boundaries can no longer be relied
// on.
WsReader::Step WsReader::Fail(uint16_t code) {
    failure_ = code;
    pending_.clear();
    taken_ = 0;
    message_.clear();
    return Step::Failed;
}

// Gives at most one event per call, so the caller repeats it until Incomplete. An incomplete frame
// is not consumed: taken_ stays put and its header is parsed again when more bytes arrive.
WsReader::Step WsReader::Next(WsEvent* event) {
    if (failure_) return Step::Failed;
    while (true) {
        const size_t have = pending_.size() - taken_;
        if (have < 2) return Step::Incomplete;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pending_.data() + taken_);
        const bool fin = (bytes[0] & 0x80) != 0;
        const uint8_t opcode = bytes[0] & 0x0f;
        // No extension was agreed, so no reserved bit may be set.
        if (bytes[0] & 0x70) return Fail(kWsCloseProtocolError);
        // Every client frame is masked (RFC 6455 5.1).
        if (!(bytes[1] & 0x80)) return Fail(kWsCloseProtocolError);
        uint64_t length = bytes[1] & 0x7f;
        size_t header = 2;
        // 126 and 127 are markers for a longer length field, high byte first. With 126 followed by
        // the bytes 1 and 44, the length is 1 * 256 + 44 = 300.
        if (length == 126) {
            if (have < 4) return Step::Incomplete;
            length = (uint64_t{bytes[2]} << 8) | bytes[3];
            header = 4;
        } else if (length == 127) {
            if (have < 10) return Step::Incomplete;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | bytes[i];
            if (length >> 63) return Fail(kWsCloseProtocolError);
            header = 10;
        }
        // Control frames may arrive between the fragments of a message, so this branch leaves
        // message_ and inMessage_ alone.
        if (IsControl(opcode)) {
            if ((opcode != kWsClose && opcode != kWsPing && opcode != kWsPong) || !fin || length > kMaxControlPayload)
                return Fail(kWsCloseProtocolError);
        } else {
            if (opcode != kWsContinuation && opcode != kWsText && opcode != kWsBinary) return Fail(kWsCloseProtocolError);
            // Refuses both a continuation with no message begun and a new text or binary frame
            // inside an unfinished message.
            if ((opcode == kWsContinuation) != inMessage_) return Fail(kWsCloseProtocolError);
            // Refused from the header on: neither the frame nor the message is buffered past the limit.
            if (length > maxMessage_ - message_.size()) return Fail(kWsCloseTooBig);
        }
        const uint8_t* mask = bytes + header;
        header += 4;
        // Comparing by subtraction avoids the overflow that header + length could have with a huge
        // length. The first test keeps the subtraction from going below zero.
        if (have < header || have - header < length) return Step::Incomplete;

        std::string payload(pending_, taken_ + header, static_cast<size_t>(length));
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        // The payload is a copy by now, so the frame can be marked as used. From here it counts as
        // consumed even if its content is refused below.
        taken_ += header + static_cast<size_t>(length);

        if (IsControl(opcode)) {
            event->payload.clear();
            event->closeCode = kWsCloseNoStatus;
            if (opcode == kWsPing) {
                event->kind = WsEvent::Ping;
                event->payload = std::move(payload);
            } else if (opcode == kWsPong) {
                event->kind = WsEvent::Pong;
                event->payload = std::move(payload);
            } else {
                event->kind = WsEvent::Close;
                // A close payload is either empty or starts with a two-byte code, so a single byte
                // is an error.
                if (payload.size() == 1) return Fail(kWsCloseProtocolError);
                if (payload.size() >= 2) {
                    uint16_t code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                                          static_cast<uint8_t>(payload[1]));
                    if (!WsWire_IsValidCloseCode(code)) return Fail(kWsCloseProtocolError);
                    event->closeCode = code;
                    event->payload = payload.substr(2);
                }
            }
            return Step::Event;
        }
        if (opcode != kWsContinuation) {
            // Continuations carry their own opcode, so the type given by the first frame is kept
            // for the whole message.
            messageOpcode_ = opcode;
            inMessage_ = true;
        }
        message_.append(payload);
        if (!fin) continue;
        event->kind = messageOpcode_ == kWsText ? WsEvent::Text : WsEvent::Binary;
        event->payload = std::move(message_);
        event->closeCode = kWsCloseNoStatus;
        // A moved-from string has no guaranteed content, and the size limit for the next message
        // counts from message_.size().
        message_.clear();
        inMessage_ = false;
        return Step::Event;
    }
}

// Builds one final, unmasked frame, as a server must send it. The 10 spare bytes cover the longest
// header: two bytes plus an eight-byte length.
std::string WsWire_Frame(WsOpcode opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x80 | opcode));
    const uint64_t length = payload.size();
    // The shortest form that fits is used: 125 takes one byte, 300 becomes 126, 1, 44, and 65536
    // needs 127 and eight bytes.
    if (length < 126) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xffff) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xff));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    frame.append(payload);
    return frame;
}

std::string WsWire_CloseFrame(uint16_t code, std::string_view reason) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xff));
    // The code takes 2 of the 125 bytes, so at most 123 bytes of the reason are sent.
    size_t room = kMaxControlPayload - 2;
    payload.append(reason.substr(0, Text_Utf8BoundaryPrefix(reason.data(), std::min(reason.size(), room))));
    return WsWire_Frame(kWsClose, payload);
}
