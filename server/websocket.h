// A WebSocket connection of the service after its upgrade, on the main
// loop: whole messages in (one message, all fragments together, at most the
// message limit, else closed with 1009), text frames out through a queue
// with a cap (a peer that stops reading is dropped when it passes the cap),
// pings answered, an idle peer pinged and dropped when it stays silent, and
// the close handshake. Its TCP connection slot is released when it closes.
#pragma once
#include "server/websocket_wire.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct WsLimits {
    size_t maxMessageBytes = 64 * 1024;  // chat frames are small JSON objects; the client cuts at 64 KiB
    size_t maxQueuedBytes = 1024 * 1024;
    int pingAfterSilenceMs = 30000;   // a ping goes out after this long without a byte from the peer
    int dropAfterSilenceMs = 75000;   // and the connection is dropped after this long
    int closeHandshakeMs = 2000;      // wait for the peer's answer to our close frame
};
void WsConnection_SetLimits(const WsLimits& limits);

class WsConnection {
public:
    struct Handlers {
        // A whole text or binary message (kind is WsEvent::Text or WsEvent::Binary).
        std::function<void(WsEvent::Kind kind, const std::string& payload)> message;
        // Once, from the main loop, after the socket was closed; the connection
        // is deleted right after it returns.
        std::function<void()> closed;
    };

    // Takes over the connection's byte stream and its connection slot.
    // output is what must go out first (the 101 answer), input what the
    // peer sent after its request.
    static WsConnection* Adopt(std::unique_ptr<class StreamTransport> transport, std::string peerAddress,
                               std::string output, std::string input);
    void SetHandlers(Handlers handlers);

    // Open: messages are delivered and sends go out.
    bool IsOpen() const { return state_ == State::Open; }
    const std::string& PeerAddress() const { return peer_; }
    void SendText(std::string_view text);
    // Starts the close handshake; the socket closes when the peer answers,
    // or after a short wait.
    void Close(uint16_t code, std::string_view reason);

private:
    enum class State { Open, Closing, Closed };
    WsConnection(std::unique_ptr<StreamTransport> transport, std::string peerAddress);
    ~WsConnection();
    void OnEvents(bool readable, bool writable, bool failed, bool deadline);
    void Read();
    void HandleEvent(WsEvent& event);
    void Queue(const std::string& frame);
    void Flush();
    void UpdateWatch();
    // Closes the socket now; the closed handler runs from the main loop.
    void Finish();
    static gboolean RunClosed(gpointer data);

    friend void WsConnection_DestroyAll();

    std::unique_ptr<StreamTransport> transport_;  // null once closed
    std::string peer_;
    State state_ = State::Open;
    WsReader reader_;
    std::string out_;
    size_t outSent_ = 0;
    bool closeWhenFlushed_ = false;
    gint64 lastHeardUs_ = 0;
    gint64 closeStartedUs_ = 0;
    bool pingSent_ = false;
    bool inputPending_ = false;  // bytes came with the upgrade request
    unsigned closedIdle_ = 0;
    class SocketWatch* watch_ = nullptr;
    Handlers handlers_;
};

// At shut-down: every connection is closed (a going-away frame is tried)
// and deleted at once, without its closed handler.
void WsConnection_DestroyAll();
