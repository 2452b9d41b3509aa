// WebSocket framing (RFC 6455) as the service speaks it: the frames a
// client sends are read as they arrive and put together into whole messages
// under a size limit that counts every fragment; the service's own frames go
// out unmasked and whole. No extensions are offered, so none are read. Plain
// code over bytes (no I/O), shared with a fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum WsOpcode : uint8_t {
    kWsContinuation = 0x0,
    kWsText = 0x1,
    kWsBinary = 0x2,
    kWsClose = 0x8,
    kWsPing = 0x9,
    kWsPong = 0xA,
};

// Close codes the service sends or reads.
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseGoingAway = 1001;
constexpr uint16_t kWsCloseProtocolError = 1002;
constexpr uint16_t kWsCloseNoStatus = 1005;  // never sent: the peer's close carried no code
constexpr uint16_t kWsCloseBadData = 1007;
constexpr uint16_t kWsClosePolicy = 1008;
constexpr uint16_t kWsCloseTooBig = 1009;
constexpr uint16_t kWsCloseTryAgainLater = 1013;

struct WsEvent {
    enum Kind { Text, Binary, Ping, Pong, Close } kind = Text;
    std::string payload;                   // the message, ping or pong data, or the close reason
    uint16_t closeCode = kWsCloseNoStatus;  // Close only
};

class WsReader {
public:
    // maxMessageBytes bounds one message, all of its fragments together.
    explicit WsReader(size_t maxMessageBytes) : maxMessage_(maxMessageBytes) {}

    // Bytes read from the socket.
    void Append(std::string_view bytes);

    enum class Step { Incomplete, Event, Failed };
    // The next ping, pong, close or whole message. Failed when the peer broke
    // the protocol or passed the limit; FailureCode() is the close code to answer.
    Step Next(WsEvent* event);
    uint16_t FailureCode() const { return failure_; }
    // Bytes held: the frame being read and the fragments put together so far.
    size_t Held() const { return pending_.size() - taken_ + message_.size(); }

private:
    Step Fail(uint16_t code);

    size_t maxMessage_;
    // Raw bytes; those before taken_ are read already. Many small frames in
    // one read would cost a copy of the rest each if every frame were erased.
    std::string pending_;
    size_t taken_ = 0;
    std::string message_;  // fragments of the message being put together
    uint8_t messageOpcode_ = 0;
    bool inMessage_ = false;
    uint16_t failure_ = 0;
};

// One unmasked final frame of the service.
std::string WsWire_Frame(WsOpcode opcode, std::string_view payload);
// A close frame with its code and reason (cut to fit a control frame).
std::string WsWire_CloseFrame(uint16_t code, std::string_view reason);
// True for the codes a peer may send in its close frame.
bool WsWire_IsValidCloseCode(uint16_t code);
