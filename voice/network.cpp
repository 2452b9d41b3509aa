// Voice session: the client side of the UDP voice protocol. A handshake
// (the connect is sent again every few hundred milliseconds until answered,
// within 5 s) opens the session; a network thread then sends heartbeats,
// smooths the round-trip time, and receives the server's datagrams and hands
// them to the core's callbacks (audio through the jitter buffer). While an
// audio output paces the playout (Network_PlayDueAudio, every ~10 ms), that
// output reads the socket itself just before it plays out, so the network
// thread sleeps until the next heartbeat, join resend or the moment the
// output counts as gone; otherwise it sleeps until the next datagram,
// heartbeat, join resend or frame due. Each datagram's arrival time is the
// kernel's, whoever reads it and however long it waited in the socket.
// Packets are built and sent from the user interface, capture and network
// threads at once: each send builds into its own stack buffer and takes its
// sequence number atomically.
#include "voice/network.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/debug_log.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "platform/worker_thread.h"
#include "voice/network_internal.h"
#include "voice/talkers.h"
#include "voice/voice_seal.h"

/* --- Module state --- */

namespace {

constexpr int kInvalidSocket = -1;
constexpr int kHandshakeTimeoutMs = 5000;
// One lost datagram must not cost the call: the connect goes out again at
// this interval within the handshake's 5 s, and the join until its answer
// comes (or the server refuses it), for as long.
constexpr int kConnectResendMs = 300;
constexpr uint32_t kJoinResendMs = 400;
constexpr uint32_t kJoinResendForMs = 5000;
// The longest the network thread sleeps with nothing due; a stop wakes it at once.
constexpr int kIdleWaitMs = 1000;
// A test's clock moves on its own, not with the thread's sleep: the thread
// then looks again this often, as it did before it slept to what is due.
constexpr int kTestClockWaitMs = 10;
// Playout counts as paced by the audio output while it asked this recently;
// the network thread then leaves the socket to it.
constexpr uint32_t kPullFreshMs = 100;
// A kernel receive time further back than this (or ahead of now) means the
// wall clock, which it is given in, was set meanwhile: the read time is used.
constexpr uint32_t kMaxArrivalAgeMs = 5000;
constexpr uint32_t kSampleFramesPerMsAtOutput = 48;  // the audio output runs at 48 kHz
constexpr uint32_t kHeartbeatIntervalMs = 1000;
// An answer that has not come by then is taken as lost, so that one lost
// datagram does not stop heartbeats for the rest of the session.
constexpr uint32_t kHeartbeatGiveUpMs = 3000;
constexpr uint32_t kMaxRoundTripMs = 4999;
constexpr uint32_t kThreadStopTimeoutMs = 2000;
constexpr int kTimestampBytes = 4;
constexpr int kMaxAudioFrameBytes = kUdpMaxPayload - kTimestampBytes;  // 65519
constexpr int kSmallPacketSize = kUdpHeaderSize + 4;  // heartbeat, speaking, connect, disconnect

enum class RoundResult { Continue, ServerEnded };

// g_socket, g_serverAddr, g_isConnected and g_threadSession change only
// under the exclusive lock, on the user interface thread; every send holds
// the shared lock, so a send never meets a socket that is being closed (or a
// reused descriptor), and so does the audio output as it takes the session.
std::shared_mutex g_socketLock;
int g_socket = kInvalidSocket;
sockaddr_in g_serverAddr;
// The open session's seal when the service gave it a key, else null (plain).
std::shared_ptr<VoiceSessionSeal> g_seal;
std::atomic<bool> g_isConnected{false};
// When the session last heard from the server: a link that holds everything
// back shows as a silence of the heartbeat answers.
std::atomic<uint32_t> g_lastHeardTick{0};

// What one network thread (and the audio output, while it receives) works
// on. A thread that does not stop within the wait is left to end on its own,
// so it shares nothing with the next session: its own stop flag (set once,
// never reset), its own copy of the server address and its own receive
// buffer. It also holds the session's socket: the descriptor is closed when
// the last holder lets go - Network_Disconnect, the thread on its way out or
// an output that was reading - so the number is never reused while in use.
struct ThreadSession {
    std::atomic<bool> stop{false};
    // Set by whichever reader met the server's MSG_DISCONNECT; nothing more
    // is read, and the network thread reports the end.
    std::atomic<bool> serverEnded{false};
    int socket = kInvalidSocket;
    sockaddr_in server{};
    // Held while datagrams are read and handled: one reader at a time, so
    // they are handled in order, and the buffer is the holder's.
    std::mutex receiveLock;
    // One spare byte so that a text payload can always be terminated after its last byte.
    uint8_t receiveBuffer[kUdpBufferSize + 1];
    // Opens what arrives while the session is sealed (one reader at a time: receiveLock).
    std::shared_ptr<VoiceSessionSeal> seal;
    // The network thread's sleep while the output reads the socket.
    std::mutex sleepLock;
    std::condition_variable wake;

    ~ThreadSession() {
        if (socket != kInvalidSocket) close(socket);
    }
};

// The jitter buffer is filled and played out by the network thread or the
// audio output's thread (Network_PlayDueAudio), and the round-trip state
// kept by either; this lock makes each of their operations, and the resets
// (which clear both), one step.
std::mutex g_jitterLock;
// When the audio output last asked for due audio (session ticks).
std::atomic<bool> g_pulled{false};
std::atomic<uint32_t> g_lastPullTick{0};

bool PlayoutPacedByOutput(uint32_t now) { return g_pulled.load() && now - g_lastPullTick.load() <= kPullFreshMs; }

std::atomic<uint64_t> g_audioPacketsSent{0}, g_audioBytesSent{0}, g_audioPacketsReceived{0}, g_audioBytesReceived{0};

// Set by the join answer that confirms the codec the join offered.
std::atomic<bool> g_opusConfirmed{false};

void ResetJitterState() {
    std::lock_guard<std::mutex> lock(g_jitterLock);
    Network_ResetAdaptiveJitterState();
    Talkers_Reset();
    g_pulled.store(false);
    g_opusConfirmed.store(false);
}

// The service's one stream and every talker's (caller holds g_jitterLock).
void DispatchAllAudio(uint32_t aheadMs) {
    Network_DispatchBufferedAudioAhead(aheadMs);
    Talkers_Dispatch(Network_GetTick(), aheadMs);
}

// Released by the network thread only while no audio output paces the playout.
void DispatchFromNetworkThread() {
    std::lock_guard<std::mutex> lock(g_jitterLock);
    if (!PlayoutPacedByOutput(Network_GetTick())) DispatchAllAudio(0);
}

WorkerThread g_hNetworkThread;
// The open session's: see g_socketLock.
std::shared_ptr<ThreadSession> g_threadSession;
std::atomic<uint64_t> g_sessionId{0};
std::atomic<uint32_t> g_sendSeq{0};

// The last join sent offered the Opus codec.
std::atomic<bool> g_opusOffered{false};

// The last join sent, repeated by the network thread until answered.
struct PendingJoin {
    std::mutex lock;
    bool pending = false;
    std::string text;
    uint32_t firstSentTick = 0;
    uint32_t lastSentTick = 0;
};
PendingJoin g_pendingJoin;

std::atomic<NetworkTickSource> g_tickSource{nullptr};
std::atomic<NetworkConnectedCallback> g_onConnected{nullptr};
std::atomic<NetworkDisconnectedCallback> g_onDisconnected{nullptr};
std::atomic<NetworkMessageCallback> g_onMessage{nullptr};
std::atomic<NetworkAudioCallback> g_onAudio{nullptr};
std::atomic<NetworkSpeakingCallback> g_onSpeaking{nullptr};
std::atomic<NetworkErrorCallback> g_onError{nullptr};

/* --- Sending --- */

// Caller holds g_socketLock (shared or exclusive).
bool SessionOpenLocked() { return g_isConnected.load() && g_socket != kInvalidSocket; }

// The one place a session's datagrams leave: a sealed session's are sealed here.
bool SendToServerLocked(const uint8_t* packet, int length) {
    uint8_t sealed[kUdpBufferSize];
    if (g_seal) {
        length = g_seal->Seal(packet, length, sealed, sizeof(sealed));
        if (length < 0) return false;
        packet = sealed;
    }
    ssize_t sent = sendto(g_socket, packet, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&g_serverAddr), sizeof(g_serverAddr));
    return sent >= 1;
}

bool SendSmallPacket(uint8_t type, const uint8_t* payload, int payloadLength) {
    std::shared_lock lock(g_socketLock);
    if (!SessionOpenLocked()) return false;
    uint8_t packet[kSmallPacketSize];
    int length = CreateUdpPacket(packet, sizeof(packet), type, payload, payloadLength);
    return length > 0 && SendToServerLocked(packet, length);
}

bool MessageTypeForKind(int kind, uint8_t* type) {
    switch (kind) {
        case MSGKIND_JOIN: *type = MSG_JOIN_ROOM; return true;
        case MSGKIND_LEAVE: *type = MSG_LEAVE_ROOM; return true;
        case MSGKIND_CHAT: *type = MSG_CHAT; return true;
        default: return false;
    }
}

/* --- Handshake --- */

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool ResolveServer(const char* host, int port, sockaddr_in* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || !result) {
        DebugLog("Error: getaddrinfo failed: %d", rc);
        if (result) freeaddrinfo(result);
        return false;
    }
    memcpy(out, result->ai_addr, sizeof(*out));
    out->sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(result);
    return true;
}

bool SendConnect(int sock, const sockaddr_in& server, const uint8_t* packet, int length) {
    return sendto(sock, packet, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server),
                  sizeof(server)) >= 1;
}

// Waits up to 5 s for the server's answer, sending the same connect packet
// again every kConnectResendMs while none has come. Datagrams from any other
// address or port do not count as the answer and the wait goes on.
bool AwaitConnectAck(int sock, const sockaddr_in& server, const uint8_t* connectPacket, int connectLength,
                     VoiceSessionSeal* seal, uint64_t* sessionId) {
    uint8_t answer[kUdpBufferSize];
    uint32_t start = Platform_GetTickMs();
    uint32_t lastSent = start;
    for (;;) {
        uint32_t now = Platform_GetTickMs();
        uint32_t elapsed = now - start;
        if (elapsed < static_cast<uint32_t>(kHandshakeTimeoutMs) && now - lastSent >= kConnectResendMs) {
            SendConnect(sock, server, connectPacket, connectLength);  // a failed resend is like a lost one
            lastSent = now;
        }
        int ready = 0;
        if (elapsed < static_cast<uint32_t>(kHandshakeTimeoutMs)) {
            int untilResend = kConnectResendMs - static_cast<int>(now - lastSent);
            int untilTimeout = kHandshakeTimeoutMs - static_cast<int>(elapsed);
            pollfd pfd{sock, POLLIN, 0};
            ready = poll(&pfd, 1, untilResend < untilTimeout ? untilResend : untilTimeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && untilResend < untilTimeout) continue;  // time to send again
        }
        if (ready == 0) {
            DebugLog("Error: Timeout waiting for CONNECT_ACK");
            return false;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t received = ready < 0 ? -1
                                     : recvfrom(sock, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from),
                                                &fromLength);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (received >= 0 && !SameEndpoint(from, server)) continue;
        // A sealed session's answer proves it comes from the service that has
        // the key; anything else from that address does not count as the answer.
        if (seal && received >= kUdpHeaderSize && answer[0] == MSG_CONNECT_ACK) {
            received = seal->Open(answer, static_cast<int>(received));
            if (received < 0) continue;
        }
        uint8_t type = 0;
        if (received < kUdpHeaderSize ||
            !ParseUdpHeader(answer, static_cast<int>(received), &type, sessionId, nullptr)) {
            DebugLog("Error: Invalid CONNECT_ACK packet");
            return false;
        }
        if (type != MSG_CONNECT_ACK) {
            DebugLog("Error: Expected CONNECT_ACK, got type %d", type);
            return false;
        }
        return true;
    }
}

// Clears the session; senders can no longer reach its socket, which closes
// once the network thread and the output (if still at it) have let go of it too.
void CloseSession() {
    std::shared_ptr<ThreadSession> session;
    {
        std::unique_lock lock(g_socketLock);
        g_socket = kInvalidSocket;
        g_seal.reset();
        g_isConnected.store(false);
        g_sessionId.store(0);
        session.swap(g_threadSession);
    }
}

// The open session, for the audio output; null when none is open.
std::shared_ptr<ThreadSession> OpenSession() {
    std::shared_lock lock(g_socketLock);
    return SessionOpenLocked() ? g_threadSession : nullptr;
}

// Ends reading and wakes the network thread from either of its sleeps: a
// socket shut for reading is readable from then on (Linux does so for an
// unconnected UDP socket too, though it answers ENOTCONN; sending is not
// affected), and the condition ends the sleep while the output reads.
// Called after stop or serverEnded is set.
void EndReceiving(ThreadSession& session) {
    shutdown(session.socket, SHUT_RD);
    { std::lock_guard<std::mutex> lock(session.sleepLock); }
    session.wake.notify_all();
}

/* --- Network thread --- */

void SendHeartbeatWhenDue(uint32_t* lastHeartbeatTick) {
    // The answer may be handled on the output's thread.
    std::lock_guard<std::mutex> lock(g_jitterLock);
    uint32_t now = Network_GetTick();
    if (g_heartbeatInFlight.load() && now - g_lastHeartbeatSentTick >= kHeartbeatGiveUpMs) {
        g_heartbeatInFlight.store(false);
    }
    if (g_heartbeatInFlight.load() || now - *lastHeartbeatTick < kHeartbeatIntervalMs) return;
    uint8_t payload[kTimestampBytes];
    WriteBigEndian32(payload, now);
    // Marked before sending so that an answer can never overtake the mark.
    g_lastHeartbeatSentTick = now;
    g_heartbeatInFlight.store(true);
    if (!SendSmallPacket(MSG_HEARTBEAT, payload, kTimestampBytes)) g_heartbeatInFlight.store(false);
    *lastHeartbeatTick = now;  // a failed send is retried after the next interval
}

// A server that echoes the heartbeat's tick (ours does) tells which
// heartbeat it answers: an answer to one given up earlier is no answer to
// the one in flight, and one that comes within the same millisecond is a
// round trip shorter than the tick can tell - on a local network every
// answer comes so, and the estimate would never leave its first 60 ms.
// Without the echo an answer within the same millisecond cannot be told
// from a late one and is discarded. A stopped session's answer is dropped:
// the round-trip state may already be the next session's.
void OnHeartbeatAck(const ThreadSession& session, const uint8_t* payload, int length, uint32_t arrivalTick) {
    std::lock_guard<std::mutex> lock(g_jitterLock);
    if (session.stop.load() || !g_heartbeatInFlight.load()) return;
    bool echoed = length >= kTimestampBytes;
    if (echoed && ReadBigEndian32(payload) != g_lastHeartbeatSentTick) return;
    uint32_t roundTrip = arrivalTick - g_lastHeartbeatSentTick;
    if (roundTrip == 0 && echoed) roundTrip = 1;
    if (roundTrip != 0 && roundTrip <= kMaxRoundTripMs) {
        uint32_t smoothed = g_smoothedRttMs.load(std::memory_order_relaxed);
        g_smoothedRttMs.store((roundTrip + 7 * smoothed) / 8, std::memory_order_relaxed);
        Network_UpdateAdaptiveJitterTarget();
    }
    g_heartbeatInFlight.store(false);
}

void DeliverMessage(int kind, const char* text, int length) {
    NetworkMessageCallback onMessage = g_onMessage.load();
    if (onMessage && length > 0) onMessage(kind, text);
}

void DeliverSpeaking(const char* text, int length) {
    NetworkSpeakingCallback onSpeaking = g_onSpeaking.load();
    if (!onSpeaking || length < 1) return;
    char peerId[kPeerIdSize];
    bool speaking = false;
    Network_ParseSpeakingNotice(text, peerId, sizeof(peerId), &speaking);
    if (peerId[0]) onSpeaking(peerId, speaking);
}

// As for the heartbeat answer, a stopped session's frame would land in the next session's buffer.
// In a session that confirmed Opus, every frame is a talker's, forwarded.
void QueueReceivedAudio(const ThreadSession& session, const uint8_t* payload, int length, uint32_t sequence,
                        uint32_t arrivalTick) {
    if (g_opusConfirmed.load()) {
        std::lock_guard<std::mutex> lock(g_jitterLock);
        if (!session.stop.load()) Talkers_Queue(payload, length, arrivalTick);
        return;
    }
    if (!g_onAudio.load() || length < kTimestampBytes + 1) return;
    uint32_t timestamp = ReadBigEndian32(payload);
    std::lock_guard<std::mutex> lock(g_jitterLock);
    if (session.stop.load()) return;
    Network_QueueAudioPacket(payload + kTimestampBytes, length - kTimestampBytes, timestamp, sequence, arrivalTick);
}

// The room the notices give, for the talkers of a forwarded call; and the
// join answer's confirmation of the codec the join offered.
void ApplyRoomNotice(const ThreadSession& session, uint8_t type, const char* text, int length) {
    if (length < 1) return;
    std::lock_guard<std::mutex> lock(g_jitterLock);
    if (session.stop.load()) return;
    if (type == MSG_PEER_LEFT) {
        Talkers_ApplyLeaveNotice(text);
        return;
    }
    if (type == MSG_JOIN_ROOM && g_opusOffered.load()) {
        bool confirmed = strstr(text, "\"codec\":\"opus\"") != nullptr;
        if (confirmed != g_opusConfirmed.load()) DebugLog("Voice codec: %s", confirmed ? "Opus" : "PCM");
        g_opusConfirmed.store(confirmed);
    }
    Talkers_ApplyJoinNotice(text);
}

/* --- Join repeated until answered --- */

// The join's text for the log: a voice ticket lets its holder into the room,
// so its value is not written down.
const char* WithoutTicket(const char* json, char* out, size_t capacity) {
    static const char kTicketKey[] = "\"ticket\":\"";
    const char* ticket = strstr(json, kTicketKey);
    if (!ticket) return json;
    const char* value = ticket + sizeof(kTicketKey) - 1;
    const char* end = strchr(value, '"');
    Text_Format(out, capacity, "%.*s***%s", static_cast<int>(value - json), json, end ? end : "");
    return out;
}

bool SendJson(int kind, const char* json) {
    std::shared_lock lock(g_socketLock);
    if (!SessionOpenLocked()) return false;
    uint8_t type = 0;
    if (!MessageTypeForKind(kind, &type)) return false;
    size_t textLength = json ? strlen(json) : 0;
    if (textLength > static_cast<size_t>(kUdpMaxPayload)) return false;

    uint8_t packet[kUdpBufferSize];
    int length = CreateUdpPacket(packet, sizeof(packet), type, reinterpret_cast<const uint8_t*>(json),
                                 static_cast<int>(textLength));
    if (length < 0) return false;
    char shown[512];
    DebugLog("Sending UDP message type %d, payload: %s", type, json ? WithoutTicket(json, shown, sizeof(shown)) : "(none)");
    return SendToServerLocked(packet, length);
}

void RememberJoin(const char* json) {
    std::lock_guard<std::mutex> lock(g_pendingJoin.lock);
    g_pendingJoin.pending = true;
    g_pendingJoin.text = json ? json : "";
    g_pendingJoin.firstSentTick = g_pendingJoin.lastSentTick = Network_GetTick();
}

void ForgetJoin() {
    std::lock_guard<std::mutex> lock(g_pendingJoin.lock);
    g_pendingJoin.pending = false;
}

// Network thread: sends the join again while no answer has come, for a while.
void ResendJoinWhenDue() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_pendingJoin.lock);
        if (!g_pendingJoin.pending) return;
        uint32_t now = Network_GetTick();
        if (now - g_pendingJoin.firstSentTick >= kJoinResendForMs) {
            g_pendingJoin.pending = false;
            return;
        }
        if (now - g_pendingJoin.lastSentTick < kJoinResendMs) return;
        g_pendingJoin.lastSentTick = now;
        text = g_pendingJoin.text;
    }
    DebugLog("Join not answered yet, sending it again");
    SendJson(MSGKIND_JOIN, text.c_str());
}

bool IsTextType(uint8_t type) {
    switch (type) {
        case MSG_JOIN_ROOM: case MSG_CHAT: case MSG_PEER_JOINED: case MSG_PEER_LEFT:
        case MSG_ROOM_UPDATE: case MSG_SPEAKING: case MSG_ERROR:
            return true;
        default:
            return false;
    }
}

// A datagram of the session's, read at arrivalTick; the caller holds its receiveLock.
RoundResult HandleDatagram(ThreadSession& session, int length, uint32_t arrivalTick) {
    g_lastHeardTick.store(arrivalTick, std::memory_order_relaxed);
    uint8_t* datagram = session.receiveBuffer;
    uint8_t type = 0;
    uint32_t sequence = 0;
    ParseUdpHeader(datagram, length, &type, nullptr, &sequence);
    const uint8_t* payload = datagram + kUdpHeaderSize;
    const char* text = reinterpret_cast<const char*>(payload);
    int payloadLength = length - kUdpHeaderSize;
    if (IsTextType(type)) datagram[length] = 0;  // the wire carries no terminator

    // The server answers a join with MSG_JOIN_ROOM, or refuses it with MSG_ERROR.
    if (type == MSG_JOIN_ROOM || type == MSG_ERROR) ForgetJoin();
    if (type == MSG_JOIN_ROOM || type == MSG_PEER_JOINED || type == MSG_ROOM_UPDATE || type == MSG_PEER_LEFT) {
        ApplyRoomNotice(session, type, text, payloadLength);
    }
    switch (type) {
        case MSG_HEARTBEAT_ACK: OnHeartbeatAck(session, payload, payloadLength, arrivalTick); break;
        case MSG_JOIN_ROOM:
        case MSG_PEER_JOINED:
        case MSG_ROOM_UPDATE: DeliverMessage(MSGKIND_JOIN, text, payloadLength); break;
        case MSG_PEER_LEFT: DeliverMessage(MSGKIND_LEAVE, text, payloadLength); break;
        case MSG_CHAT: DeliverMessage(MSGKIND_CHAT, text, payloadLength); break;
        case MSG_AUDIO:
            g_audioPacketsReceived.fetch_add(1, std::memory_order_relaxed);
            g_audioBytesReceived.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
            QueueReceivedAudio(session, payload, payloadLength, sequence, arrivalTick);
            break;
        case MSG_SPEAKING: DeliverSpeaking(text, payloadLength); break;
        case MSG_ERROR: {
            NetworkErrorCallback onError = g_onError.load();
            if (onError && payloadLength > 0) onError(text);
            break;
        }
        case MSG_DISCONNECT: return RoundResult::ServerEnded;
        default: DebugLog("Unknown message type: %d", type); break;
    }
    return RoundResult::Continue;
}

// Milliseconds from now until due, for a deadline `interval` after `since`.
int MsUntil(uint32_t now, uint32_t since, uint32_t interval) {
    uint32_t elapsed = now - since;
    return elapsed >= interval ? 0 : static_cast<int>(interval - elapsed);
}

int LesserWait(int a, int b) { return b >= 0 && b < a ? b : a; }
// The nearer of two turns, either of which may be -1 (none).
int NearerTurn(int a, int b) { return a < 0 ? b : LesserWait(a, b); }

// How long the network thread may sleep: until the next heartbeat (or the
// give-up of the one in flight), the next resend of a pending join, and
// either - while the audio output paces the playout and reads the socket
// (*paced) - the moment it no longer counts as doing so, or the jitter
// buffer's next turn.
int NetworkWaitMs(uint32_t lastHeartbeatTick, bool* paced) {
    uint32_t now = Network_GetTick();
    int wait = 0;
    {
        std::lock_guard<std::mutex> lock(g_jitterLock);
        wait = g_heartbeatInFlight.load() ? MsUntil(now, g_lastHeartbeatSentTick, kHeartbeatGiveUpMs)
                                      : MsUntil(now, lastHeartbeatTick, kHeartbeatIntervalMs);
        *paced = PlayoutPacedByOutput(now);
        wait = LesserWait(wait, *paced ? MsUntil(now, g_lastPullTick.load(), kPullFreshMs + 1)
                                       : NearerTurn(Network_MsUntilNextAudioTurn(), Talkers_MsUntilNextTurn(now)));
    }
    {
        std::lock_guard<std::mutex> lock(g_pendingJoin.lock);
        if (g_pendingJoin.pending) wait = LesserWait(wait, MsUntil(now, g_pendingJoin.lastSentTick, kJoinResendMs));
    }
    wait = LesserWait(wait, kIdleWaitMs);
    if (g_tickSource.load()) wait = LesserWait(wait, kTestClockWaitMs);
    return wait;
}

// The kernel's receive time of a datagram (its control message) as a
// session tick. A test's clock has no such time: then, and when the message
// carries none, it is the tick at which the datagram is read.
uint32_t ArrivalTick(msghdr& message) {
    if (g_tickSource.load()) return Network_GetTick();
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        memcpy(&stamp, CMSG_DATA(control), sizeof(stamp));
        uint32_t tick = 0;
        if (Platform_GetTickMsAt(stamp, kMaxArrivalAgeMs, &tick)) return tick;
    }
    return Network_GetTick();
}

// Reads the next datagram waiting in the socket, without waiting. Its
// length; -1 when none is waiting (or the read fails), 0 when what was read
// is dropped (a datagram from any other address or port, or the end of
// reading after a stop). The caller holds the session's receiveLock.
int ReadDatagram(ThreadSession& session, uint32_t* arrivalTick) {
    sockaddr_in from{};
    iovec buffer{session.receiveBuffer, kUdpBufferSize};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = recvmsg(session.socket, &message, MSG_DONTWAIT);
    if (received < 0) return -1;
    if (message.msg_namelen != sizeof(from) || !SameEndpoint(from, session.server)) return 0;
    *arrivalTick = ArrivalTick(message);
    return static_cast<int>(received);
}

// Handles every datagram waiting in the socket, in order, until none is
// left, the session stops or the server ends it. Checked again after each
// datagram: a callback that held the reader past the stop's wait must not
// find it going on with the next session's state.
void HandleWaitingDatagrams(ThreadSession& session) {
    while (!session.stop.load() && !session.serverEnded.load()) {
        uint32_t arrivalTick = 0;
        int length = ReadDatagram(session, &arrivalTick);
        if (length < 0) return;
        if (length < kUdpHeaderSize) continue;  // dropped
        // A sealed session's datagram that fails to open is dropped (and counted) unread.
        if (session.seal && (length = session.seal->Open(session.receiveBuffer, length)) < 0) continue;
        if (HandleDatagram(session, length, arrivalTick) == RoundResult::ServerEnded) {
            session.serverEnded.store(true);
            EndReceiving(session);
        }
    }
}

bool AwaitDatagram(const ThreadSession& session, int waitMs) {
    pollfd pfd{session.socket, POLLIN, 0};
    return poll(&pfd, 1, waitMs) > 0;
}

// The network thread's sleep while the audio output reads the socket.
void SleepWhileOutputReads(ThreadSession& session, int waitMs) {
    std::unique_lock<std::mutex> lock(session.sleepLock);
    session.wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [&session] { return session.stop.load() || session.serverEnded.load(); });
}

// startTick: the tick at which the session opened, the time of the "last" heartbeat.
void NetworkThreadMain(ThreadSession& session, uint32_t startTick) {
    pthread_setname_np(pthread_self(), "voice-network");
    uint32_t lastHeartbeatTick = startTick;
    while (!session.stop.load() && !session.serverEnded.load()) {
        SendHeartbeatWhenDue(&lastHeartbeatTick);
        ResendJoinWhenDue();
        bool paced = false;
        int waitMs = NetworkWaitMs(lastHeartbeatTick, &paced);
        if (paced) {
            SleepWhileOutputReads(session, waitMs);
            continue;
        }
        if (AwaitDatagram(session, waitMs)) {
            std::lock_guard<std::mutex> lock(session.receiveLock);
            HandleWaitingDatagrams(session);
        }
        if (!session.stop.load()) DispatchFromNetworkThread();
    }
    // A stopped session is over: its end is Network_Disconnect's to report.
    if (session.stop.load()) return;
    // The socket stays open and the session counts as connected until
    // Network_Disconnect; the core stops audio on this callback.
    DebugLog("Server disconnected us");
    NetworkDisconnectedCallback onDisconnected = g_onDisconnected.load();
    if (onDisconnected) onDisconnected();
}

/* --- Address text --- */

// The port as atoi would read the leading digits; 0 when it is not a usable port.
int ParsePortText(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = i < length && text[i] == '-';
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    long long value = 0;  // at most 15 digits: no overflow
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    if (negative || value < 1 || value > 65535) return 0;
    return static_cast<int>(value);
}

}  // namespace

/* --- Public operations --- */

uint32_t Network_GetTick() {
    NetworkTickSource source = g_tickSource.load(std::memory_order_relaxed);
    return source ? source() : Platform_GetTickMs();
}

void Network_SetTickSourceForTest(NetworkTickSource source) { g_tickSource.store(source); }

NetworkAudioCallback Network_GetAudioCallback() { return g_onAudio.load(); }

void Network_SplitAddress(const char* url, char* host, size_t hostCapacity, int* port) {
    *port = kDefaultVoicePort;
    const char* rest = url ? url : "";
    if (strncmp(rest, "ws://", 5) == 0) {
        rest += 5;
    } else if (strncmp(rest, "udp://", 6) == 0) {
        rest += 6;
    }
    const char* colon = strchr(rest, ':');
    const char* slash = strchr(rest, '/');
    size_t hostLength = strlen(rest);
    if (colon && (!slash || colon < slash)) {
        hostLength = static_cast<size_t>(colon - rest);
        const char* portText = colon + 1;
        size_t portLength = slash ? static_cast<size_t>(slash - portText) : strlen(portText);
        int value = portLength >= 1 && portLength <= 15 ? ParsePortText(portText, portLength) : 0;
        if (value > 0) *port = value;
    } else if (slash) {
        hostLength = static_cast<size_t>(slash - rest);
    }
    Text_Format(host, hostCapacity, "%.*s", static_cast<int>(hostLength), rest);
}

void Network_ParseSpeakingNotice(const char* text, char* peerId, size_t peerIdCapacity, bool* speaking) {
    static const char kIdKey[] = "\"peerId\":\"";
    static const char kSpeakingKey[] = "\"speaking\":";
    Text_Copy(peerId, peerIdCapacity, "");
    *speaking = false;
    if (!text) return;
    if (const char* id = strstr(text, kIdKey)) {
        id += sizeof(kIdKey) - 1;
        size_t idLength = strcspn(id, "\"");
        if (idLength < kPeerIdSize) Text_Format(peerId, peerIdCapacity, "%.*s", static_cast<int>(idLength), id);
    }
    // Loose on purpose: "true" anywhere after the member counts.
    if (const char* member = strstr(text, kSpeakingKey)) *speaking = strstr(member + sizeof(kSpeakingKey) - 1, "true");
}

int CreateUdpPacket(uint8_t* buffer, int bufferSize, uint8_t type, const uint8_t* payload, int payloadLength) {
    if (!buffer || payloadLength < 0 || bufferSize < kUdpHeaderSize || bufferSize - kUdpHeaderSize < payloadLength) {
        return -1;  // nothing written, no sequence number taken
    }
    uint32_t sequence = g_sendSeq.fetch_add(1, std::memory_order_relaxed);
    WriteUdpHeader(buffer, type, g_sessionId.load(std::memory_order_relaxed), sequence);
    if (payload && payloadLength > 0) memcpy(buffer + kUdpHeaderSize, payload, static_cast<size_t>(payloadLength));
    return kUdpHeaderSize + payloadLength;
}

bool Network_Init() {
    DebugLog("Network initialized");
    return true;
}

void Network_Cleanup() {
    Network_Disconnect();
    DebugLog("Network cleaned up");
}

bool Network_Connect(const char* url) {
    if (g_isConnected.load()) return true;  // the address is not compared

    char host[kVoiceHostSize];
    int port = kDefaultVoicePort;
    Network_SplitAddress(url, host, sizeof(host), &port);
    DebugLog("Connecting to %s:%d (UDP)", host, port);

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        DebugLog("Error: Could not create UDP socket");
        return false;
    }
    // Each datagram then carries its receive time; without it, the read time is used.
    int stampArrivals = 1;
    setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &stampArrivals, sizeof(stampArrivals));
    sockaddr_in server{};
    if (!ResolveServer(host, port, &server)) {
        close(sock);
        return false;
    }

    g_sessionId.store(0);
    g_sendSeq.store(0);
    ResetJitterState();
    ForgetJoin();

    // With a key from the voice ticket the session is sealed; the connect names the key.
    std::shared_ptr<VoiceSessionSeal> seal = VoiceSeal_TakeNextSession();
    uint8_t connectPacket[kUdpHeaderSize + kVoiceKeyIdBytes];
    int length = CreateUdpPacket(connectPacket, sizeof(connectPacket), MSG_CONNECT, seal ? seal->KeyId() : nullptr,
                                 seal ? kVoiceKeyIdBytes : 0);
    if (seal) DebugLog("Voice session sealed with the ticket's key");
    if (!SendConnect(sock, server, connectPacket, length)) {
        DebugLog("Error: Failed to send CONNECT packet");
        close(sock);
        return false;
    }
    DebugLog("CONNECT packet sent, waiting for ACK...");

    uint64_t sessionId = 0;
    if (!AwaitConnectAck(sock, server, connectPacket, length, seal.get(), &sessionId)) {
        close(sock);
        return false;
    }
    auto session = std::make_shared<ThreadSession>();
    session->socket = sock;  // from here on the session closes it
    session->server = server;
    session->seal = seal;
    {
        std::unique_lock lock(g_socketLock);
        g_threadSession = session;
        g_seal = seal;
        g_socket = sock;
        g_serverAddr = server;
        g_sessionId.store(sessionId);
        g_lastHeardTick.store(Network_GetTick());  // the connect answer
        g_isConnected.store(true);
    }
    DebugLog("Connected! Session ID: %llu", static_cast<unsigned long long>(sessionId));

    uint32_t startTick = Network_GetTick();
    if (!g_hNetworkThread.Start([session, startTick] { NetworkThreadMain(*session, startTick); })) {
        DebugLog("Error: Could not start network thread");
        CloseSession();
        return false;
    }
    NetworkConnectedCallback onConnected = g_onConnected.load();
    if (onConnected) onConnected();
    return true;
}

void Network_Disconnect() {
    if (!g_isConnected.load()) return;
    SendSmallPacket(MSG_DISCONNECT, nullptr, 0);  // best effort

    if (g_threadSession) {
        g_threadSession->stop.store(true);
        EndReceiving(*g_threadSession);  // ends the thread's sleep at once
    }
    if (!g_hNetworkThread.Join(kThreadStopTimeoutMs)) {
        DebugLog("Warning: Network thread did not stop within %u ms", kThreadStopTimeoutMs);
    }
    CloseSession();
    ResetJitterState();
    ForgetJoin();

    NetworkDisconnectedCallback onDisconnected = g_onDisconnected.load();
    if (onDisconnected) onDisconnected();
    DebugLog("Disconnected from server");
}

bool Network_IsConnected() { return g_isConnected.load(); }

bool Network_GetSealStats(NetworkSealStats* out) {
    std::shared_lock lock(g_socketLock);
    if (!SessionOpenLocked() || !g_seal || !out) return false;
    out->unopened = g_seal->Unopened();
    out->replayed = g_seal->Replayed();
    return true;
}

void Network_PlayDueAudio(int frameCount) {
    std::shared_ptr<ThreadSession> session = OpenSession();
    if (!session) return;
    // What came since the last request is read now: a frame that arrived in
    // between is needed only by this one. When the network thread is reading
    // at this moment (it is taking over, or handing over), it handles them.
    {
        std::unique_lock<std::mutex> reading(session->receiveLock, std::try_to_lock);
        if (reading.owns_lock()) HandleWaitingDatagrams(*session);
    }
    // Half a block either way: a request that comes a little early still
    // takes the frame whose turn it is, so the frames keep the output's pace.
    uint32_t aheadMs = frameCount > 0 ? static_cast<uint32_t>(frameCount) / kSampleFramesPerMsAtOutput / 2 : 0;
    std::lock_guard<std::mutex> lock(g_jitterLock);
    if (session->stop.load()) return;  // closed meanwhile: the jitter state may be the next session's
    g_lastPullTick.store(Network_GetTick());
    g_pulled.store(true);
    DispatchAllAudio(aheadMs);
}

bool Network_SendMessage(int kind, const char* json) {
    // A new join is PCM until its answer confirms the codec it offers.
    if (kind == MSGKIND_JOIN) {
        g_opusOffered.store(json && strstr(json, "\"codec\":\"opus\""));
        g_opusConfirmed.store(false);
    }
    bool sent = SendJson(kind, json);
    // A join is repeated until answered; a leave ends any join still pending.
    if (sent && kind == MSGKIND_JOIN) RememberJoin(json);
    if (kind == MSGKIND_LEAVE) ForgetJoin();
    return sent;
}

bool Network_SendAudio(const uint8_t* frame, int length) { return Network_SendAudioAt(frame, length, Network_GetTick()); }

bool Network_SendAudioAt(const uint8_t* frame, int length, uint32_t timestamp) {
    if (length < 0 || length > kMaxAudioFrameBytes || (!frame && length > 0)) return false;
    std::shared_lock lock(g_socketLock);
    if (!SessionOpenLocked()) return false;

    uint8_t packet[kUdpBufferSize];
    // Header only; the timestamp and the frame are written in place, saving a copy.
    int packetLength = CreateUdpPacket(packet, sizeof(packet), MSG_AUDIO, nullptr, kTimestampBytes + length);
    WriteBigEndian32(packet + kUdpHeaderSize, timestamp);
    if (length > 0) memcpy(packet + kUdpHeaderSize + kTimestampBytes, frame, static_cast<size_t>(length));
    if (!SendToServerLocked(packet, packetLength)) return false;
    g_audioPacketsSent.fetch_add(1, std::memory_order_relaxed);
    g_audioBytesSent.fetch_add(static_cast<uint64_t>(packetLength), std::memory_order_relaxed);
    return true;
}

bool Network_SendSpeakingState(bool speaking) {
    uint8_t flag = speaking ? 1 : 0;
    return SendSmallPacket(MSG_SPEAKING, &flag, 1);
}

bool Network_SendCallState(bool muted, bool deafened) {
    uint8_t flags = static_cast<uint8_t>((muted ? kCallStateMuted : 0) | (deafened ? kCallStateDeafened : 0));
    return SendSmallPacket(MSG_CALL_STATE, &flags, 1);
}

void Network_GetQualityCounters(NetworkQualityCounters* out) {
    if (!out) return;
    out->roundTripMs = g_smoothedRttMs.load(std::memory_order_relaxed);
    // A forwarded call plays through the talkers' buffers, not the PCM stream's.
    if (g_opusConfirmed.load()) {
        Talkers_GetQuality(&out->framesPlayed, &out->framesLost);
        return;
    }
    out->framesPlayed = g_audioFramesPlayed.load(std::memory_order_relaxed);
    out->framesLost = g_audioTurnsBridged.load(std::memory_order_relaxed) +
                      g_audioFramesLate.load(std::memory_order_relaxed) +
                      g_audioFramesStale.load(std::memory_order_relaxed);
}

int Network_MsSinceServerHeard() {
    if (!g_isConnected.load()) return -1;
    int32_t since = static_cast<int32_t>(Network_GetTick() - g_lastHeardTick.load(std::memory_order_relaxed));
    return since > 0 ? since : 0;  // a datagram stamped just after the clock was read
}

void Network_SetConnectedCallback(NetworkConnectedCallback callback) { g_onConnected.store(callback); }
void Network_SetDisconnectedCallback(NetworkDisconnectedCallback callback) { g_onDisconnected.store(callback); }
void Network_SetMessageCallback(NetworkMessageCallback callback) { g_onMessage.store(callback); }
void Network_SetAudioCallback(NetworkAudioCallback callback) { g_onAudio.store(callback); }
void Network_SetSpeakingCallback(NetworkSpeakingCallback callback) { g_onSpeaking.store(callback); }
void Network_SetErrorCallback(NetworkErrorCallback callback) { g_onError.store(callback); }

bool Network_VoiceCodecIsOpus() { return g_opusConfirmed.load(); }

NetworkAudioTraffic Network_GetAudioTraffic() {
    return {g_audioPacketsSent.load(), g_audioBytesSent.load(), g_audioPacketsReceived.load(),
            g_audioBytesReceived.load()};
}

int Network_TakeReceiveLossPercent() {
    std::lock_guard<std::mutex> lock(g_jitterLock);
    return Talkers_TakeLossPercent();
}
