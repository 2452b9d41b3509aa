// UDP voice server of the local service (see voice_server.h).
// All session and room state sits behind one mutex. Handlers never send or
// log while holding it: they queue datagrams and log lines in an outbox that
// the thread flushes after unlocking, so a slow socket or a full standard
// output cannot stall the other thread.
#include "server/voice/voice_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/opus_voice.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "platform/worker_thread.h"
#include "server/log_sink.h"
#include "server/voice/voice_admission.h"
#include "server/voice/voice_json.h"
#include "server/voice/voice_keys.h"
#include "server/voice/voice_mixer.h"
#include "server/voice/voice_tickets.h"
#include "server/voice/voice_transcoder.h"
#include "voice/forwarded_audio.h"
#include "voice/packet.h"
#include "voice/voice_seal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMaxSessions = 1024;
// A session counts against the caps only once its client has shown that it
// receives at its address (a datagram carrying the session id of the connect
// answer). Until then it waits in a small table of its own, for a short
// time, and the oldest waiting give way to newcomers: connects from forged
// addresses can fill this table, never the server.
constexpr size_t kMaxUnconfirmedSessions = 256;
constexpr auto kUnconfirmedLifetime = 10s;
// The client's roster holds 32 other participants.
constexpr size_t kMaxRoomMembers = 33;
// Room ids and names end up in the clients' 64-byte peer fields.
constexpr size_t kMaxTextBytes = 63;
// A client sends 100 audio frames, one heartbeat and a few speaking changes a
// second; anything well beyond that is a flood and is dropped.
constexpr double kPacketsPerSecond = 250.0;
constexpr double kPacketBurst = 100.0;
constexpr auto kTickPeriod = 10ms;
// After a stall longer than this the tick restarts from now instead of
// running the missed ticks back to back.
constexpr auto kMaxTickLag = 50ms;
constexpr int kExpireEveryTicks = 10;
constexpr int kPollTimeoutMs = 50;
constexpr int kMaxDatagramsPerWake = 256;
constexpr int kSocketBufferBytes = 4 << 20;
// After each change of a room's members, its roster goes out this many more
// times, so that one lost notice does not leave a member with a wrong roster.
constexpr int kRosterRepeats = 2;
constexpr auto kRosterFirstRepeat = 300ms;
constexpr auto kRosterRepeatInterval = 700ms;

/* --- Log --- */

// One line in the service's log (standard error and the log file).
void PrintLogLine(const char* text) { LogSink_Write(text); }

std::string FormatLine(const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    return line;
}

void VoiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VoiceLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintLogLine(FormatLine(format, args).c_str());
    va_end(args);
}

/* --- Records --- */

struct Session {
    uint64_t id = 0;
    sockaddr_in address{};
    std::string peerId;  // what the room members see: random, unrelated to the session id
    uint32_t nextSequence = 0;
    Clock::time_point lastHeard;
    Clock::time_point connectedAt;
    double tokens = kPacketBurst;
    Clock::time_point tokensAt;
    std::string room;  // empty when in no room
    std::string username;
    std::string userId;  // of the voice ticket it joined with; empty without tickets
    VoiceFrameQueue frames;
    // A sealed session's key and window; null for a plain one. Opened under
    // the state lock, sealed when the outbox is flushed.
    std::shared_ptr<VoiceSessionSeal> seal;
    // Its join confirmed Opus: it sends Opus and gets every talker forwarded.
    bool opus = false;
    VoiceTranscoder transcoder;  // for a room that mixes Opus and PCM members
    // The call-state marks the member sent (MSG_CALL_STATE), relayed in the
    // room's rosters, and the audio frames it sent in its room.
    bool muted = false;
    bool deafened = false;
    uint64_t audioFramesIn = 0;
};

struct Room {
    std::vector<Session*> members;  // in order of arrival
    int rosterRepeatsLeft = 0;
    Clock::time_point nextRosterRepeat;
};

// Datagrams and log lines produced under the lock, sent and printed after it.
class Outbox {
public:
    // A sealed session's datagrams keep room for the tag and are sealed at the flush.
    uint8_t* Add(const sockaddr_in& to, uint8_t type, uint64_t sessionId, uint32_t sequence, int payloadLength,
                 std::shared_ptr<const VoiceSessionSeal> seal = nullptr) {
        const size_t offset = m_bytes.size();
        const size_t length = kUdpHeaderSize + static_cast<size_t>(payloadLength);
        m_bytes.resize(offset + length + (seal ? kVoiceSealTagBytes : 0));
        WriteUdpHeader(m_bytes.data() + offset, type, sessionId, sequence);
        m_entries.push_back({to, offset, length, std::move(seal)});
        return m_bytes.data() + offset + kUdpHeaderSize;  // valid until the next Add
    }
    uint8_t* Add(Session* session, uint8_t type, int payloadLength) {
        return Add(session->address, type, session->id, session->nextSequence++, payloadLength, session->seal);
    }
    void AddText(Session* session, uint8_t type, std::string_view text) {
        uint8_t* payload = Add(session, type, static_cast<int>(text.size()));
        std::memcpy(payload, text.data(), text.size());
    }
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        m_logLines.push_back(FormatLine(format, args));
        va_end(args);
    }
    size_t PacketCount() const { return m_entries.size(); }
    void Flush(int socketFd) {
        SealAll();
        SendAll(socketFd);
        for (const std::string& line : m_logLines) PrintLogLine(line.c_str());
        m_bytes.clear();
        m_entries.clear();
        m_logLines.clear();
    }

private:
    struct Entry {
        sockaddr_in to;
        size_t offset;
        size_t length;
        std::shared_ptr<const VoiceSessionSeal> seal;
    };

    // Each listener's datagrams are sealed with that listener's key; one that
    // cannot be sealed (the session's numbers are used up) is not sent.
    void SealAll() {
        size_t kept = 0;
        for (Entry& entry : m_entries) {
            if (entry.seal) {
                uint8_t* datagram = m_bytes.data() + entry.offset;
                const int sealed = entry.seal->Seal(datagram, static_cast<int>(entry.length), datagram,
                                                    static_cast<int>(entry.length) + kVoiceSealTagBytes);
                if (sealed < 0) continue;
                entry.length = static_cast<size_t>(sealed);
                entry.seal.reset();
            }
            m_entries[kept++] = std::move(entry);
        }
        m_entries.resize(kept);
    }

    // One system call per batch rather than per datagram: a tick sends one
    // frame to every listener at once.
    void SendAll(int socketFd) {
        constexpr size_t kBatch = 64;
        mmsghdr messages[kBatch];
        iovec parts[kBatch];
        for (size_t first = 0; first < m_entries.size(); first += kBatch) {
            const size_t count = std::min(kBatch, m_entries.size() - first);
            for (size_t i = 0; i < count; ++i) {
                Entry& entry = m_entries[first + i];
                parts[i] = {m_bytes.data() + entry.offset, entry.length};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &entry.to;
                messages[i].msg_hdr.msg_namelen = sizeof entry.to;
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // A datagram the socket cannot take now is lost, as the network could
            // lose it; the batch goes on after it.
            for (size_t sent = 0; sent < count;) {
                const int result = sendmmsg(socketFd, messages + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
                sent += result > 0 ? static_cast<size_t>(result) : 1;
            }
        }
    }

    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_logLines;
};

/* --- Module state --- */

struct ServerState {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::unique_ptr<Session>> sessions;
    std::unordered_map<uint64_t, Session*> sessionsByAddress;
    std::unordered_map<std::string, Room> rooms;
    VoiceAddressCounts perAddress;
    // Sessions not confirmed yet: counted apart, in no room, never sent to
    // except the connect answer.
    std::unordered_map<uint64_t, std::unique_ptr<Session>> unconfirmed;
    std::unordered_map<uint64_t, Session*> unconfirmedByAddress;
    VoiceAddressCounts unconfirmedPerAddress;
    VoiceServerStats stats;
    // Mixer scratch, used by the tick thread only (under the lock).
    VoiceRoomMix mix;
    std::vector<const int16_t*> roomFrames;
};

ServerState g_state;
std::mutex g_lifecycleMutex;  // serialises Start and Stop
bool g_running = false;       // guarded by g_lifecycleMutex
int g_socket = -1;
std::atomic<int> g_port{0};
std::atomic<bool> g_stopRequested{false};
std::atomic<uint32_t> g_sessionTimeoutMs{30000};
// A client sends its connect again while no answer has reached it, for up
// to 5 s: within that time a connect from the same socket is the same client
// asking again, and gets the same session.
std::atomic<uint32_t> g_connectRetryWindowMs{5000};

// The CPU-time clock of one of our threads, readable from any thread while it runs.
class ThreadCpuClock {
public:
    void RecordCallingThread() {
        clockid_t id;
        if (pthread_getcpuclockid(pthread_self(), &id) != 0) return;
        m_id.store(id);
        m_valid.store(true);
    }
    void Forget() { m_valid.store(false); }
    double Seconds() const {
        timespec spent{};
        if (!m_valid.load() || clock_gettime(m_id.load(), &spent) != 0) return 0;
        return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
    }

private:
    std::atomic<clockid_t> m_id{0};
    std::atomic<bool> m_valid{false};
};

ThreadCpuClock g_receiveCpu;
ThreadCpuClock g_tickCpu;
WorkerThread g_receiveThread;
WorkerThread g_tickThread;

uint64_t AddressKey(const sockaddr_in& address) {
    return (static_cast<uint64_t>(ntohl(address.sin_addr.s_addr)) << 16) | ntohs(address.sin_port);
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string AddressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    char text[64];
    Text_Format(text, sizeof text, "%s:%d", host, ntohs(address.sin_port));
    return text;
}

/* --- Notices --- */

void AppendPeer(std::string* json, const Session* member) {
    json->append("{\"id\":");
    VoiceJson_AppendString(json, member->peerId);
    json->append(",\"username\":");
    VoiceJson_AppendString(json, member->username);
    // Only members that sent marks have them: the others' entries stay as they were.
    if (member->muted) json->append(",\"muted\":true");
    if (member->deafened) json->append(",\"deafened\":true");
    json->push_back('}');
}

// ,"existingPeers":[every member]} closing the notice.
void AppendAllPeers(std::string* json, const Room& room) {
    json->append(",\"existingPeers\":[");
    for (size_t i = 0; i < room.members.size(); ++i) {
        if (i > 0) json->push_back(',');
        AppendPeer(json, room.members[i]);
    }
    json->append("]}");
}

// The joiner's answer lists the other members; the others' notice lists the
// whole room (with ids, so speaking notices can be matched) and names the
// newcomer first, where the clients look for it.
std::string JoinAnswer(const Session* joiner, const Room& room) {
    std::string json = "{\"roomId\":";
    VoiceJson_AppendString(&json, joiner->room);
    json.append(",\"existingPeers\":[");
    bool first = true;
    for (const Session* member : room.members) {
        if (member == joiner) continue;
        if (!first) json.push_back(',');
        AppendPeer(&json, member);
        first = false;
    }
    json.append("]");
    if (joiner->opus) json.append(",\"codec\":\"opus\"");
    json.push_back('}');
    return json;
}

std::string PeerJoinedNotice(const Session* joiner, const Room& room) {
    std::string json = "{\"username\":";
    VoiceJson_AppendString(&json, joiner->username);
    json.append(",\"peerId\":");
    VoiceJson_AppendString(&json, joiner->peerId);
    json.append(",\"roomId\":");
    VoiceJson_AppendString(&json, joiner->room);
    AppendAllPeers(&json, room);
    return json;
}

// The whole room, for the repeats after a change: "existingPeers" rebuilds
// the roster, so a member that missed a join or a departure catches up.
std::string RosterNotice(const std::string& roomId, const Room& room) {
    std::string json = "{\"roomId\":";
    VoiceJson_AppendString(&json, roomId);
    AppendAllPeers(&json, room);
    return json;
}

std::string PeerLeftNotice(const Session* leaver) {
    std::string json = "{\"peerId\":";
    VoiceJson_AppendString(&json, leaver->peerId);
    json.append(",\"username\":");
    VoiceJson_AppendString(&json, leaver->username);
    json.push_back('}');
    return json;
}

std::string SpeakingNotice(const Session* speaker, bool speaking) {
    std::string json = "{\"peerId\":";
    VoiceJson_AppendString(&json, speaker->peerId);
    json.append(speaking ? ",\"speaking\":true}" : ",\"speaking\":false}");
    return json;
}

/* --- Rooms and sessions (callers hold g_state.mutex) --- */

void ScheduleRosterRepeats(Room* room) {
    room->rosterRepeatsLeft = kRosterRepeats;
    room->nextRosterRepeat = Clock::now() + kRosterFirstRepeat;
}

// Tick thread: sends the rosters whose repeat is due.
void RepeatRosterNotices(Clock::time_point now, Outbox* out) {
    for (auto& [roomId, room] : g_state.rooms) {
        if (room.rosterRepeatsLeft == 0 || now < room.nextRosterRepeat) continue;
        --room.rosterRepeatsLeft;
        room.nextRosterRepeat = now + kRosterRepeatInterval;
        const std::string notice = RosterNotice(roomId, room);
        for (Session* member : room.members) out->AddText(member, MSG_ROOM_UPDATE, notice);
    }
}

void LeaveRoom(Session* session, Outbox* out) {
    if (session->room.empty()) return;
    auto found = g_state.rooms.find(session->room);
    if (found != g_state.rooms.end()) {
        std::vector<Session*>& members = found->second.members;
        members.erase(std::remove(members.begin(), members.end(), session), members.end());
        const std::string notice = PeerLeftNotice(session);
        for (Session* member : members) out->AddText(member, MSG_PEER_LEFT, notice);
        if (members.empty()) {
            g_state.rooms.erase(found);
        } else {
            ScheduleRosterRepeats(&found->second);
        }
    }
    out->Log("voice session %s left room %s after %llu audio frames", session->peerId.c_str(), session->room.c_str(),
             static_cast<unsigned long long>(session->audioFramesIn));
    session->audioFramesIn = 0;
    session->room.clear();
    session->frames.Clear();
    session->transcoder.Reset();
}

void EndSession(Session* session, const char* reason, Outbox* out) {
    LeaveRoom(session, out);
    out->Log("voice session %s ended (%s)", session->peerId.c_str(), reason);
    g_state.perAddress.Remove(session->address.sin_addr.s_addr);
    g_state.sessionsByAddress.erase(AddressKey(session->address));
    g_state.sessions.erase(session->id);  // frees session
}

void SendError(Session* session, std::string_view text, Outbox* out) { out->AddText(session, MSG_ERROR, text); }

// Token bucket per session: true when this datagram is within the allowed rate.
bool TakeToken(Session* session, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - session->tokensAt).count();
    session->tokens = std::min(kPacketBurst, session->tokens + elapsed * kPacketsPerSecond);
    session->tokensAt = now;
    if (session->tokens < 1.0) return false;
    session->tokens -= 1.0;
    return true;
}

/* --- Admission (callers hold g_state.mutex) --- */

// Random ids for a new session: the session id, known only to its own socket,
// and the peer id the room members see.
void AssignIds(Session* session) {
    session->id = VoiceAdmission_NewSessionId(
        [](uint64_t id) { return g_state.sessions.count(id) > 0 || g_state.unconfirmed.count(id) > 0; });
    session->peerId = VoiceAdmission_NewPeerId();
}

void RefuseConnect(const sockaddr_in& from, std::string_view text, Outbox* out) {
    uint8_t* payload = out->Add(from, MSG_ERROR, 0, 0, static_cast<int>(text.size()));
    std::memcpy(payload, text.data(), text.size());
}

// Why the join may not go on (no valid ticket for the room), or empty.
std::string JoinTicketRefusal(const Session* session, std::string_view json, const std::string& roomId,
                              VoiceTicketHolder* holder) {
    std::string ticket;
    if (!VoiceJson_FindString(json, "ticket", &ticket)) ticket.clear();
    return VoiceTickets_CheckJoin(ticket, roomId, AddressKey(session->address), holder);
}

// Why the ticket's holder may not speak under this name in the room, or
// empty: another member's user name, or a name someone else uses there.
std::string JoinNameRefusal(const Session* session, const VoiceTicketHolder& holder, const std::string& username,
                            const std::string& roomId) {
    if (holder.userId.empty()) return "";  // joins without tickets carry no identity
    std::string refusal = VoiceTickets_NameRefusal(holder, username);
    if (!refusal.empty()) return refusal;
    auto room = g_state.rooms.find(roomId);
    if (room == g_state.rooms.end() || VoiceTickets_SameName(username, holder.username)) return "";
    for (const Session* member : room->second.members) {
        if (member != session && member->userId != holder.userId && VoiceTickets_SameName(member->username, username))
            return "Someone else in this voice room already uses this name";
    }
    return "";
}

/* --- Sealed sessions (callers hold g_state.mutex) --- */

// A connect that names a key (its payload is the key's id) opens a sealed
// session; one with no payload a plain one. False, with the refusal queued,
// for a key that is unknown, expired or another socket's.
bool ClaimConnectKey(const sockaddr_in& from, const uint8_t* payload, int length,
                     std::shared_ptr<const VoiceKey>* key, Outbox* out) {
    if (length != kVoiceKeyIdBytes) return true;
    *key = VoiceKeys_Claim(payload, AddressKey(from));
    if (*key) return true;
    RefuseConnect(from, "The voice key is not valid or has expired", out);
    return false;
}

// A connect again from a session's socket is the same client asking again
// only with the same key (or, plain, with none).
bool SameSealing(const Session* known, const std::shared_ptr<const VoiceKey>& key) {
    if (!known->seal || !key) return !known->seal && !key;
    uint8_t id[kVoiceKeyIdBytes];
    VoiceSeal_KeyId(*key, id);
    return known->seal->SameKey(id);
}

// A sealed session's datagram opened in place: its plain length, or -1 when
// it fails to open or repeats one (dropped and counted, never parsed).
int OpenSessionDatagram(Session* session, uint8_t* data, int length) {
    if (!session->seal) return length;
    const int opened = session->seal->Open(data, length);
    if (opened < 0) {
        ++g_state.stats.datagramsDropped;
        ++g_state.stats.datagramsUnopened;
    }
    return opened;
}

/* --- Handlers (callers hold g_state.mutex) --- */

// A connect from the socket of a session opened moments ago is that client
// asking again (our answer was lost or late): it gets the same session.
bool AnswerRepeatedConnect(Session* known, Clock::time_point now, Outbox* out) {
    if (now - known->connectedAt >= std::chrono::milliseconds(g_connectRetryWindowMs.load())) return false;
    if (TakeToken(known, now)) {
        out->Add(known, MSG_CONNECT_ACK, 0);
    } else {
        ++g_state.stats.datagramsDropped;
    }
    return true;
}

// Why a session for this address may not be had, or empty. Only confirmed
// sessions count; the one a connect would replace makes room for it.
const char* CapRefusal(const sockaddr_in& from, const Session* replaced) {
    const size_t mine = replaced ? 1 : 0;
    if (g_state.sessions.size() - mine >= kMaxSessions) return "The voice server is full";
    if (g_state.perAddress.Count(from.sin_addr.s_addr) - mine >= kMaxVoiceSessionsPerAddress)
        return "Too many voice sessions from this address";
    return nullptr;
}

void ForgetUnconfirmed(Session* session) {
    g_state.unconfirmedPerAddress.Remove(session->address.sin_addr.s_addr);
    g_state.unconfirmedByAddress.erase(AddressKey(session->address));
    g_state.unconfirmed.erase(session->id);  // frees session
}

// Drops the oldest unconfirmed session that matches, if any.
template <typename Match>
void DropOldestUnconfirmed(Match matches) {
    Session* oldest = nullptr;
    for (auto& [id, session] : g_state.unconfirmed) {
        if (matches(*session) && (!oldest || session->connectedAt < oldest->connectedAt)) oldest = session.get();
    }
    if (oldest) ForgetUnconfirmed(oldest);
}

// Room for one more unconfirmed session from this address: the oldest of
// its own give way first, then the oldest of all.
void MakeRoomForUnconfirmed(uint32_t address) {
    if (!g_state.unconfirmedPerAddress.HasRoom(address))
        DropOldestUnconfirmed([address](const Session& session) { return session.address.sin_addr.s_addr == address; });
    if (g_state.unconfirmed.size() >= kMaxUnconfirmedSessions) DropOldestUnconfirmed([](const Session&) { return true; });
}

void HandleConnect(const sockaddr_in& from, const uint8_t* payload, int length, Clock::time_point now, Outbox* out) {
    std::shared_ptr<const VoiceKey> sealKey;
    if (!ClaimConnectKey(from, payload, length, &sealKey, out)) return;
    const uint64_t key = AddressKey(from);
    auto waiting = g_state.unconfirmedByAddress.find(key);
    if (waiting != g_state.unconfirmedByAddress.end()) {
        // Asking again before it confirmed: the same session. With another
        // key it is a new connection, and the one still waiting goes.
        if (!SameSealing(waiting->second, sealKey)) {
            ForgetUnconfirmed(waiting->second);
        } else {
            if (TakeToken(waiting->second, now)) out->Add(waiting->second, MSG_CONNECT_ACK, 0);
            else ++g_state.stats.datagramsDropped;
            return;
        }
    }
    auto known = g_state.sessionsByAddress.find(key);
    Session* replaced = known != g_state.sessionsByAddress.end() ? known->second : nullptr;
    if (replaced && SameSealing(replaced, sealKey) && AnswerRepeatedConnect(replaced, now, out)) return;
    double tokens = kPacketBurst;
    Clock::time_point tokensAt = now;
    if (replaced) {
        // A new connection from the same socket replaces the old session once
        // it is confirmed (a forged connect never is). It keeps the old rate
        // budget, so a flood of connects stays a flood.
        if (!TakeToken(replaced, now)) {
            ++g_state.stats.datagramsDropped;
            return;
        }
        tokens = replaced->tokens;
        tokensAt = replaced->tokensAt;
    }
    if (const char* refusal = CapRefusal(from, replaced)) {
        RefuseConnect(from, refusal, out);
        return;
    }
    MakeRoomForUnconfirmed(from.sin_addr.s_addr);
    auto session = std::make_unique<Session>();
    AssignIds(session.get());
    session->address = from;
    session->lastHeard = now;
    session->connectedAt = now;
    session->tokens = tokens;
    session->tokensAt = tokensAt;
    if (sealKey) session->seal = std::make_shared<VoiceSessionSeal>(*sealKey, VoiceDirection::ToClient);
    Session* created = session.get();
    g_state.unconfirmed.emplace(created->id, std::move(session));
    g_state.unconfirmedByAddress[key] = created;
    g_state.unconfirmedPerAddress.Add(from.sin_addr.s_addr);
    out->Add(created, MSG_CONNECT_ACK, 0);
}

// The client of an unconfirmed session sent its first datagram with the
// session id: it receives at that address. The session now counts (and
// replaces an older one of the same socket); null when the caps refuse it.
Session* ConfirmSession(Session* waiting, Outbox* out) {
    std::unique_ptr<Session> owned = std::move(g_state.unconfirmed[waiting->id]);
    ForgetUnconfirmed(waiting);
    const uint64_t key = AddressKey(owned->address);
    auto known = g_state.sessionsByAddress.find(key);
    if (known != g_state.sessionsByAddress.end()) EndSession(known->second, "replaced by a new connection", out);
    if (const char* refusal = CapRefusal(owned->address, nullptr)) {
        SendError(owned.get(), refusal, out);
        return nullptr;
    }
    Session* session = owned.get();
    g_state.sessions.emplace(session->id, std::move(owned));
    g_state.sessionsByAddress[key] = session;
    g_state.perAddress.Add(session->address.sin_addr.s_addr);
    out->Log("voice session %s connected from %s", session->peerId.c_str(), AddressText(session->address).c_str());
    return session;
}

void HandleJoin(Session* session, std::string_view json, Outbox* out) {
    std::string roomId;
    std::string username;
    if (!VoiceJson_FindString(json, "roomId", &roomId) || roomId.empty()) {
        SendError(session, "The join request has no room id", out);
        return;
    }
    if (!VoiceJson_FindString(json, "username", &username) || username.empty()) {
        SendError(session, "The join request has no user name", out);
        return;
    }
    if (roomId.size() > kMaxTextBytes || !VoiceJson_IsCleanText(roomId)) {
        SendError(session, "The room id is not valid", out);
        return;
    }
    if (!VoiceJson_IsCleanText(username)) {
        SendError(session, "The user name is not valid", out);
        return;
    }
    // Cut as the clients' 64-byte name fields would, on a character boundary.
    username.resize(Text_Utf8BoundaryPrefix(username.data(), std::min(username.size(), kMaxTextBytes)));
    VoiceTicketHolder holder;
    std::string refusal = JoinTicketRefusal(session, json, roomId, &holder);
    if (refusal.empty()) refusal = JoinNameRefusal(session, holder, username, roomId);
    if (!refusal.empty()) {
        SendError(session, refusal, out);
        return;
    }
    session->userId = holder.userId;

    const bool opus = VoiceTranscoder_JoinOffersOpus(json);
    if (session->room == roomId && session->username == username && session->opus == opus) {
        out->AddText(session, MSG_JOIN_ROOM, JoinAnswer(session, g_state.rooms[roomId]));
        return;
    }
    auto target = g_state.rooms.find(roomId);
    const bool sameRoom = session->room == roomId;
    if (!sameRoom && target != g_state.rooms.end() && target->second.members.size() >= kMaxRoomMembers) {
        SendError(session, "The voice room is full", out);
        return;
    }
    LeaveRoom(session, out);  // also a rename inside the same room: leave, then join as the new name
    session->opus = opus;
    Room& room = g_state.rooms[roomId];
    session->room = roomId;
    session->username = username;
    room.members.push_back(session);
    out->AddText(session, MSG_JOIN_ROOM, JoinAnswer(session, room));
    const std::string notice = PeerJoinedNotice(session, room);
    for (Session* member : room.members) {
        if (member != session) out->AddText(member, MSG_PEER_JOINED, notice);
    }
    ScheduleRosterRepeats(&room);
    out->Log("voice session %s joined room %s as %s", session->peerId.c_str(), roomId.c_str(),
             username.c_str());
}

void HandleSpeaking(Session* session, const uint8_t* payload, int length, Outbox* out) {
    auto room = g_state.rooms.find(session->room);
    if (length < 1 || room == g_state.rooms.end()) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    const std::string notice = SpeakingNotice(session, payload[0] != 0);
    for (Session* member : room->second.members) {
        // An Opus member tells who speaks from the forwarded packets themselves.
        if (member != session && !member->opus) out->AddText(member, MSG_SPEAKING, notice);
    }
}

/* --- Forwarding and transcoding (callers hold g_state.mutex) --- */

// A talker's Opus packet to every other Opus member at once, naming the talker.
void ForwardOpus(Session* talker, const Room& room, uint32_t timestamp, uint32_t sequence, const uint8_t* packet,
                 int length, Outbox* out) {
    uint8_t payload[kForwardedMaxPayload];
    const int bytes =
        ForwardedAudio_Write(timestamp, sequence, talker->peerId.c_str(), packet, length, payload, sizeof payload);
    if (bytes < 0) return;
    for (Session* member : room.members) {
        if (member == talker || !member->opus) continue;
        std::memcpy(out->Add(member, MSG_AUDIO, bytes), payload, static_cast<size_t>(bytes));
        ++g_state.stats.audioPacketsForwarded;
    }
}

bool RoomHas(const Room& room, bool opus, const Session* except) {
    for (const Session* member : room.members) {
        if (member != except && member->opus == opus) return true;
    }
    return false;
}

// Audio from a member: Opus goes on as it comes to the Opus members and, decoded,
// into the mix for the PCM members; PCM goes into the mix and, encoded, to the
// Opus members. A room with members of one kind does no codec work.
void HandleMemberAudio(Session* session, uint32_t sequence, const uint8_t* payload, int length, Outbox* out) {
    auto found = g_state.rooms.find(session->room);
    if (found == g_state.rooms.end()) return;
    const Room& room = found->second;
    const uint32_t timestamp = ReadBigEndian32(payload);
    const uint8_t* frame = payload + 4;
    const int frameLength = length - 4;
    const uint32_t now = Platform_GetTickMs();
    if (!session->opus) {
        session->frames.Push(sequence, timestamp, frame, frameLength, now);
        if (!RoomHas(room, true, session)) return;
        uint8_t packet[kForwardedMaxPacketBytes];
        uint32_t stamp = timestamp;
        const int bytes = session->transcoder.EncodePcm(frame, frameLength, timestamp, packet, sizeof packet, &stamp);
        if (bytes > 0) ForwardOpus(session, room, stamp, sequence, packet, bytes, out);
        return;
    }
    if (frameLength > kForwardedMaxPacketBytes) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    if (RoomHas(room, false, session)) {
        int16_t frames[kTranscodeMaxFrames][kVoiceFrameSamples];
        const int count = session->transcoder.DecodeOpus(frame, frameLength, frames);
        if (count < 0) {
            ++g_state.stats.datagramsDropped;  // not played as noise, not passed on
            return;
        }
        // Each 10 ms part in its place: the parts' sequence numbers and stamps follow on.
        for (int i = 0; i < count; ++i) {
            uint8_t bytes[kVoiceFrameBytes];
            VoiceMixer_EncodeFrame(frames[i], bytes);
            session->frames.Push(sequence * kTranscodeMaxFrames + static_cast<uint32_t>(i),
                                 timestamp + static_cast<uint32_t>(i) * VoiceFrameQueue::kTickMs, bytes,
                                 kVoiceFrameBytes, now);
        }
    } else if (OpusVoice_PacketSamples(frame, frameLength) < 1) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    ForwardOpus(session, room, timestamp, sequence, frame, frameLength, out);
}

// A member's muted and deafened marks: the whole room gets the roster with them.
void HandleCallState(Session* session, const uint8_t* payload, int length, Outbox* out) {
    auto room = g_state.rooms.find(session->room);
    if (length < 1 || room == g_state.rooms.end()) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    session->muted = (payload[0] & kCallStateMuted) != 0;
    session->deafened = (payload[0] & kCallStateDeafened) != 0;
    out->Log("voice session %s call state muted=%d deafened=%d after %llu audio frames", session->peerId.c_str(),
             session->muted ? 1 : 0, session->deafened ? 1 : 0, static_cast<unsigned long long>(session->audioFramesIn));
    const std::string notice = RosterNotice(session->room, room->second);
    for (Session* member : room->second.members) out->AddText(member, MSG_ROOM_UPDATE, notice);
}

void HandleSessionDatagram(Session* session, uint8_t type, uint32_t sequence, const uint8_t* payload, int length,
                           Outbox* out) {
    switch (type) {
        case MSG_HEARTBEAT: {
            const int echoed = std::min(length, 4);
            std::memcpy(out->Add(session, MSG_HEARTBEAT_ACK, echoed), payload, static_cast<size_t>(echoed));
            break;
        }
        case MSG_JOIN_ROOM:
            HandleJoin(session, std::string_view(reinterpret_cast<const char*>(payload), static_cast<size_t>(length)),
                       out);
            break;
        case MSG_LEAVE_ROOM:
            LeaveRoom(session, out);
            break;
        case MSG_DISCONNECT:
            EndSession(session, "disconnected", out);
            break;
        case MSG_AUDIO:
            // Timestamp plus at least one whole sample (or an Opus byte); frames outside a room go nowhere.
            if (length < (session->opus ? 5 : 6) || session->room.empty()) {
                ++g_state.stats.datagramsDropped;
                break;
            }
            HandleMemberAudio(session, sequence, payload, length, out);
            ++session->audioFramesIn;
            break;
        case MSG_SPEAKING:
            HandleSpeaking(session, payload, length, out);
            break;
        case MSG_CALL_STATE:
            HandleCallState(session, payload, length, out);
            break;
        default:  // unknown, or a type only the server sends
            ++g_state.stats.datagramsDropped;
            break;
    }
}

void HandleDatagram(uint8_t* data, int length, const sockaddr_in& from, Outbox* out) {
    uint8_t type = 0;
    uint64_t sessionId = 0;
    uint32_t sequence = 0;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(g_state.mutex);
    ++g_state.stats.datagramsReceived;
    if (!ParseUdpHeader(data, length, &type, &sessionId, &sequence)) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    if (type == MSG_CONNECT) {
        HandleConnect(from, data + kUdpHeaderSize, length - kUdpHeaderSize, now, out);
        return;
    }
    // Only the session's own socket speaks for it: a datagram naming the
    // session from anywhere else is a spoof (or a stale client) and is dropped.
    auto found = g_state.sessions.find(sessionId);
    auto waiting = g_state.unconfirmed.find(sessionId);
    Session* session = found != g_state.sessions.end()       ? found->second.get()
                       : waiting != g_state.unconfirmed.end() ? waiting->second.get()
                                                              : nullptr;
    if (!session || !SameAddress(session->address, from)) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    // A sealed session is confirmed only by a datagram that opens.
    length = OpenSessionDatagram(session, data, length);
    if (length < 0) return;
    if (!TakeToken(session, now)) {
        ++g_state.stats.datagramsDropped;
        return;
    }
    if (found == g_state.sessions.end() && !(session = ConfirmSession(session, out))) return;
    session->lastHeard = now;
    HandleSessionDatagram(session, type, sequence, data + kUdpHeaderSize, length - kUdpHeaderSize, out);
}

/* --- Tick: mixing and time-outs (callers hold g_state.mutex) --- */

void MixRooms(Outbox* out) {
    const uint32_t timestamp = Platform_GetTickMs();
    for (auto& [roomId, room] : g_state.rooms) {
        std::vector<const int16_t*>& frames = g_state.roomFrames;
        frames.clear();
        bool anyFrame = false;
        for (Session* member : room.members) {
            frames.push_back(member->frames.Take(timestamp));
            anyFrame = anyFrame || frames.back() != nullptr;
        }
        if (!anyFrame) continue;  // silence costs nothing
        VoiceMixer_MixRoom(frames.data(), static_cast<int>(frames.size()), &g_state.mix);
        for (size_t m = 0; m < room.members.size(); ++m) {
            const int16_t* mixed = g_state.mix.output[m];
            if (!mixed || room.members[m]->opus) continue;  // Opus members get the talkers forwarded
            uint8_t* payload = out->Add(room.members[m], MSG_AUDIO, 4 + kVoiceFrameBytes);
            WriteBigEndian32(payload, timestamp);
            VoiceMixer_EncodeFrame(mixed, payload + 4);
            ++g_state.stats.audioPacketsSent;
        }
    }
}

void ExpireSessions(Clock::time_point now, Outbox* out) {
    const auto timeout = std::chrono::milliseconds(g_sessionTimeoutMs.load());
    std::vector<Session*> silent;
    for (auto& [id, session] : g_state.sessions) {
        if (now - session->lastHeard >= timeout) silent.push_back(session.get());
    }
    for (Session* session : silent) {
        out->Add(session, MSG_DISCONNECT, 0);
        EndSession(session, "silent for too long", out);
    }
    // Unconfirmed ones go without a word: their address may be forged.
    for (auto it = g_state.unconfirmed.begin(); it != g_state.unconfirmed.end();) {
        Session* session = (it++)->second.get();
        if (now - session->connectedAt >= kUnconfirmedLifetime) ForgetUnconfirmed(session);
    }
}

/* --- Threads --- */

void ReceiveLoop() {
    g_receiveCpu.RecordCallingThread();
    std::vector<uint8_t> buffer(kUdpBufferSize);
    Outbox out;
    pollfd watch{g_socket, POLLIN, 0};
    while (!g_stopRequested.load()) {
        if (poll(&watch, 1, kPollTimeoutMs) <= 0) continue;
        for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = recvfrom(g_socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length < 0) break;
            if (fromLength != sizeof from || from.sin_family != AF_INET) continue;
            HandleDatagram(buffer.data(), static_cast<int>(length), from, &out);
            if (out.PacketCount() >= 64) out.Flush(g_socket);
        }
        out.Flush(g_socket);
    }
}

void TickLoop() {
    g_tickCpu.RecordCallingThread();
    Outbox out;
    int ticksToExpiry = kExpireEveryTicks;
    // Absolute deadlines: the cadence does not drift with the work done per tick.
    Clock::time_point deadline = Clock::now() + kTickPeriod;
    while (!g_stopRequested.load()) {
        std::this_thread::sleep_until(deadline);
        const Clock::time_point start = Clock::now();
        deadline = (start - deadline > kMaxTickLag ? start : deadline) + kTickPeriod;
        {
            std::lock_guard<std::mutex> lock(g_state.mutex);
            MixRooms(&out);
            RepeatRosterNotices(start, &out);
            if (--ticksToExpiry == 0) {
                ticksToExpiry = kExpireEveryTicks;
                ExpireSessions(start, &out);
            }
        }
        out.Flush(g_socket);
        const auto workMicros = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        std::lock_guard<std::mutex> lock(g_state.mutex);
        ++g_state.stats.ticks;
        g_state.stats.tickWorkMicrosTotal += workMicros;
        g_state.stats.tickWorkMicrosMax = std::max(g_state.stats.tickWorkMicrosMax, workMicros);
    }
}

bool ResolveAddress(const char* address, int port, sockaddr_in* out) {
    if (port < 0 || port > 65535) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    if (!address || !*address) address = "127.0.0.1";
    if (inet_pton(AF_INET, address, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &found) != 0 || !found) return false;
    out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

void ResetState() {
    std::lock_guard<std::mutex> lock(g_state.mutex);
    g_state.sessions.clear();
    g_state.sessionsByAddress.clear();
    g_state.perAddress.Clear();
    g_state.unconfirmed.clear();
    g_state.unconfirmedByAddress.clear();
    g_state.unconfirmedPerAddress.Clear();
    g_state.rooms.clear();
    g_state.stats = VoiceServerStats{};
}

}  // namespace

/* --- Public interface --- */

bool VoiceServer_Start(const char* address, int port) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    if (g_running) {
        VoiceLog("voice error: the server is already running");
        return false;
    }
    sockaddr_in bindAddress{};
    if (!ResolveAddress(address, port, &bindAddress)) {
        VoiceLog("voice error: invalid address %s:%d", address ? address : "", port);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VoiceLog("voice error: could not create the UDP socket: %s", std::strerror(errno));
        return false;
    }
    // Room for bursts from many talkers; the kernel caps these at its own limits.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        VoiceLog("voice error: could not bind UDP %s: %s", AddressText(bindAddress).c_str(),
                 std::strerror(errno));
        close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);

    ResetState();
    g_socket = fd;
    g_port.store(ntohs(bound.sin_port));
    g_stopRequested.store(false);
    g_receiveCpu.Forget();
    g_tickCpu.Forget();
    if (!g_receiveThread.Start(ReceiveLoop) || !g_tickThread.Start(TickLoop)) {
        g_stopRequested.store(true);
        g_receiveThread.Join(2000);
        g_tickThread.Join(2000);
        close(fd);
        g_socket = -1;
        g_port.store(0);
        VoiceLog("voice error: could not start the threads");
        return false;
    }
    g_running = true;
    VoiceLog("UDP voice listening on %s", AddressText(bound).c_str());
    return true;
}

void VoiceServer_Stop() {
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    if (!g_running) return;
    g_stopRequested.store(true);
    g_receiveThread.Join(2000);
    g_tickThread.Join(2000);
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(g_state.mutex);
        for (auto& [id, session] : g_state.sessions) out.Add(session.get(), MSG_DISCONNECT, 0);
        out.Log("voice server stopped; %zu session(s) ended", g_state.sessions.size());
    }
    out.Flush(g_socket);
    ResetState();
    g_receiveCpu.Forget();
    g_tickCpu.Forget();
    close(g_socket);
    g_socket = -1;
    g_port.store(0);
    g_running = false;
}

int VoiceServer_GetPort() { return g_port.load(); }

void VoiceServer_SetSessionTimeoutMs(uint32_t timeoutMs) { g_sessionTimeoutMs.store(timeoutMs); }

std::string VoiceServer_PeerIdOf(uint64_t sessionId) {
    std::lock_guard<std::mutex> lock(g_state.mutex);
    auto found = g_state.sessions.find(sessionId);
    if (found != g_state.sessions.end()) return found->second->peerId;
    auto waiting = g_state.unconfirmed.find(sessionId);
    return waiting == g_state.unconfirmed.end() ? "" : waiting->second->peerId;
}

void VoiceServer_SetConnectRetryWindowMs(uint32_t windowMs) { g_connectRetryWindowMs.store(windowMs); }

bool VoiceServer_GetStats(VoiceServerStats* out) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    if (!g_running || !out) return false;
    {
        std::lock_guard<std::mutex> lock(g_state.mutex);
        *out = g_state.stats;
        out->sessions = static_cast<uint32_t>(g_state.sessions.size());
        out->unconfirmedSessions = static_cast<uint32_t>(g_state.unconfirmed.size());
        out->rooms = static_cast<uint32_t>(g_state.rooms.size());
    }
    out->threadCpuSeconds = g_receiveCpu.Seconds() + g_tickCpu.Seconds();
    return true;
}
