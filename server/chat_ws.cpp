// Chat WebSocket connections and their requests.
#include "server/chat_ws.h"

#include "server/connection_slots.h"
#include "server/input_rules.h"
#include "server/instance_notices.h"
#include "server/json_input.h"
#include "server/json_writer.h"
#include "server/server_crypto.h"
#include "server/service_log.h"
#include "server/session_auth.h"
#include "server/websocket.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

// The client reads at most 65535 bytes of one frame: pages stay below.
static const size_t kHistoryPageBudgetBytes = 60000;
static const int kDefaultHistoryLimit = 100;
static const int kMaxHistoryLimit = 200;
static const guint kAuthTimeoutSeconds = 30;
// Requests per connection: a burst of 120, then 60 per second.
static const double kBurstFrames = 120.0;
static const double kFramesPerSecond = 60.0;
// A client that keeps flooding after being told is disconnected.
static const int kMaxDroppedFrames = 600;
// Beyond these many open sockets, in all or from one client address (and of
// those, not yet signed in), new ones are closed at once ("try again later").
static const size_t kMaxConnections = 1024;
static const size_t kMaxConnectionsPerAddress = 32;
static const size_t kMaxUnauthenticatedPerAddress = 8;
// Sockets not signed in yet have a cap of their own, well below the total:
// beyond it the oldest of them goes, so a crowd of them can never keep
// signed-in users out (a new socket signs in within a round trip).
static const size_t kMaxUnauthenticated = 256;

struct ChatConnection {
    WsConnection* ws = nullptr;
    std::string address;
    bool authenticated = false;
    bool countedUnauthenticated = true;
    bool evicted = false;  // closed to make room for a newer one; its frames are ignored
    UserRecord user;
    std::string tokenDigest;  // of the token that authenticated the connection
    // Spaces whose room:created and room:deleted events go to this connection.
    std::set<std::string> roomSpaces;
    // Spaces whose new messages and stream status changes go to this connection.
    std::set<std::string> messageSpaces;
    double tokens = kBurstFrames;
    gint64 lastRefillUs = 0;
    bool warnedFlood = false;
    int droppedFrames = 0;
    // GLib source id of the sign-in timer; 0 when there is no source left to remove.
    guint authTimer = 0;
};

// A screen share: the connection that announced it, and the user and session
// it was announced for (a request may carry another session's token).
struct StreamEntry {
    ChatConnection* connection = nullptr;
    UserRecord publisher;
    std::string tokenDigest;
};

static std::vector<ChatConnection*> g_connections;
static AddressCounter g_connectionsPerAddress;
static AddressCounter g_unauthenticatedPerAddress;
static size_t g_unauthenticated = 0;
static size_t g_evicted = 0;  // closing; they no longer count against the total
// spaceId -> publisher user id -> the share.
static std::map<std::string, std::map<std::string, StreamEntry>> g_streams;

/* --- Frames --- */

static void Send(ChatConnection* connection, const std::string& frame) { connection->ws->SendText(frame); }

// requestType repeats the type of the failed request. It is empty when no type could be read or
// when the frame was turned away before parsing.
static void SendError(ChatConnection* connection, const std::string& requestType, const std::string& text) {
    JsonWriter writer;
    writer.BeginObject().Field("type", "error").Field("requestType", requestType).Field("error", text).EndObject();
    Send(connection, writer.Text());
}

std::string ChatWs_RoomJson(const RoomRecord& room) {
    JsonWriter writer;
    writer.BeginObject()
        .Field("id", room.id)
        .Field("name", room.name)
        .Field("spaceId", room.spaceId)
        .Field("createdByUserId", room.createdByUserId)
        .Field("createdAt", room.createdAt)
        .EndObject();
    return writer.Text();
}

static std::string MessageJson(const MessageRecord& message) {
    // Text last: the client scans sender, time and text forward from one position.
    JsonWriter writer;
    // The seq goes out as a decimal string, a form that ReadCursor accepts back as "before".
    writer.BeginObject()
        .Field("id", std::to_string(message.seq))
        .Field("spaceId", message.spaceId)
        .Field("roomId", "")
        .Field("senderUserId", message.senderUserId)
        .Field("senderDisplayName", message.senderName)
        .Field("createdAt", message.createdAt)
        .Field("text", message.text)
        .EndObject();
    return writer.Text();
}

static std::string StreamStatusJson(const std::string& spaceId, const UserRecord& publisher, bool streaming) {
    JsonWriter writer;
    writer.BeginObject()
        .Field("type", "stream:status")
        .Field("spaceId", spaceId)
        .Field("publisherUserId", publisher.id)
        .Field("publisherUsername", publisher.username)
        .Field("isStreaming", streaming)
        .EndObject();
    return writer.Text();
}

// The sender gets no special treatment: it sees its own message or stream change only if its
// connection has joined the space's messages.
static void BroadcastToMessageSubscribers(const std::string& spaceId, const std::string& frame) {
    for (ChatConnection* connection : g_connections)
        if (connection->messageSpaces.count(spaceId)) Send(connection, frame);
}

static void BroadcastToRoomSubscribers(const std::string& spaceId, const std::string& frame) {
    for (ChatConnection* connection : g_connections)
        if (connection->roomSpaces.count(spaceId)) Send(connection, frame);
}

// "message:new", with the id its sender gave it when there is one (checked
// to be plain letters, digits, '-' and '_' when it came in).
static std::string MessageFrame(const MessageRecord& message) {
    std::string frame = "{\"type\":\"message:new\"," + MessageJson(message).substr(1);
    if (!message.clientId.empty()) frame.insert(frame.size() - 1, ",\"clientMessageId\":\"" + message.clientId + "\"");
    return frame;
}

static void DeliverMessage(const MessageRecord& message) {
    BroadcastToMessageSubscribers(message.spaceId, MessageFrame(message));
}

static const char kRoomCreatedNotice[] = "room-created";
static const char kRoomDeletedNotice[] = "room-deleted";
static const char kSessionClosedNotice[] = "session-closed";

static void SendRoomCreated(const RoomRecord& room) {
    JsonWriter writer;
    writer.BeginObject().Field("type", "room:created").Field("spaceId", room.spaceId).Key("room").Raw(ChatWs_RoomJson(room));
    writer.EndObject();
    BroadcastToRoomSubscribers(room.spaceId, writer.Text());
}

static void SendRoomDeleted(const std::string& spaceId, const std::string& roomId, const std::string& name) {
    JsonWriter writer;
    writer.BeginObject()
        .Field("type", "room:deleted")
        .Field("spaceId", spaceId)
        .Field("roomId", roomId)
        .Field("name", name)
        .EndObject();
    BroadcastToRoomSubscribers(spaceId, writer.Text());
}

// Room changes reach the subscribers of every instance: a shared store
// passes them on as notices (a deleted room's name goes with its notice,
// as its row is gone).
void ChatWs_NotifyRoomCreated(const RoomRecord& room) {
    if (Store_Shared()) InstanceNotices_Publish(kRoomCreatedNotice, {room.spaceId, room.id});
    else SendRoomCreated(room);
}

void ChatWs_NotifyRoomDeleted(const std::string& spaceId, const std::string& roomId, const std::string& name) {
    if (Store_Shared()) InstanceNotices_Publish(kRoomDeletedNotice, {spaceId, roomId, name});
    else SendRoomDeleted(spaceId, roomId, name);
}

static void SendRoomsSnapshot(ChatConnection* connection, const std::string& spaceId) {
    std::string rooms = "[";
    for (const RoomRecord& room : Store_ListRooms(spaceId)) {
        // The text starts as "[", so a size above 1 means that a room is already there and a comma
        // is due.
        if (rooms.size() > 1) rooms.push_back(',');
        rooms += ChatWs_RoomJson(room);
    }
    rooms.push_back(']');
    JsonWriter writer;
    writer.BeginObject().Field("type", "rooms:snapshot").Field("spaceId", spaceId).Key("rooms").Raw(rooms).EndObject();
    Send(connection, writer.Text());
}

/* --- Request context --- */

// A token that did not resolve: refused, unless the database is what failed.
static void SendSessionRefused(ChatConnection* connection, const std::string& requestType) {
    SendError(connection, requestType,
              Store_Reachable() ? "Invalid or expired session. Please sign in again."
                                : "The service is busy. Try again in a moment.");
}

struct ChatRequest {
    ChatConnection* connection = nullptr;
    JsonInput json;
    std::string type;
    UserRecord user;
    std::string tokenDigest;  // of the session the request acts for
    std::string spaceId;
    std::string clientMessageId;  // a message's own id from its sender; refusals carry it back
};

static void Refuse(const ChatRequest& request, const std::string& text) {
    JsonWriter writer;
    writer.BeginObject().Field("type", "error").Field("requestType", request.type).Field("error", text);
    if (!request.clientMessageId.empty()) writer.Field("clientMessageId", request.clientMessageId);
    Send(request.connection, writer.EndObject().Text());
}

// A message id a client chose: 1 to 64 letters, digits, '-' or '_'.
static bool IsClientMessageId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

static void StopCountingUnauthenticated(ChatConnection* connection) {
    if (!connection->countedUnauthenticated) return;
    g_unauthenticatedPerAddress.Remove(connection->address);
    g_unauthenticated--;
    connection->countedUnauthenticated = false;
}

static void MarkAuthenticated(ChatConnection* connection, const UserRecord& user, const std::string& tokenDigest) {
    StopCountingUnauthenticated(connection);
    connection->authenticated = true;
    connection->user = user;
    connection->tokenDigest = tokenDigest;
}

// The user a request acts for: its own "sessionToken" when it carries one
// (a resent message may arrive before "auth"), else the connection's.
static bool ResolveUser(ChatRequest& request) {
    std::string token;
    if (request.json.GetString("sessionToken", &token) && !token.empty()) {
        if (!SessionAuth_UserForToken(token, &request.user)) {
            SendSessionRefused(request.connection, request.type);
            return false;
        }
        request.tokenDigest = ServerCrypto_TokenDigest(token);
        if (!request.connection->authenticated) MarkAuthenticated(request.connection, request.user, request.tokenDigest);
        return true;
    }
    if (!request.connection->authenticated) {
        Refuse(request, "Not authenticated.");
        return false;
    }
    request.user = request.connection->user;
    request.tokenDigest = request.connection->tokenDigest;
    return true;
}

// The user and a space the user belongs to; false after an error frame.
static bool ResolveMember(ChatRequest& request) {
    if (!ResolveUser(request)) return false;
    if (!request.json.GetString("spaceId", &request.spaceId) || request.spaceId.empty()) {
        Refuse(request, "spaceId is required.");
        return false;
    }
    SpaceRecord space;
    if (!Store_FindSpace(request.spaceId, &space)) {
        Refuse(request, "Space not found.");
        return false;
    }
    if (Store_MemberRole(request.spaceId, request.user.id).empty()) {
        Refuse(request, "You are not a member of this space.");
        return false;
    }
    return true;
}

/* --- Requests --- */

static void HandleAuth(ChatRequest& request) {
    std::string token = request.json.StringOr("sessionToken");
    if (!SessionAuth_UserForToken(token, &request.user)) {
        SendSessionRefused(request.connection, request.type);
        return;
    }
    MarkAuthenticated(request.connection, request.user, ServerCrypto_TokenDigest(token));
    JsonWriter writer;
    writer.BeginObject()
        .Field("type", "auth:ok")
        .Field("userId", request.user.id)
        .Field("username", request.user.username)
        .EndObject();
    Send(request.connection, writer.Text());
}

// Shares are announced when they start, so a connection that joins later learns of the running
// ones here.
static void SendActiveStreams(ChatConnection* connection, const std::string& spaceId) {
    auto space = g_streams.find(spaceId);
    if (space == g_streams.end()) return;
    for (auto& entry : space->second) Send(connection, StreamStatusJson(spaceId, entry.second.publisher, true));
}

static void StartFollowing(const std::string& spaceId);

static void JoinMessages(ChatConnection* connection, const std::string& spaceId) {
    StartFollowing(spaceId);
    if (connection->messageSpaces.insert(spaceId).second) SendActiveStreams(connection, spaceId);
}

static void HandleSubscribe(ChatRequest& request) {
    std::string channel = request.json.StringOr("channel");
    if (channel != "spaceRooms" && channel != "spaceMessages") {
        Refuse(request, "Unknown channel.");
        return;
    }
    if (!ResolveMember(request)) return;
    JsonWriter writer;
    writer.BeginObject()
        .Field("type", "subscribed")
        .Field("channel", channel)
        .Field("spaceId", request.spaceId)
        .EndObject();
    Send(request.connection, writer.Text());
    if (channel == "spaceRooms") {
        request.connection->roomSpaces.insert(request.spaceId);
        SendRoomsSnapshot(request.connection, request.spaceId);
    } else {
        JoinMessages(request.connection, request.spaceId);
    }
}

static void HandleChatJoin(ChatRequest& request) {
    // This leads to the same subscription as the "spaceMessages" channel; only the acknowledgement
    // differs.
    if (!ResolveMember(request)) return;
    JsonWriter writer;
    writer.BeginObject().Field("type", "chat:joined").Field("spaceId", request.spaceId).EndObject();
    Send(request.connection, writer.Text());
    JoinMessages(request.connection, request.spaceId);
}

// The "before" cursor: a message seq, as a decimal string or a number.
static bool ReadCursor(const JsonInput& json, int64_t* before) {
    *before = 0;
    std::string text;
    if (json.GetString("before", &text)) {
        // An empty string counts as no cursor, like a missing field, and leaves *before at 0.
        if (text.empty()) return true;
        char* end = nullptr;
        long long value = g_ascii_strtoll(text.c_str(), &end, 10);
        // The whole string must be one positive number: "12" is taken as 12, while "12x", "0" and
        // "-3" are refused.
        if (!end || *end || value <= 0) return false;
        *before = value;
        return true;
    }
    // A value that is present but not a string must be a positive integer, or the cursor is
    // invalid.
    if (json.Has("before")) return json.GetInt("before", before) && *before > 0;
    return true;
}

static void HandleHistory(ChatRequest& request) {
    if (!ResolveMember(request)) return;
    int64_t limit = kDefaultHistoryLimit;
    if (!request.json.GetInt("limit", &limit) || limit < 1) limit = kDefaultHistoryLimit;
    limit = std::min<int64_t>(limit, kMaxHistoryLimit);
    int64_t before = 0;
    if (!ReadCursor(request.json, &before)) {
        Refuse(request, "Invalid history cursor.");
        return;
    }
    // One row more than asked tells whether older messages exist.
    std::vector<MessageRecord> newestFirst = Store_MessagesBefore(request.spaceId, before, static_cast<int>(limit) + 1);
    std::vector<std::string> kept;
    size_t bytes = 0;
    for (const MessageRecord& message : newestFirst) {
        if (static_cast<int64_t>(kept.size()) == limit) break;
        std::string json = MessageJson(message);
        if (bytes + json.size() + 1 > kHistoryPageBudgetBytes) break;
        bytes += json.size() + 1;
        kept.push_back(std::move(json));
    }
    bool hasMore = !kept.empty() && kept.size() < newestFirst.size();
    JsonWriter writer;
    writer.BeginObject()
        .Field("type", "messages:history")
        .Field("spaceId", request.spaceId)
        .Field("roomId", "")
        .Field("hasMore", hasMore);
    if (hasMore) writer.Field("nextBefore", std::to_string(newestFirst[kept.size() - 1].seq));
    writer.Key("messages").BeginArray();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) writer.Raw(*it);
    writer.EndArray().EndObject();
    Send(request.connection, writer.Text());
}

static void HandleSend(ChatRequest& request) {
    // A client that sends its own id for the message may send it again when
    // it never saw the echo: the message is stored once, and a repeat only
    // gets its echo back, to the connection that sent it.
    std::string clientId;
    if (request.json.GetString("clientMessageId", &clientId) && !IsClientMessageId(clientId)) {
        Refuse(request, "clientMessageId is malformed.");
        return;
    }
    request.clientMessageId = clientId;
    if (!ResolveMember(request)) return;
    std::string text;
    if (!request.json.GetString("text", &text)) {
        Refuse(request, "text is required.");
        return;
    }
    text = InputRules_TrimText(text);
    std::string problem = InputRules_CheckChatText(text);
    if (!problem.empty()) {
        Refuse(request, problem);
        return;
    }
    MessageRecord message;
    bool existed = false;
    bool stored = clientId.empty()
                      ? Store_AddMessage(request.spaceId, request.user, text, InputRules_NowIso(), &message)
                      : Store_AddMessageOnce(request.spaceId, request.user, text, InputRules_NowIso(), clientId,
                                             &message, &existed);
    if (!stored) {
        Refuse(request, "Could not store the message.");
        return;
    }
    // A repeat gets its echo alone. A shared store sends a new message back
    // to every instance, this one too, in the order the space's messages
    // committed.
    if (existed) Send(request.connection, MessageFrame(message));
    else if (!Store_Shared()) DeliverMessage(message);
}

static void PublishStream(const std::string& spaceId, const UserRecord& publisher, bool streaming) {
    BroadcastToMessageSubscribers(spaceId, StreamStatusJson(spaceId, publisher, streaming));
}

static void HandleStream(ChatRequest& request, bool start) {
    if (!ResolveMember(request)) return;
    if (start) {
        // A user has at most one share per space. Starting again, perhaps from another connection,
        // replaces the entry, and from then on the share ends with the new connection and not with
        // the old one.
        g_streams[request.spaceId][request.user.id] = StreamEntry{request.connection, request.user, request.tokenDigest};
    } else {
        auto space = g_streams.find(request.spaceId);
        if (space != g_streams.end()) {
            // The share is found by user, not by connection, so any connection acting for the user
            // can stop it. The stop is announced below even if no share was stored.
            space->second.erase(request.user.id);
            // Spaces without shares are removed, so g_streams does not collect empty entries.
            if (space->second.empty()) g_streams.erase(space);
        }
    }
    PublishStream(request.spaceId, request.user, start);
}

// Parses one text frame and passes it to the handler for its type. Nothing here checks for a
// signed-in user: handlers that need one call ResolveUser or ResolveMember themselves, and "ping"
// is answered without one.
static void Dispatch(ChatConnection* connection, const char* text, size_t length) {
    ChatRequest request;
    request.connection = connection;
    if (!request.json.Parse(text, length)) {
        SendError(connection, "", "Malformed JSON.");
        return;
    }
    if (!request.json.GetString("type", &request.type) || request.type.empty()) {
        SendError(connection, "", "Missing message type.");
        return;
    }
    const std::string& type = request.type;
    if (type == "auth") HandleAuth(request);
    else if (type == "subscribe") HandleSubscribe(request);
    else if (type == "chat:join") HandleChatJoin(request);
    else if (type == "messages:history") HandleHistory(request);
    else if (type == "message:send") HandleSend(request);
    else if (type == "stream:start") HandleStream(request, true);
    else if (type == "stream:stop") HandleStream(request, false);
    else if (type == "ping") Send(connection, "{\"type\":\"pong\"}");
    else SendError(connection, type, "Unknown message type.");
}

/* --- Connections --- */

// Token bucket per connection; false when the frame is to be dropped.
static bool TakeFrameToken(ChatConnection* connection) {
    gint64 now = g_get_monotonic_time();
    double elapsed = (now - connection->lastRefillUs) / 1e6;
    connection->lastRefillUs = now;
    // Refills for the time since the last frame, up to the burst size. Half a second brings 30
    // tokens, so an empty bucket then allows 30 frames, while one holding 100 stops at 120 and not
    // 130.
    connection->tokens = std::min(kBurstFrames, connection->tokens + elapsed * kFramesPerSecond);
    if (connection->tokens >= 1.0) {
        connection->tokens -= 1.0;
        // Once a frame passes again, the next dry spell earns a new warning. Within one spell the
        // warning is sent once, so that a flood is not answered frame by frame.
        connection->warnedFlood = false;
        return true;
    }
    if (!connection->warnedFlood) {
        SendError(connection, "", "Too many requests. Slow down.");
        connection->warnedFlood = true;
    }
    // The count is not reset when frames pass again, so it covers the connection's whole life; the
    // 601st dropped frame closes the socket.
    if (++connection->droppedFrames > kMaxDroppedFrames)
        connection->ws->Close(kWsClosePolicy, "flood");
    return false;
}

static void OnMessage(ChatConnection* connection, WsEvent::Kind kind, const std::string& payload) {
    if (connection->evicted || !TakeFrameToken(connection)) return;
    if (kind != WsEvent::Text) {
        SendError(connection, "", "Only text frames are understood.");
        return;
    }
    Dispatch(connection, payload.data(), payload.size());
}

// Ends the shares that match, announcing each as stopped for its own publisher.
template <typename Match>
static void EndStreams(Match matches) {
    for (auto space = g_streams.begin(); space != g_streams.end();) {
        for (auto entry = space->second.begin(); entry != space->second.end();) {
            if (matches(entry->second)) {
                // Both are copied because the erase destroys the entry, and the announcement still
                // needs them. Erasing first also means that g_streams no longer holds the share
                // when its stop goes out.
                std::string spaceId = space->first;
                UserRecord publisher = entry->second.publisher;
                entry = space->second.erase(entry);
                PublishStream(spaceId, publisher, false);
            } else {
                ++entry;
            }
        }
        // erase returns the next space, so the iterator stays valid; it is advanced by hand only
        // when nothing was removed.
        if (space->second.empty()) space = g_streams.erase(space);
        else ++space;
    }
}

static void Forget(ChatConnection* connection) {
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), connection), g_connections.end());
    g_connectionsPerAddress.Remove(connection->address);
    StopCountingUnauthenticated(connection);
    if (connection->evicted) g_evicted--;
    if (connection->authTimer) g_source_remove(connection->authTimer);
    delete connection;
}

static void OnClosed(ChatConnection* connection) {
    // Must come before Forget: the shares point to the connection, and their viewers have to be
    // told that they ended.
    EndStreams([connection](const StreamEntry& entry) { return entry.connection == connection; });
    Forget(connection);
}

static gboolean OnAuthTimeout(gpointer data) {
    ChatConnection* connection = static_cast<ChatConnection*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so the id is cleared to keep Forget from
    // removing it a second time.
    connection->authTimer = 0;
    // The timer is not cancelled at sign-in; for a signed-in connection it simply expires here
    // without effect.
    if (!connection->authenticated) connection->ws->Close(kWsClosePolicy, "not authenticated");
    return G_SOURCE_REMOVE;
}

// The reason a new socket is refused, or null.
static const char* RefusalFor(const std::string& address) {
    if (g_connections.size() - g_evicted >= kMaxConnections) return "too many connections";
    if (g_connectionsPerAddress.Count(address) >= kMaxConnectionsPerAddress) return "too many connections from this address";
    if (g_unauthenticatedPerAddress.Count(address) >= kMaxUnauthenticatedPerAddress)
        return "too many connections waiting to sign in from this address";
    return nullptr;
}

// The oldest socket still waiting to sign in makes room for a new one.
static void EvictOldestUnauthenticated() {
    for (ChatConnection* connection : g_connections) {  // in order of arrival
        if (!connection->countedUnauthenticated) continue;
        StopCountingUnauthenticated(connection);
        connection->evicted = true;
        g_evicted++;
        ServiceLogLimited("chat-evicted", kRefusalLogBudget,
                          "Warning: chat connection from %s closed: too many connections waiting to sign in",
                          connection->address.c_str());
        connection->ws->Close(kWsCloseTryAgainLater, "too many connections waiting to sign in");
        return;
    }
}

void ChatWs_Accept(WsConnection* ws) {
    const std::string& address = ws->PeerAddress();
    if (const char* refusal = RefusalFor(address)) {
        ServiceLogLimited("chat-refused " + address, kRefusalLogBudget, "Warning: chat connection from %s refused: %s",
                          address.c_str(), refusal);
        ws->Close(kWsCloseTryAgainLater, refusal);
        return;
    }
    if (g_unauthenticated >= kMaxUnauthenticated) EvictOldestUnauthenticated();
    ChatConnection* connection = new ChatConnection;
    connection->ws = ws;
    connection->address = address;
    connection->lastRefillUs = g_get_monotonic_time();
    g_connections.push_back(connection);
    g_connectionsPerAddress.Add(address);
    g_unauthenticatedPerAddress.Add(address);
    g_unauthenticated++;
    ws->SetHandlers({[connection](WsEvent::Kind kind, const std::string& payload) { OnMessage(connection, kind, payload); },
                     [connection]() { OnClosed(connection); }});
    connection->authTimer = g_timeout_add_seconds(kAuthTimeoutSeconds, OnAuthTimeout, connection);
}

static void CloseSessionSockets(const std::string& digest);

void ChatWs_CloseSession(const std::string& token) {
    if (!ServerCrypto_LooksLikeToken(token)) return;
    std::string digest = ServerCrypto_TokenDigest(token);
    // Here at once; on the other instances through the store (coming back
    // here too, when nothing is left to close).
    CloseSessionSockets(digest);
    InstanceNotices_Publish(kSessionClosedNotice, {digest});
}

static void CloseSessionSockets(const std::string& digest) {
    EndStreams([&digest](const StreamEntry& entry) { return entry.tokenDigest == digest; });
    for (ChatConnection* connection : g_connections) {
        if (connection->authenticated && connection->tokenDigest == digest) {
            EndStreams([connection](const StreamEntry& entry) { return entry.connection == connection; });
            connection->ws->Close(kWsCloseNormal, "signed out");
        }
    }
}

void ChatWs_CloseAll() {
    // Shares are dropped without an announcement, since all connections go next. Clearing them
    // first leaves no entry pointing to a connection that Forget deletes.
    g_streams.clear();
    while (!g_connections.empty()) Forget(g_connections.back());
    WsConnection_DestroyAll();
}

/* --- Fan-out across instances --- */

// Over a shared store every message reaches the sockets through a notice,
// also on the instance that stored it. Notices of one space come in the
// order its messages committed, which is the order of their numbers (the
// store writes a space's messages one at a time). Per space, the newest
// message handed to this instance's sockets: a notice that skips numbers
// (some were lost while the listener was away) fetches those in between, one
// already covered is dropped, so each socket gets each message once and in
// order, whatever the instances' clocks say.
static std::map<std::string, int64_t> g_deliveredUpTo;
// A notice's row is normally readable at once (it is sent as the row
// commits); a few short retries cover a database that lags behind.
static const int kNoticeAttempts = 5;
static const guint kNoticeRetryMs = 20;
static const int kCatchUpBatch = 200;
static const LogBudget kNoticeLogBudget = {20, 600};

static bool HasMessageSubscribers(const std::string& spaceId) {
    for (ChatConnection* connection : g_connections)
        if (connection->messageSpaces.count(spaceId)) return true;
    return false;
}

// The first socket of a space on this instance: delivery goes on from the
// space's newest message (older ones are history).
static void StartFollowing(const std::string& spaceId) {
    if (!Store_Shared() || g_deliveredUpTo.count(spaceId)) return;
    std::vector<MessageRecord> newest = Store_MessagesBefore(spaceId, 0, 1);
    g_deliveredUpTo[spaceId] = newest.empty() ? 0 : newest.front().seq;
}

// Hands the space's messages after the last delivered one, up to upTo (0:
// all there are), to its sockets. False when upTo itself is not readable.
static bool DeliverUpTo(const std::string& spaceId, int64_t upTo) {
    auto known = g_deliveredUpTo.find(spaceId);
    if (known == g_deliveredUpTo.end()) {
        // Nobody here follows the space: remember where it stands.
        if (upTo > 0) g_deliveredUpTo[spaceId] = upTo;
        return true;
    }
    if (upTo > 0 && upTo <= known->second) return true;
    if (!HasMessageSubscribers(spaceId)) {
        if (upTo > 0) known->second = upTo;
        return true;
    }
    for (;;) {
        std::vector<MessageRecord> batch = Store_MessagesAfter(spaceId, known->second, upTo, kCatchUpBatch);
        for (const MessageRecord& message : batch) {
            DeliverMessage(message);
            known->second = message.seq;
        }
        if (static_cast<int>(batch.size()) < kCatchUpBatch) break;
    }
    return upTo == 0 || known->second >= upTo;
}

struct PendingNotice {
    std::string spaceId;
    int64_t seq = 0;
    int attempts = 1;
};

static gboolean RetryNotice(gpointer data) {
    PendingNotice* pending = static_cast<PendingNotice*>(data);
    if (!DeliverUpTo(pending->spaceId, pending->seq)) {
        if (++pending->attempts < kNoticeAttempts) return G_SOURCE_CONTINUE;
        // The cursor stays where the rows end: a later message is read by
        // its range whether or not this one ever shows up.
        ServiceLogLimited("chat-notice", kNoticeLogBudget,
                          "Warning: message %lld of space %s was announced but cannot be read; skipped",
                          static_cast<long long>(pending->seq), pending->spaceId.c_str());
    }
    delete pending;
    return G_SOURCE_REMOVE;
}

static void OnMessageNotice(const std::vector<std::string>& words) {
    char* end = nullptr;
    long long seq = g_ascii_strtoll(words[1].c_str(), &end, 10);
    if (!end || *end || seq <= 0) {
        ServiceLogLimited("chat-notice", kNoticeLogBudget, "Warning: a message notice without a number was dropped");
        return;
    }
    if (!DeliverUpTo(words[0], seq)) g_timeout_add(kNoticeRetryMs, RetryNotice, new PendingNotice{words[0], seq});
}

// The listener was away: whatever the followed spaces got meanwhile.
static void OnStoreNoticesResumed() {
    for (auto& entry : g_deliveredUpTo) DeliverUpTo(entry.first, 0);
}

void ChatWs_ListenToOtherInstances() {
    InstanceNotices_On(kStoreMessageNotice, 2, OnMessageNotice);
    InstanceNotices_On(kRoomCreatedNotice, 2, [](const std::vector<std::string>& words) {
        RoomRecord room;
        if (Store_FindRoom(words[0], words[1], &room)) SendRoomCreated(room);
    });
    InstanceNotices_On(kRoomDeletedNotice, 3,
                       [](const std::vector<std::string>& words) { SendRoomDeleted(words[0], words[1], words[2]); });
    InstanceNotices_On(kSessionClosedNotice, 1,
                       [](const std::vector<std::string>& words) { CloseSessionSockets(words[0]); });
    InstanceNotices_OnResumed(OnStoreNoticesResumed);
}
