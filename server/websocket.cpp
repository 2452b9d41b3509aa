// A WebSocket connection after its upgrade (see websocket.h).
#include "server/websocket.h"

#include "server/connection_slots.h"
#include "server/service_log.h"
#include "server/socket_watch.h"
#include "server/stream_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

namespace {

// Drives a WebSocket connection from socket events to whole messages and back. OnEvents is the
// centre: it flushes, reads bytes into reader_, hands each finished event to HandleEvent, then
// checks the silence and close timers. Output goes through Queue, which appends to out_, and
// Flush, which sends what the socket takes. The state moves only from Open through Closing to
// Closed, or straight to Closed. Nearly any step can end in Finish, so callers look at state_
// again after Queue, Flush or Read before going on.
constexpr size_t kReadChunk = 16 * 1024;
// Other connections get their turn after this much input from one.
constexpr size_t kMaxReadPerWake = 64 * 1024;

WsLimits g_limits;
std::unordered_set<WsConnection*> g_connections;

}  // namespace

// The message limit is copied into a connection's reader when it is made, so a later change
// reaches new connections only. The queue cap and the timers are read from here at each use.
void WsConnection_SetLimits(const WsLimits& limits) { g_limits = limits; }

WsConnection::WsConnection(std::unique_ptr<StreamTransport> transport, std::string peerAddress)
    : transport_(std::move(transport)), peer_(std::move(peerAddress)), reader_(g_limits.maxMessageBytes) {
    lastHeardUs_ = g_get_monotonic_time();
    watch_ = new SocketWatch(transport_->Fd(), [this](const SocketEvents& events) {
        OnEvents(events.readable, events.writable, events.failed, events.deadline);
    });
    g_connections.insert(this);
}

// Runs from RunClosed after a normal close, or from WsConnection_DestroyAll. A transport_ that is
// still set means Finish never ran, so the slot is given back here; otherwise Finish has done it,
// and a second release would miscount.
WsConnection::~WsConnection() {
    g_connections.erase(this);
    delete watch_;
    if (closedIdle_) g_source_remove(closedIdle_);
    if (transport_) {
        transport_.reset();
        ConnectionSlots_Release(peer_);
    }
}

WsConnection* WsConnection::Adopt(std::unique_ptr<StreamTransport> transport, std::string peerAddress,
                                  std::string output, std::string input) {
    WsConnection* connection = new WsConnection(std::move(transport), std::move(peerAddress));
    connection->out_ = std::move(output);
    // Frames the peer sent along with its request are read at the first
    // dispatch, after the owner has set its handlers.
    connection->reader_.Append(input);
    // Set before Flush, whose UpdateWatch then asks for a deadline of now. These bytes are already
    // in memory, so no poll of the socket would wake for them.
    connection->inputPending_ = !input.empty();
    connection->Flush();
    return connection;
}

void WsConnection::SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

void WsConnection::OnEvents(bool readable, bool writable, bool failed, bool deadline) {
    if (state_ == State::Closed) return;
    inputPending_ = false;
    // TLS may wait for the socket to take bytes, or hold decrypted input that wakes no poll.
    bool tlsWantsRead = (writable && transport_->WantsWritable()) || transport_->HasBufferedInput();
    if (writable) Flush();
    // A failed socket is read too: Receive then reports the error or the end of the stream, and
    // Read finishes the connection.
    if (state_ != State::Closed && (readable || failed || tlsWantsRead)) Read();
    WsEvent event;
    while (state_ != State::Closed) {
        WsReader::Step step = reader_.Next(&event);
        if (step == WsReader::Step::Incomplete) break;
        if (step == WsReader::Step::Failed) {
            ServiceLogLimited("ws-protocol", kRefusalLogBudget, "Warning: chat connection from %s broke the protocol (close %u)",
                              peer_.c_str(), reader_.FailureCode());
            const uint16_t code = reader_.FailureCode();
            // In Closing a close frame has been queued already, so no second one is sent.
            if (state_ == State::Open) Queue(WsWire_CloseFrame(code, code == kWsCloseTooBig ? "message too big" : "protocol error"));
            if (state_ == State::Closed) return;
            state_ = State::Closing;
            closeStartedUs_ = g_get_monotonic_time();
            closeWhenFlushed_ = true;
            Flush();
            break;
        }
        HandleEvent(event);
    }
    if (state_ == State::Closed) return;
    // Checked after reading, so bytes that came with this wake count as a sign of life first. With
    // the default limits a silent peer is pinged at 30 s and dropped at 75 s. The gint64 factor
    // keeps the product from overflowing int for limits beyond about 35 minutes.
    if (deadline) {
        gint64 now = g_get_monotonic_time();
        if (state_ == State::Closing && now - closeStartedUs_ >= g_limits.closeHandshakeMs * gint64{1000}) {
            Finish();
            return;
        }
        if (state_ == State::Open && now - lastHeardUs_ >= g_limits.dropAfterSilenceMs * gint64{1000}) {
            ServiceLogLimited("ws-silent", kRefusalLogBudget, "chat connection from %s dropped: silent", peer_.c_str());
            Finish();
            return;
        }
        if (state_ == State::Open && !pingSent_ && now - lastHeardUs_ >= g_limits.pingAfterSilenceMs * gint64{1000}) {
            pingSent_ = true;
            Queue(WsWire_Frame(kWsPing, ""));
            Flush();
            if (state_ == State::Closed) return;
        }
    }
    UpdateWatch();
}

void WsConnection::Read() {
    char buffer[kReadChunk];
    size_t total = 0;
    // The cap is tested before each receive, so one wake can pass 64 KiB by up to a chunk less one
    // byte.
    while (total < kMaxReadPerWake) {
        ssize_t got = transport_->Receive(buffer, sizeof buffer);
        if (got > 0) {
            total += static_cast<size_t>(got);
            reader_.Append(std::string_view(buffer, static_cast<size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Finish();  // end of stream or a socket error
        return;
    }
    if (total > 0) {
        lastHeardUs_ = g_get_monotonic_time();
        // Any bytes clear the ping, not just a pong, and the next silence is measured afresh.
        pingSent_ = false;
    }
}

void WsConnection::HandleEvent(WsEvent& event) {
    switch (event.kind) {
        case WsEvent::Text:
            if (state_ != State::Open) return;
            if (!g_utf8_validate(event.payload.data(), static_cast<gssize>(event.payload.size()), nullptr)) {
                Close(kWsCloseBadData, "text is not UTF-8");
                // Close alone would wait for the peer's answer. Its own Flush may have emptied the
                // queue before this flag was set, so Flush is called again to notice the empty
                // queue and finish.
                closeWhenFlushed_ = true;
                Flush();
                return;
            }
            if (handlers_.message) handlers_.message(WsEvent::Text, event.payload);
            return;
        case WsEvent::Binary:
            if (state_ == State::Open && handlers_.message) handlers_.message(WsEvent::Binary, event.payload);
            return;
        case WsEvent::Ping:
            Queue(WsWire_Frame(kWsPong, event.payload));
            Flush();
            return;
        case WsEvent::Pong:
            return;
        // A peer's close without a code is reported as 1005, which must not go on the wire, so it
        // is answered with 1000.
        case WsEvent::Close:
            if (state_ == State::Closing) {
                Finish();  // the answer to our close
                return;
            }
            // The peer closes: answer with its code, then close the socket.
            Queue(WsWire_CloseFrame(event.closeCode == kWsCloseNoStatus ? kWsCloseNormal : event.closeCode, ""));
            state_ = State::Closing;
            closeStartedUs_ = g_get_monotonic_time();
            closeWhenFlushed_ = true;
            Flush();
            return;
    }
}

// Text for a connection that is closing or closed is dropped silently. The cap is tested before
// the flush, so one text larger than the cap ends the connection even if the socket could have
// taken it.
void WsConnection::SendText(std::string_view text) {
    if (state_ != State::Open) return;
    Queue(WsWire_Frame(kWsText, text));
    Flush();
}

void WsConnection::Close(uint16_t code, std::string_view reason) {
    if (state_ != State::Open) return;
    Queue(WsWire_CloseFrame(code, reason));
    if (state_ == State::Closed) return;
    state_ = State::Closing;
    closeStartedUs_ = g_get_monotonic_time();
    Flush();
}

void WsConnection::Queue(const std::string& frame) {
    if (state_ == State::Closed) return;
    // Sent bytes are erased only once they make up half of the buffer, so the unsent rest is not
    // moved after every small send. With 100 bytes held, 40 sent stay and 50 sent are cut.
    if (outSent_ > 0 && outSent_ >= out_.size() / 2) {
        out_.erase(0, outSent_);
        outSent_ = 0;
    }
    out_.append(frame);
    size_t queued = out_.size() - outSent_;
    if (queued > g_limits.maxQueuedBytes) {
        // A peer that stops reading would make us hold everything sent to it.
        ServiceLogLimited("ws-behind", kRefusalLogBudget,
                          "Warning: chat connection from %s dropped: it stopped reading (%zu bytes waiting)",
                          peer_.c_str(), queued);
        Finish();
    }
}

void WsConnection::Flush() {
    while (state_ != State::Closed && outSent_ < out_.size()) {
        ssize_t sent = transport_->Send(out_.data() + outSent_, out_.size() - outSent_);
        if (sent > 0) {
            outSent_ += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The socket is full: the rest stays in out_, and UpdateWatch below asks to be woken when
        // it can take more.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Finish();
        return;
    }
    if (state_ == State::Closed) return;
    if (outSent_ == out_.size()) {
        out_.clear();
        outSent_ = 0;
        if (closeWhenFlushed_) {
            Finish();
            return;
        }
    }
    UpdateWatch();
}

void WsConnection::UpdateWatch() {
    if (state_ == State::Closed) return;
    // Writability is asked for only while something waits for it; an idle socket is nearly always
    // writable and would wake the loop without end.
    watch_->Want(true, outSent_ < out_.size() || transport_->WantsWritable());
    gint64 deadline;
    if (inputPending_ || transport_->HasBufferedInput()) deadline = g_get_monotonic_time();
    else if (state_ == State::Closing) deadline = closeStartedUs_ + g_limits.closeHandshakeMs * gint64{1000};
    else if (!pingSent_) deadline = lastHeardUs_ + g_limits.pingAfterSilenceMs * gint64{1000};
    else deadline = lastHeardUs_ + g_limits.dropAfterSilenceMs * gint64{1000};
    watch_->SetDeadline(deadline);
}

// May be called from deep inside Read, Flush or the owner's own SendText, so it neither deletes
// the object nor calls the owner. Both are left to an idle callback, after the callers have
// returned. Repeated calls do nothing, which keeps the slot release and the closed handler to one
// each.
void WsConnection::Finish() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    watch_->Stop();
    transport_.reset();
    ConnectionSlots_Release(peer_);
    closedIdle_ = g_idle_add(RunClosed, this);
}

gboolean WsConnection::RunClosed(gpointer data) {
    WsConnection* connection = static_cast<WsConnection*>(data);
    // Cleared first, because returning G_SOURCE_REMOVE already removes this source and the
    // destructor would otherwise remove it again.
    connection->closedIdle_ = 0;
    if (connection->handlers_.closed) connection->handlers_.closed();
    delete connection;
    return G_SOURCE_REMOVE;
}

void WsConnection_DestroyAll() {
    while (!g_connections.empty()) {
        // The destructor takes the connection out of the set, so the loop starts from begin() each
        // time instead of holding an iterator across the delete.
        WsConnection* connection = *g_connections.begin();
        if (connection->state_ == WsConnection::State::Open) {
            std::string frame = WsWire_CloseFrame(kWsCloseGoingAway, "server stopping");
            connection->transport_->SendNow(frame.data(), frame.size());
        }
        delete connection;
    }
}
