// The HTTP/1.1 server (see http_server.h).
#include "server/http_server.h"

#include "server/connection_slots.h"
#include "server/json_writer.h"
#include "server/service_log.h"
#include "server/socket_watch.h"
#include "server/stream_transport.h"
#include "server/websocket.h"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace {

// The kernel caps this at net.core.somaxconn; 10 made bursts of connects
// wait a second for SYN retransmits.
constexpr int kListenBacklog = 4096;
// The size of the stack buffer for one receive. Read can overshoot kMaxBufferedInput by up to this
// much, because the limit is checked before each receive: 65,535 bytes held plus a full chunk of
// 16,384 makes 81,919.
constexpr size_t kReadChunk = 16 * 1024;
// Input waiting beyond the request being read (pipelined requests) stays in
// the socket rather than in memory.
constexpr size_t kMaxBufferedInput = 64 * 1024;
// Applies when a listener sets no bodyCap callback. The comparison is strict, so a declared length
// of 65,536 passes and 65,537 is refused.
constexpr size_t kDefaultBodyCap = 64 * 1024;
// After a refusal that leaves a body unread, the rest is read and dropped for
// a moment before closing, so that the client gets the answer and not a reset.
constexpr gint64 kLingerUs = 2 * G_USEC_PER_SEC;
// Counted over the whole lingering time of a connection, not per read; going past it closes the
// socket at once, even before kLingerUs is over.
constexpr size_t kMaxLingerBytes = 1024 * 1024;
// Bounds one callback, so that a burst of connects cannot hold up the other sources of the main
// loop. What is left in the backlog keeps the socket readable and wakes the callback again.
constexpr int kAcceptsPerWake = 64;
// Out of descriptors: accepting is tried again after this pause (or as soon
// as one of our connections closes).
constexpr guint kAcceptRetryMs = 100;
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Held through a unique_ptr because the accept source and each connection keep its raw address,
// which must not move when g_listeners grows. The source id is 0 while accepting is paused.
struct Listener {
    int fd = -1;
    guint source = 0;
    HttpListenerConfig config;
};

// Read each time a deadline is computed, so a change also reaches connections that are already
// open, at their next watch update.
HttpTimeouts g_timeouts;
std::vector<std::unique_ptr<Listener>> g_listeners;
// One flag for all listeners: PauseAccepting and ResumeAccepting switch every source together, and
// a listener added during a pause starts without one.
bool g_acceptPaused = false;
guint g_acceptRetry = 0;
// Holds the connections that are not yet Done: the constructor inserts and Close erases. Ownership
// is not here; each object is freed through g_graveyard.
std::unordered_set<HttpConnection*> g_connections;
// Closed connections waiting for ReapConnections. An entry must be added only once per object, or
// it would be deleted twice.
std::vector<HttpConnection*> g_graveyard;
guint g_reaper = 0;

// Codes without their own entry fall back by range: 206 gives "OK" and 502 gives "Error".
const char* ReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 417: return "Expectation Failed";
        case 426: return "Upgrade Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return status < 400 ? "OK" : "Error";
    }
}

bool IsCloseHeader(const HttpHeader& header) {
    return g_ascii_strcasecmp(header.name.c_str(), "Connection") == 0 &&
           g_ascii_strcasecmp(header.value.c_str(), "close") == 0;
}

// Builds the Sec-WebSocket-Accept value of the handshake: SHA-1 over the client's key text, as
// sent and not decoded, followed by the GUID, then base64. The 20 digest bytes become 28
// characters.
std::string WebSocketAccept(const std::string& key) {
    std::string text = key + kWebSocketGuid;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string accept = encoded;
    g_free(encoded);
    return accept;
}

// The key must be 16 bytes in base64. 24 characters hold at most 18 bytes, and two padding
// characters bring that down to 16, so both the text length and the decoded length are checked. A
// missing header arrives as null and fails.
bool IsWebSocketKey(const std::string* key) {
    if (!key || key->size() != 24) return false;
    gsize length = 0;
    guchar* decoded = g_base64_decode(key->c_str(), &length);
    g_free(decoded);
    return length == 16;
}

gboolean ReapConnections(gpointer);
void PauseAccepting();
void ResumeAccepting();

}  // namespace

// A missing parameter and one given with an empty value both come back as "", so callers cannot
// tell them apart here.
std::string HttpRequest::QueryValue(const std::string& name) const {
    auto found = query.find(name);
    return found == query.end() ? "" : found->second;
}

// Takes over the request and the body's memory reservation. The connection pointer does not own
// anything: Answer and Close set it to null, which lets a handler hold the exchange longer than
// the connection lives.
HttpExchange::HttpExchange(HttpConnection* connection, HttpRequest request, BodyReservation bodyHold)
    : connection_(connection), request_(std::move(request)), bodyHold_(std::move(bodyHold)) {}

/* --- Connections --- */

class HttpConnection {
public:
    // The object owns itself: it is created with a bare new, and once it is Done it puts itself on
    // the graveyard. The final Pump arms the watch with the header deadline, so a client that
    // connects and sends nothing is closed too.
    HttpConnection(std::unique_ptr<StreamTransport> transport, std::string peer, const Listener* listener)
        : transport_(std::move(transport)), fd_(transport_->Fd()), peer_(std::move(peer)), listener_(listener),
          watch_(fd_, [this](const SocketEvents& events) {
              OnEvents(events);
          }) {
        requestStartUs_ = g_get_monotonic_time();
        g_connections.insert(this);
        Pump();
    }
    // Does nothing for a connection that went through Close before; otherwise it gives back the
    // socket, the slot and the set entry.
    ~HttpConnection() {
        Close();
    }

    void Answer(HttpExchange* exchange, int status, const std::string& contentType, const std::string& body,
                const std::vector<HttpHeader>& headers) {
        // The connection closes after the answer when the request did not allow keep-alive or when
        // the handler passed a "Connection: close" header.
        bool close = !keepAlive_;
        for (const HttpHeader& header : headers) close = close || IsCloseHeader(header);
        out_ += Response(status, contentType, body, headers, close, head_.method == "HEAD");
        closeAfter_ = close;
        // Cut before the reference is dropped, because a handler may still hold the exchange and
        // must not reach this connection through it any more.
        exchange->connection_ = nullptr;
        exchange_.reset();
        state_ = State::Writing;
        progressUs_ = g_get_monotonic_time();
        // An answer given inside the handler call is picked up by the Advance loop that is already
        // running. One that comes later from the main loop has to start the writing itself.
        if (!inEvents_) Pump();
    }

    // Closes the socket now; the object is deleted from the main loop.
    void Close() {
        // Makes repeated calls harmless: the slot must be released only once, and transport_ is
        // already null after the first.
        if (state_ == State::Done) return;
        state_ = State::Done;
        watch_.Stop();
        // fd_ is -1 after a WebSocket took the socket over; the slot then belongs to that
        // connection and must not be released here. Otherwise the transport goes first, because
        // releasing the slot may start accepting again through OnSlotReleased, which wants the
        // descriptor free.
        if (fd_ >= 0) {
            transport_.reset();
            ConnectionSlots_Release(peer_);
            fd_ = -1;
        }
        bodyHold_.Release();
        // A handler that still holds the exchange can answer later; with the pointer cleared,
        // HttpServer_Answer drops that answer.
        if (exchange_) exchange_->connection_ = nullptr;
        exchange_.reset();
        g_connections.erase(this);
    }

    // Deletion waits for an idle callback because Close can run deep inside OnEvents, Pump or the
    // watch's own callback, whose members are still in use on the way out. One idle source serves
    // the whole graveyard.
    void DeleteLater() {
        g_graveyard.push_back(this);
        if (!g_reaper) g_reaper = g_idle_add(ReapConnections, nullptr);
    }

private:
    // A request goes from Head through Body, if it has one, to Handling and Writing, then back to
    // Head or to Done. A refusal leads to Lingering and from there to Done. An upgrade goes
    // straight from Head to Done.
    enum class State { Head, Body, Handling, Writing, Lingering, Done };

    // Each step checks for Done again, since the one before may have closed the connection and
    // reset transport_. The deadline comes before reading, so bytes arriving just now do not
    // rescue a request whose time is already up.
    void OnEvents(const SocketEvents& events) {
        if (state_ == State::Done) return;
        inEvents_ = true;
        // A TLS handshake that waited to write goes on in the next read.
        bool handshakeWrite = events.writable && transport_ && transport_->WantsWritable();
        if (events.failed) Close();
        if (state_ != State::Done && events.deadline) OnDeadline();
        if (state_ != State::Done && events.writable) Flush();
        if (state_ != State::Done && (events.readable || handshakeWrite)) Read();
        inEvents_ = false;
        Pump();
    }

    // Moves the exchange on as far as it goes without waiting.
    void Pump() {
        if (state_ != State::Done) {
            // Marks that the loop below is running, so that Answer, called by a handler from
            // within Advance, does not enter Pump a second time.
            inEvents_ = true;
            Flush();
            // Runs several requests in one go when they are pipelined: after an answer is fully
            // written, the state returns to Head and the next head is parsed from in_ without a
            // new socket event.
            while (state_ != State::Done && Advance()) {
            }
            // Input that TLS decrypted already wakes no poll: it is read now.
            if (state_ != State::Done && WantsInput() && transport_->HasBufferedInput()) {
                Read();
                while (state_ != State::Done && Advance()) {
                }
            }
            inEvents_ = false;
        }
        if (state_ == State::Done) {
            // Pump may come here again for a closed connection before the reaper runs; the flag
            // keeps it to one graveyard entry.
            if (!deleting_) {
                deleting_ = true;
                DeleteLater();
            }
            return;
        }
        // Reached only while the connection is open. Every state change ends here, so the polled
        // directions and the deadline match the new state.
        UpdateWatch();
    }

    // One step; false when the connection waits for the socket or the handler.
    bool Advance() {
        switch (state_) {
            case State::Head:
                return ReadHead();
            case State::Body:
                return ReadBody();
            case State::Writing:
                Flush();
                // Still unsent bytes mean waiting for the socket to become writable; the next
                // request is not started until the answer has left completely, which keeps
                // pipelined answers in order.
                if (state_ == State::Done || outSent_ < out_.size()) return false;
                if (closeAfter_) {
                    Close();
                    return false;
                }
                // Ready for the next request on this connection; one sent
                // along already runs on the head's clock.
                state_ = State::Head;
                requestsDone_++;
                // Both clocks restart. If in_ already holds bytes, requestStarted_ is set and the
                // header timeout counts from here; otherwise the idle timeout does until the first
                // byte comes.
                idleSinceUs_ = requestStartUs_ = g_get_monotonic_time();
                requestStarted_ = !in_.empty();
                return true;
            case State::Lingering:
                Flush();
                // Once the refusal is fully sent, the write side is shut down a single time.
                // Reading goes on until the client closes, the linger time ends or the byte limit
                // is passed.
                if (state_ != State::Done && outSent_ == out_.size() && !shutDown_) {
                    transport_->ShutdownWrite();
                    shutDown_ = true;
                }
                return false;
            case State::Handling:
            case State::Done:
                return false;
        }
        return false;
    }

    // Fills in_ until the socket has no more or the buffer limit is reached. While a handler works
    // or an answer is being written it returns at once, so further requests wait in the socket.
    void Read() {
        char buffer[kReadChunk];
        bool discard = state_ == State::Lingering;
        if (!discard && state_ != State::Head && state_ != State::Body) return;
        while (discard || in_.size() < kMaxBufferedInput) {
            ssize_t got = transport_->Receive(buffer, sizeof buffer);
            if (got > 0) {
                if (discard) {
                    // Dropped input is only counted, never stored, so a client that keeps sending
                    // costs no memory.
                    lingerBytes_ += static_cast<size_t>(got);
                    if (lingerBytes_ > kMaxLingerBytes) {
                        Close();
                        return;
                    }
                    continue;
                }
                // From the second request on, the header clock starts with its first byte. The
                // first request is timed from the accept, because the constructor sets
                // requestStartUs_.
                if (state_ == State::Head && !requestStarted_ && requestsDone_ > 0 && in_.empty()) {
                    requestStarted_ = true;
                    requestStartUs_ = g_get_monotonic_time();
                }
                in_.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Close();  // the client closed or the socket failed; a request cut short is dropped
            return;
        }
    }

    // Sends what the socket takes and keeps the rest for the next writable event. A send error
    // closes the connection, so callers must look at state_ again before touching transport_.
    void Flush() {
        while (outSent_ < out_.size()) {
            ssize_t sent = transport_->Send(out_.data() + outSent_, out_.size() - outSent_);
            if (sent > 0) {
                outSent_ += static_cast<size_t>(sent);
                // The write deadline counts from here, so a slow client that keeps taking bytes is
                // not cut off; only a standstill of bodyMs is.
                progressUs_ = g_get_monotonic_time();
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Close();
            return;
        }
        out_.clear();
        outSent_ = 0;
    }

    // Gives the moment the current state runs out, in monotonic microseconds, or -1 for no limit.
    // Handling has none: a handler may keep the exchange as long as it needs. The gint64 factor
    // makes the product 64-bit; 3,000,000 ms is 3,000,000,000 us, more than a 32-bit int holds.
    gint64 DeadlineUs() const {
        switch (state_) {
            case State::Head:
                if (requestsDone_ > 0 && !requestStarted_) return idleSinceUs_ + g_timeouts.idleMs * gint64{1000};
                return requestStartUs_ + g_timeouts.headerMs * gint64{1000};
            case State::Body:
                // Counts from the start of the body and is not moved by progress, so a body
                // trickled in slowly still ends after bodyMs.
                return bodyStartUs_ + g_timeouts.bodyMs * gint64{1000};
            case State::Writing:
                return progressUs_ + g_timeouts.bodyMs * gint64{1000};
            case State::Lingering:
                return lingerStartUs_ + kLingerUs;
            case State::Handling:
            case State::Done:
                return -1;
        }
        return -1;
    }

    // Not polling for input when in_ is full or a handler is busy is what pushes back on the
    // client. It also prevents a busy loop, since Read would leave the socket readable.
    bool WantsInput() const {
        bool read = state_ == State::Head || state_ == State::Body || state_ == State::Lingering;
        return read && (state_ == State::Lingering || in_.size() < kMaxBufferedInput);
    }

    void UpdateWatch() {
        // Writing is also polled for when the transport itself asks, even with out_ empty, as
        // during a TLS handshake.
        watch_.Want(WantsInput(), outSent_ < out_.size() || transport_->WantsWritable());
        watch_.SetDeadline(DeadlineUs());
    }

    void OnDeadline() {
        gint64 deadline = DeadlineUs();
        // The time is compared again because the deadline may have moved, or gone, since the watch
        // was set.
        if (deadline < 0 || g_get_monotonic_time() < deadline) return;
        switch (state_) {
            case State::Head:
                if (in_.empty()) {
                    Close();  // idle: nothing to answer
                } else {
                    Refuse(408, "The request took too long.");
                }
                return;
            case State::Body:
                Refuse(408, "The request took too long.");
                return;
            default:
                Close();
                return;
        }
    }

    // Answers with an error and closes; what the client still sends is dropped.
    void Refuse(int status, const char* text) {
        ServiceLogLimited("http-refused " + peer_, kRefusalLogBudget, "http refused %d from %s: %s", status,
                          peer_.c_str(), text);
        // Bytes already sent are cut away and unsent ones stay in front, so the refusal follows
        // earlier output and never lands in the middle of it.
        out_.erase(0, outSent_);
        outSent_ = 0;
        out_ += Response(status, "application/json; charset=utf-8", Json_Error(text), {}, true, false);
        // Nothing after a refused request is parsed any more: where its body ends, and so where a
        // next request would begin, may not be known. The body's memory goes back at once rather
        // than after the linger.
        in_.clear();
        body_.clear();
        bodyHold_.Release();
        state_ = State::Lingering;
        lingerStartUs_ = g_get_monotonic_time();
    }

    // Returns true when the state has moved on, also after a refusal, so that Pump takes the next
    // step; false means more input is needed.
    bool ReadHead() {
        if (in_.empty()) return false;
        // Parsed only once its blank line may be there: a head trickled in
        // byte by byte is not scanned again from its start for every byte.
        size_t from = headScanned_ > 3 ? headScanned_ - 3 : 0;
        // Looks for an empty line with either bare LF or CRLF endings; "\r\n\r\n" is found through
        // its last three bytes. The search starts three bytes back because the ending can be split
        // over two reads: with 100 bytes scanned, it goes on from 97.
        bool ended = in_.find("\n\n", from) != std::string::npos || in_.find("\n\r\n", from) != std::string::npos;
        headScanned_ = in_.size();
        // Without an end in sight the parser still runs once the head is over the limit, so that
        // an endless head is refused and not buffered further.
        if (!ended && in_.size() <= kHttpMaxHeadBytes) return false;
        size_t used = 0;
        switch (HttpWire_ParseHead(in_, &head_, &used)) {
            case HttpParse::Incomplete:
                return false;
            case HttpParse::TooLarge:
                Refuse(431, "The request head is too large.");
                return true;
            case HttpParse::Bad:
                Refuse(400, "Malformed request.");
                return true;
            case HttpParse::Done:
                break;
        }
        // What stays in in_ is the start of the body or the next request. The scan position refers
        // to the removed bytes, so it returns to 0.
        in_.erase(0, used);
        headScanned_ = 0;
        requestStarted_ = true;
        StartRequest();
        return true;
    }

    // Checks a parsed head in order of cost and refuses on the first problem, before any body byte
    // is stored. It ends in one of four ways: refused, upgraded, dispatched at once without a
    // body, or waiting in Body.
    void StartRequest() {
        keepAlive_ = HttpWire_KeepAlive(head_);
        if (!HttpWire_BodyFraming(head_, &bodyKind_, &bodyLength_)) {
            Refuse(400, "Malformed request body framing.");
            return;
        }
        // Starts from an empty request so that query values and segments of the previous one on
        // this connection do not carry over.
        request_ = HttpRequest{};
        request_.method = head_.method;
        request_.path = std::string(HttpWire_Path(head_.target));
        request_.peerAddress = peer_;
        if (!HttpWire_PathSegments(request_.path, &request_.segments)) {
            Refuse(400, "Malformed request path.");
            return;
        }
        std::string query(HttpWire_Query(head_.target));
        if (!query.empty()) {
            // Parsed as form data, so "+" stands for a space and percent escapes are decoded. The
            // pairs are copied into request_.query, and then the table is freed.
            GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
            if (!params) {
                Refuse(400, "Malformed request query.");
                return;
            }
            GHashTableIter iter;
            gpointer key, value;
            g_hash_table_iter_init(&iter, params);
            while (g_hash_table_iter_next(&iter, &key, &value))
                request_.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
            g_hash_table_unref(params);
        }
        const HttpListenerConfig& config = listener_->config;
        // Only a path that is exactly the one segment "ws" counts, unless the listener takes
        // upgrades everywhere. An upgrade request elsewhere is handled as plain HTTP.
        bool webSocketPath = config.webSocketOnEveryPath ||
                             (request_.segments.size() == 1 && request_.segments[0] == "ws");
        if (config.webSocket && webSocketPath && HttpWire_HasToken(head_, "upgrade", "websocket")) {
            Upgrade();
            return;
        }
        bool expectContinue = false;
        if (const std::string* expect = head_.Find("expect")) {
            if (g_ascii_strcasecmp(expect->c_str(), "100-continue") != 0) {
                Refuse(417, "Unsupported expectation.");
                return;
            }
            expectContinue = true;
        }
        bodyCap_ = config.bodyCap ? config.bodyCap(request_.method, request_.segments) : kDefaultBodyCap;
        body_.clear();
        chunked_ = HttpChunkedDecoder{};
        if (bodyKind_ == HttpBodyKind::Length && bodyLength_ > bodyCap_) {
            // Refused from the head: the body is never read into memory.
            Refuse(413, "The request body is too large.");
            return;
        }
        // Such a request needs neither gate nor reservation; it is handled within this call.
        if (bodyKind_ == HttpBodyKind::None) {
            Dispatch();
            return;
        }
        // Without a gate the body counts as gated from the start. With one, it is asked first with
        // an empty body, so it can refuse from the method, path and query alone, and again once
        // the first part is in.
        gated_ = !config.bodyGate;
        if (!gated_ && !PassesGate("")) return;
        // A declared length is reserved in full before reading. A chunked body has no known
        // length, so ReadBody grows its reservation as it decodes.
        if (bodyKind_ == HttpBodyKind::Length && !Reserve(bodyLength_)) return;
        state_ = State::Body;
        bodyStartUs_ = g_get_monotonic_time();
        // Sent only after the cap, the gate and the budget have agreed, so a client that waits for
        // it does not upload a body that would be refused.
        if (expectContinue) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
    }

    // The body's share of the memory budget; false after refusing.
    bool Reserve(size_t bytes) {
        switch (bodyHold_.GrowTo(peer_, bytes)) {
            case BodyBudgetResult::Granted:
                return true;
            case BodyBudgetResult::AddressFull:
                Refuse(429, "Too many request bodies from this address at once. Try again in a moment.");
                return false;
            case BodyBudgetResult::ServiceFull:
                Refuse(503, "The service is busy. Try again in a moment.");
                return false;
        }
        return false;
    }

    // The listener's gate; false after refusing.
    bool PassesGate(std::string_view bodyStart) {
        std::string text;
        int status = listener_->config.bodyGate(request_, bodyStart, &text);
        if (status == 0) return true;
        Refuse(status, text.c_str());
        return false;
    }

    // Once the body's first part is in (or all of it, when shorter), the gate
    // looks at it before anything more is read; false after refusing.
    bool GateOnFirstPart(bool complete) {
        // A body shorter than the peek size is shown when it is complete, a longer one as soon as
        // that many bytes are there.
        if (gated_ || (!complete && body_.size() < kHttpBodyPeekBytes)) return true;
        // Set before the call so that the gate sees the body's first part only once.
        gated_ = true;
        return PassesGate(body_);
    }

    // Returns true when Pump should call again or the state has changed, false when it has to wait
    // for more input.
    bool ReadBody() {
        if (bodyKind_ == HttpBodyKind::Length) {
            uint64_t wanted = bodyLength_ - body_.size();
            // Until the gate has looked, no more than the peek size is taken. If that were 1,000
            // bytes and 300 were held, at most 700 more would move over.
            if (!gated_) wanted = std::min<uint64_t>(wanted, kHttpBodyPeekBytes - std::min(body_.size(), kHttpBodyPeekBytes));
            size_t take = static_cast<size_t>(std::min<uint64_t>(wanted, in_.size()));
            body_.append(in_, 0, take);
            in_.erase(0, take);
            bool wasGated = gated_;
            if (!GateOnFirstPart(body_.size() == bodyLength_)) return true;
            // The gate has just agreed, so the limit above is gone. Waiting here could hang,
            // because the rest may already be in in_ and no socket event would follow.
            if (gated_ != wasGated) return true;  // the rest may already wait in in_
            if (body_.size() < bodyLength_) return false;
            Dispatch();
            return true;
        }
        if (in_.empty()) return false;
        // Until the gate has looked, only the first part of the input is decoded.
        bool limited = !gated_ && in_.size() > kHttpBodyPeekBytes;
        size_t used = 0;
        HttpChunkedDecoder::Result result =
            chunked_.Feed(std::string_view(in_).substr(0, limited ? kHttpBodyPeekBytes : in_.size()), &used, &body_);
        in_.erase(0, used);
        // The size of a chunked body shows only while decoding, so the cap is checked after each
        // feed, before the reservation grows.
        if (body_.size() > bodyCap_) {
            Refuse(413, "The request body is too large.");
            return true;
        }
        if (result == HttpChunkedDecoder::Result::Bad) {
            Refuse(400, "Malformed chunked body.");
            return true;
        }
        if (!Reserve(body_.size())) return true;
        bool done = result == HttpChunkedDecoder::Result::Done;
        // When a full peek's worth of input was decoded, the gate looks now, even if chunk framing
        // took up part of it and body_ is still shorter than the peek size.
        if (!gated_ && limited && !GateOnFirstPart(true)) return true;
        if (!GateOnFirstPart(done)) return true;
        // After a limited pass there is more input waiting in in_, so the next pass decodes it
        // without the limit. The used check stops the loop if the decoder took nothing.
        if (!done) return limited && used > 0;
        Dispatch();
        return true;
    }

    // Hands the request to the handler as a shared exchange. The state is set first because the
    // handler may answer before it returns, and Answer then moves it on to Writing.
    void Dispatch() {
        state_ = State::Handling;
        request_.body = std::move(body_);
        // A moved-from string has no defined content, so it is emptied before the next request
        // uses it.
        body_.clear();
        request_.head = std::move(head_);
        head_ = HttpRequestHead{};
        head_.method = request_.head.method;  // the answer needs to know a HEAD request
        exchange_ = std::make_shared<HttpExchange>(this, std::move(request_), std::move(bodyHold_));
        // A second reference for the length of this call: Answer and Close reset exchange_, and
        // the checks below still need the object.
        HttpExchangeRef exchange = exchange_;
        if (listener_->config.handler) listener_->config.handler(exchange);
        else HttpServer_Answer(exchange, 404, "application/json; charset=utf-8", Json_Error("Not found."));
        // A handler that neither answered nor kept the exchange: nothing will answer.
        if (!exchange->answered_ && exchange.use_count() <= 2)
            HttpServer_Answer(exchange, 500, "application/json; charset=utf-8", Json_Error("The request was not answered."));
    }

    // Turns the connection into a WebSocket: the handshake is checked, then the transport moves to
    // a new object and this one ends.
    void Upgrade() {
        const std::string* version = head_.Find("sec-websocket-version");
        if (!version || *version != "13") {
            // The answer names the supported version so that the client can try again with it,
            // which the plain error of Refuse cannot carry.
            out_ += Response(426, "application/json; charset=utf-8", Json_Error("Only WebSocket version 13 is served."),
                             {{"Sec-WebSocket-Version", "13"}}, true, false);
            state_ = State::Lingering;
            lingerStartUs_ = g_get_monotonic_time();
            return;
        }
        if (head_.method != "GET" || head_.minorVersion != 1 || bodyKind_ != HttpBodyKind::None ||
            !HttpWire_HasToken(head_, "connection", "upgrade") || !IsWebSocketKey(head_.Find("sec-websocket-key"))) {
            Refuse(400, "Bad WebSocket handshake.");
            return;
        }
        std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + WebSocketAccept(*head_.Find("sec-websocket-key")) + "\r\n\r\n";
        // The socket, its TLS session and its slot go to the WebSocket connection.
        std::unique_ptr<StreamTransport> transport = std::move(transport_);
        // Tells Close that socket and slot are no longer ours. Close must then run before Adopt's
        // owner continues, so that the old watch stops polling the descriptor.
        fd_ = -1;
        // Output still unsent goes first, then the 101 answer. Input already read goes along as
        // well, since a client may send its first frames right behind the handshake.
        std::string output = out_.substr(outSent_) + answer;
        Close();
        WsConnection* connection = WsConnection::Adopt(std::move(transport), peer_, std::move(output), std::move(in_));
        listener_->config.webSocket(connection);
    }

    // For a HEAD request the length of the body is still announced but the body is left out. A
    // "Connection: close" from the handler is filtered from the headers and written once at the
    // end, from the close flag.
    static std::string Response(int status, const std::string& contentType, const std::string& body,
                                const std::vector<HttpHeader>& headers, bool close, bool headOnly) {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
        text += "Server: velto-server\r\n";
        if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        for (const HttpHeader& header : headers)
            if (!IsCloseHeader(header)) text += header.name + ": " + header.value + "\r\n";
        if (close) text += "Connection: close\r\n";
        text += "\r\n";
        if (!headOnly) text += body;
        return text;
    }

    std::unique_ptr<StreamTransport> transport_;  // null once closed or handed to a WebSocket
    // Taken from transport_ in the constructor and then passed to watch_, so these three members
    // must stay declared in this order: members are initialized as declared.
    int fd_;
    std::string peer_;
    const Listener* listener_;
    SocketWatch watch_;
    State state_ = State::Head;
    bool inEvents_ = false;
    bool deleting_ = false;
    std::string in_;
    std::string out_;
    size_t outSent_ = 0;
    HttpRequestHead head_;
    size_t headScanned_ = 0;  // bytes of in_ already searched for the head's end
    HttpRequest request_;
    HttpBodyKind bodyKind_ = HttpBodyKind::None;
    uint64_t bodyLength_ = 0;
    size_t bodyCap_ = kDefaultBodyCap;
    HttpChunkedDecoder chunked_;
    std::string body_;
    BodyReservation bodyHold_;
    bool gated_ = true;  // the gate has seen the body's first part (or there is no gate)
    HttpExchangeRef exchange_;
    bool keepAlive_ = true;
    bool closeAfter_ = false;
    bool requestStarted_ = false;
    int requestsDone_ = 0;
    gint64 requestStartUs_ = 0;
    gint64 idleSinceUs_ = 0;
    gint64 bodyStartUs_ = 0;
    gint64 progressUs_ = 0;
    gint64 lingerStartUs_ = 0;
    size_t lingerBytes_ = 0;
    bool shutDown_ = false;
};

// The first answer wins and later ones are ignored. If the client has gone in the meantime, the
// exchange is still marked as answered but nothing is sent.
void HttpServer_Answer(const HttpExchangeRef& exchange, int status, const std::string& contentType,
                       const std::string& body, const std::vector<HttpHeader>& headers) {
    if (!exchange || exchange->answered_) return;
    exchange->answered_ = true;
    if (exchange->connection_) exchange->connection_->Answer(exchange.get(), status, contentType, body, headers);
}

/* --- Listeners --- */

namespace {

// The id is cleared and the list swapped out before deleting, so a connection queued meanwhile
// gets a new list and a new idle source.
gboolean ReapConnections(gpointer) {
    g_reaper = 0;
    std::vector<HttpConnection*> dead;
    dead.swap(g_graveyard);
    for (HttpConnection* connection : dead) delete connection;
    return G_SOURCE_REMOVE;
}

gboolean OnAcceptReady(gint fd, GIOCondition, gpointer data);

// Removes the sources but leaves the listening sockets open, so new clients queue in the kernel's
// backlog instead of being turned away.
void PauseAccepting() {
    if (g_acceptPaused) return;
    g_acceptPaused = true;
    for (auto& listener : g_listeners) {
        if (listener->source) g_source_remove(listener->source);
        listener->source = 0;
    }
}

// Stays paused while all slots are taken; the next released slot tries again. Called both by that
// callback and by the retry timer, so it has to accept being called when nothing is paused.
void ResumeAccepting() {
    if (!g_acceptPaused || ConnectionSlots_Full()) return;
    g_acceptPaused = false;
    for (auto& listener : g_listeners)
        if (!listener->source) listener->source = g_unix_fd_add(listener->fd, G_IO_IN, OnAcceptReady, listener.get());
}

gboolean RetryAccepting(gpointer) {
    g_acceptRetry = 0;
    ResumeAccepting();
    return G_SOURCE_REMOVE;
}

gboolean OnAcceptReady(gint fd, GIOCondition, gpointer data) {
    Listener* listener = static_cast<Listener*>(data);
    for (int i = 0; i < kAcceptsPerWake; i++) {
        if (ConnectionSlots_Full()) {
            // Waiting connections stay in the backlog until one of ours closes.
            ServiceLogLimited("accept-full", kRefusalLogBudget, "Warning: %zu connections open, accepting paused",
                              ConnectionSlots_Open());
            // This already removed the source that is running now, so the callback has to end with
            // G_SOURCE_REMOVE.
            PauseAccepting();
            return G_SOURCE_REMOVE;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int client = accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
            // These concern a single connection or an interrupted call, so the next one is tried;
            // they still count towards the limit of the loop.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            // Out of descriptors or memory: stop for a moment instead of spinning,
            // and never give the listener up.
            ServiceLogLimited("accept-failed", kRefusalLogBudget, "Warning: cannot accept connections: %s",
                              strerror(errno));
            PauseAccepting();
            if (!g_acceptRetry) g_acceptRetry = g_timeout_add(kAcceptRetryMs, RetryAccepting, nullptr);
            return G_SOURCE_REMOVE;
        }
        std::string peer = HttpServer_PeerKey(reinterpret_cast<sockaddr*>(&address));
        // Slots are counted per peer key. On refusal no HttpConnection exists yet to own the
        // descriptor, so it is closed here.
        if (ConnectionSlots_Take(peer) != SlotResult::Taken) {
            ServiceLogLimited("accept-address " + peer, kRefusalLogBudget,
                              "Warning: connection from %s refused: too many open from that address", peer.c_str());
            close(client);
            continue;
        }
        // Answers are sent without waiting to be merged with later data, which would delay small
        // ones.
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        new HttpConnection(StreamTransport_Open(client, listener->config.tls), peer, listener);
    }
    return G_SOURCE_CONTINUE;
}

void OnSlotReleased() {
    if (g_acceptPaused) ResumeAccepting();
}

}  // namespace

void HttpServer_SetTimeouts(const HttpTimeouts& timeouts) { g_timeouts = timeouts; }

// The key under which slots and body memory are counted, also used in the log. An IPv4 client that
// comes in over an IPv6 socket is reduced to its last four address bytes, so it has the same key
// as over IPv4. Other address families give "?".
std::string HttpServer_PeerKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6) return text;
    in6_addr bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
        inet_ntop(AF_INET, &bytes.s6_addr[12], text, sizeof text);
        return text;
    }
    // One host holds a whole /64: it is counted as one address.
    std::memset(&bytes.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
}

bool HttpServer_Listen(const HttpListenerConfig& config, std::string* error) {
    addrinfo hints{};
    // Only numeric addresses are accepted, so no name lookup can block the main loop.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(config.port);
    int resolved = getaddrinfo(config.address.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        *error = resolved != 0 ? gai_strerror(resolved) : "bad address";
        return false;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets a restarted server bind while old connections on the port are still in
    // TIME_WAIT.
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, kListenBacklog) == 0;
    freeaddrinfo(found);
    if (!ok) {
        *error = strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    ConnectionSlots_SetReleasedCallback(OnSlotReleased);
    auto listener = std::make_unique<Listener>();
    listener->fd = fd;
    listener->config = config;
    // During a pause the listener is only stored; ResumeAccepting gives it its source later.
    if (!g_acceptPaused) listener->source = g_unix_fd_add(fd, G_IO_IN, OnAcceptReady, listener.get());
    g_listeners.push_back(std::move(listener));
    return true;
}

// Accepting ends first, with the pause flag cleared, so that slots released by the closing
// connections do not start it again. Then the connections are closed and deleted.
void HttpServer_StopAll() {
    for (auto& listener : g_listeners) {
        if (listener->source) g_source_remove(listener->source);
        close(listener->fd);
    }
    g_listeners.clear();
    g_acceptPaused = false;
    if (g_acceptRetry) g_source_remove(g_acceptRetry);
    g_acceptRetry = 0;
    // Close erases the connection from the set, so the first element is taken anew each time; an
    // iterator kept over the call would be invalid.
    while (!g_connections.empty()) {
        HttpConnection* connection = *g_connections.begin();
        connection->Close();
        connection->DeleteLater();
    }
    // The reaper runs directly instead of from the main loop, so the connections are gone when
    // this returns.
    if (g_reaper) g_source_remove(g_reaper);
    ReapConnections(nullptr);
}
