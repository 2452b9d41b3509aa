// The chat protocol as text: endpoint parsing, outgoing frames, and the
// dispatch table that reads received frames.
#include "chat/chat_ws_protocol.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "backend/json_scan.h"
#include "platform/text.h"

namespace {

// Upper limit in bytes for the host and port part of an endpoint; chat_ws_parse_url refuses
// anything longer before it copies any of it.
constexpr size_t kMaxAuthority = 319;

/* --- Endpoint helpers --- */

// The decimal digits at text (at most length bytes) as a port; 0 when there
// are none or the number is outside 1..65535.
uint16_t read_port(const char* text, size_t length) {
    // The digits need no terminator because length bounds the scan, and it stops at the first
    // other character, so trailing characters are ignored. Checking the range after each digit
    // keeps a long run from overflowing: "70000" is given up at its fifth digit, while "8443"
    // comes back as 8443.
    unsigned long value = 0;
    size_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        if (value > 65535) return 0;
    }
    return i > 0 && value >= 1 ? static_cast<uint16_t>(value) : 0;
}

// Copies length bytes of text into a field of capacity bytes (cut to fit).
void copy_span(char* out, size_t capacity, const char* text, size_t length) {
    // One byte stays reserved for the terminator, so capacity must be at least 1. The cut counts
    // bytes and may split a character, which is why the endpoint is validated as UTF-8 after its
    // fields are filled.
    if (length >= capacity) length = capacity - 1;
    memcpy(out, text, length);
    out[length] = '\0';
}

/* --- Frames sent --- */

// json_escape, then a cut that ends on a whole character: a frame must be
// UTF-8 to be sent at all.
void escape_value(const char* value, char* out, size_t capacity) {
    // A null value is escaped as an empty string, so a template always has something to insert.
    json_escape(value ? value : "", out, capacity);
    out[Text_Utf8BoundaryPrefix(out, strlen(out))] = '\0';
}

// The session token and the space id, escaped as every template takes them.
struct EscapedIds {
    // The escaped copies live inside the object, so it has to stay in scope until the frame has
    // been formatted. The sizes apply after escaping.
    char space[128];
    char token[512];
    EscapedIds(const char* space_id, const char* session_token) {
        escape_value(space_id, space, sizeof(space));
        escape_value(session_token, token, sizeof(token));
    }
};

/* --- Frames received: the dispatch table --- */

void read_auth_ok(const char*, const char*, ChatWsFrame* frame) { frame->type = CHAT_WS_FRAME_AUTH_OK; }

void read_joined(const char* text, const char*, ChatWsFrame* frame) {
    // Without a spaceId the frame keeps the type it was reset to, so the acknowledgement counts as
    // nothing received.
    if (extract_json_string_field(text, "spaceId", frame->joinedSpaceId, sizeof(frame->joinedSpaceId)))
        frame->type = CHAT_WS_FRAME_JOINED;
}

// The connection's space anywhere in the frame (the service's ids are never
// substrings of one another).
void read_room_event(const char* text, const char* connection_space_id, ChatWsFrame* frame) {
    // The test for an empty id matters: strstr finds an empty string in every text, so each room
    // event would otherwise match a connection without a space.
    if (connection_space_id && connection_space_id[0] && strstr(text, connection_space_id))
        frame->type = CHAT_WS_FRAME_ROOMS;
}

void read_message(const char* text, const char*, ChatWsFrame* frame) {
    // Zero-filled, so the checks below can tell a missing field by its empty first byte. The
    // record belongs to this function until it is stored in the frame.
    auto* event = new ChatWsMessageEvent{};
    extract_json_string_field(text, "roomId", event->roomId, sizeof(event->roomId));
    extract_json_string_field(text, "spaceId", event->spaceId, sizeof(event->spaceId));
    extract_json_string_field(text, "senderUserId", event->senderUserId, sizeof(event->senderUserId));
    extract_json_string_field(text, "senderDisplayName", event->senderDisplayName, sizeof(event->senderDisplayName));
    extract_json_string_field(text, "text", event->text, sizeof(event->text));
    extract_json_string_field(text, "createdAt", event->createdAt, sizeof(event->createdAt));
    extract_json_string_field(text, "clientMessageId", event->clientMessageId, sizeof(event->clientMessageId));
    // Either id is enough to place a message, but a text is required. A rejected record is freed
    // here and the frame stays as it was reset, so nothing is delivered.
    if ((!event->roomId[0] && !event->spaceId[0]) || !event->text[0]) {
        delete event;
        return;
    }
    frame->type = CHAT_WS_FRAME_MESSAGE;
    frame->message = event;
}

void read_history(const char* text, const char*, ChatWsFrame* frame) {
    auto* event = new ChatWsHistoryEvent{};
    extract_json_string_field(text, "roomId", event->roomId, sizeof(event->roomId));
    extract_json_string_field(text, "spaceId", event->spaceId, sizeof(event->spaceId));
    if (!event->roomId[0] && !event->spaceId[0]) {
        delete event;
        return;
    }
    // The payload takes the frame as received; the two ids are read out beforehand only to show
    // where the page belongs.
    Text_Copy(event->payload, sizeof(event->payload), text);
    frame->type = CHAT_WS_FRAME_HISTORY;
    frame->history = event;
}

void read_stream_status(const char* text, const char*, ChatWsFrame* frame) {
    auto* event = new ChatWsStreamStatusEvent{};
    extract_json_string_field(text, "spaceId", event->spaceId, sizeof(event->spaceId));
    extract_json_string_field(text, "publisherUserId", event->publisherUserId, sizeof(event->publisherUserId));
    extract_json_bool_field(text, "isStreaming", &event->isStreaming);
    // Unlike messages and history, a status needs both ids: it concerns one publisher in one
    // space.
    if (!event->spaceId[0] || !event->publisherUserId[0]) {
        delete event;
        return;
    }
    frame->type = CHAT_WS_FRAME_STREAM_STATUS;
    frame->streamStatus = event;
}

// Only a refused message that says which one it was: the others are
// answered by their callers' waits.
void read_error(const char* text, const char*, ChatWsFrame* frame) {
    char request_type[32] = "";
    extract_json_string_field(text, "requestType", request_type, sizeof(request_type));
    // Decided before anything is allocated. A missing requestType compares as an empty string and
    // is passed over too.
    if (strcmp(request_type, "message:send") != 0) return;
    auto* event = new ChatWsSendRefusedEvent{};
    extract_json_string_field(text, "clientMessageId", event->clientMessageId, sizeof(event->clientMessageId));
    extract_json_string_field(text, "error", event->error, sizeof(event->error));
    if (!event->clientMessageId[0]) {
        delete event;
        return;
    }
    frame->type = CHAT_WS_FRAME_SEND_REFUSED;
    frame->sendRefused = event;
}

// A reader either sets the frame's type, along with the matching record if it has one, or leaves
// the frame exactly as it was reset. It must never leave a record behind without its type.
struct FrameReader {
    const char* type;
    void (*read)(const char* text, const char* connection_space_id, ChatWsFrame* frame);
};

// Types are compared whole and each occurs once, so the order of the rows has no effect. A new
// event needs a row here and a reader that keeps to the rule above.
const FrameReader kFrameReaders[] = {
    {"auth:ok", read_auth_ok},
    {"chat:joined", read_joined},
    {"rooms:snapshot", read_room_event},
    {"room:created", read_room_event},
    {"room:deleted", read_room_event},
    {"message:new", read_message},
    {"messages:history", read_history},
    {"stream:status", read_stream_status},
    {"error", read_error},
};

}  // namespace

/* --- Endpoint --- */

unsigned long chat_ws_parse_url(const char* url, ChatWsEndpoint* endpoint) {
    if (!endpoint) return kChatWsErrorInvalidName;
    *endpoint = ChatWsEndpoint{};
    // These defaults also serve an endpoint without a scheme, which is treated like a plain ws
    // one.
    endpoint->port = 80;
    Text_Copy(endpoint->path, sizeof(endpoint->path), "/");
    if (!url) return kChatWsErrorInvalidName;
    const char* authority = url;
    if (strncmp(url, "ws://", 5) == 0) {
        authority = url + 5;
    } else if (strncmp(url, "wss://", 6) == 0) {
        endpoint->secure = true;
        endpoint->port = 443;
        authority = url + 6;
    }
    // The first slash ends the authority and begins the path, which keeps that slash:
    // "host:8443/ws" splits into "host:8443" (9 bytes) and "/ws". Without a slash the path stays
    // "/".
    const char* slash = strchr(authority, '/');
    size_t authority_length = slash ? static_cast<size_t>(slash - authority) : strlen(authority);
    if (authority_length < 1 || authority_length > kMaxAuthority) return kChatWsErrorInvalidName;
    if (slash) Text_CopyUtf8(endpoint->path, sizeof(endpoint->path), slash);

    // A bracketed host may contain colons itself, so the closing bracket marks its end. For
    // "[::1]:9000" the host is the 3 bytes "::1", and the 5 bytes left after the bracket are the
    // colon and the port.
    if (authority[0] == '[') {
        const char* close = static_cast<const char*>(memchr(authority, ']', authority_length));
        if (!close) return kChatWsErrorInvalidName;
        size_t host_length = static_cast<size_t>(close - authority - 1);
        if (host_length < 1 || host_length > 255) return kChatWsErrorInvalidName;
        copy_span(endpoint->host, sizeof(endpoint->host), authority + 1, host_length);
        const char* after = close + 1;
        size_t rest = authority_length - static_cast<size_t>(after - authority);
        // Checking rest first keeps rest - 1 from wrapping around. A port that reads as 0 leaves
        // the scheme's default in place.
        if (rest > 0 && *after == ':') {
            uint16_t port = read_port(after + 1, rest - 1);
            if (port) endpoint->port = port;
        }
    } else {
        size_t host_length = authority_length;
        // Searches backwards for the last colon. In "host:8443" it is found at i = 5, giving a
        // host of 4 bytes and 4 bytes for the port. The host ends at the colon even when the port
        // is unusable, so "host:0" keeps the default port.
        for (size_t i = authority_length; i > 0; --i) {
            if (authority[i - 1] == ':') {
                host_length = i - 1;
                uint16_t port = read_port(authority + i, authority_length - i);
                if (port) endpoint->port = port;
                break;
            }
        }
        copy_span(endpoint->host, sizeof(endpoint->host), authority, host_length);
    }
    // Catches an authority such as ":8443", which passes the length check but has nothing before
    // its colon.
    if (!endpoint->host[0]) return kChatWsErrorInvalidName;
    // By now the endpoint is already filled in, so a caller has to go by the result and not by the
    // fields.
    if (!g_utf8_validate(endpoint->host, -1, nullptr) || !g_utf8_validate(endpoint->path, -1, nullptr)) return EILSEQ;
    return 0;
}

/* --- Frames sent --- */

size_t chat_ws_build_auth(char* out, size_t size, const char* token) {
    // This frame names no space; only the token half of the pair is used.
    EscapedIds ids("", token);
    return Text_Format(out, size, "{\"type\":\"auth\",\"sessionToken\":\"%s\"}", ids.token);
}

size_t chat_ws_build_subscribe(char* out, size_t size, const char* channel, const char* space_id, const char* token) {
    EscapedIds ids(space_id, token);
    char escaped_channel[64];
    escape_value(channel, escaped_channel, sizeof(escaped_channel));
    return Text_Format(out, size, "{\"type\":\"subscribe\",\"channel\":\"%s\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\"}",
                       escaped_channel, ids.space, ids.token);
}

size_t chat_ws_build_join(char* out, size_t size, const char* space_id, const char* token) {
    EscapedIds ids(space_id, token);
    return Text_Format(out, size, "{\"type\":\"chat:join\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\"}", ids.space,
                       ids.token);
}

size_t chat_ws_build_history(char* out, size_t size, const char* space_id, const char* token, int limit,
                             const char* before) {
    EscapedIds ids(space_id, token);
    // A limit of zero or less becomes 100. Larger values go out unchanged, with no upper bound
    // applied here.
    if (limit < 1) limit = 100;
    // Without a position the member is left out altogether instead of being sent empty.
    if (!before || !before[0]) {
        return Text_Format(out, size,
                           "{\"type\":\"messages:history\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\",\"limit\":%d}",
                           ids.space, ids.token, limit);
    }
    char escaped_before[128];
    escape_value(before, escaped_before, sizeof(escaped_before));
    return Text_Format(
        out, size,
        "{\"type\":\"messages:history\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\",\"limit\":%d,\"before\":\"%s\"}",
        ids.space, ids.token, limit, escaped_before);
}

size_t chat_ws_build_chat_message(char* out, size_t size, const char* space_id, const char* token, const char* text,
                                  bool long_messages, const char* client_message_id) {
    EscapedIds ids(space_id, token);
    char escaped_text[kChatTextEscapedCapacity];
    // Both limits count escaped bytes, so a text full of quotes or line feeds reaches them sooner
    // than plain text. The smaller limit uses only the front of the same buffer and therefore must
    // not exceed its size.
    escape_value(text, escaped_text, long_messages ? sizeof(escaped_text) : kChatTextBaseEscapedCapacity);
    // Holds the whole optional member with its leading comma, so the template below is valid JSON
    // with or without it. The fixed characters take 21 bytes and the escaped id at most 159, which
    // with the terminator makes 181 of the 192.
    char id_member[192] = "";  // without an id, the base form as it stands
    if (client_message_id && client_message_id[0]) {
        char escaped_id[160];
        escape_value(client_message_id, escaped_id, sizeof(escaped_id));
        Text_Format(id_member, sizeof(id_member), ",\"clientMessageId\":\"%s\"", escaped_id);
    }
    return Text_Format(out, size,
                       "{\"type\":\"message:send\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\",\"text\":\"%s\"%s}",
                       ids.space, ids.token, escaped_text, id_member);
}

size_t chat_ws_build_stream(char* out, size_t size, bool start, const char* space_id, const char* token) {
    EscapedIds ids(space_id, token);
    return Text_Format(out, size, "{\"type\":\"%s\",\"spaceId\":\"%s\",\"sessionToken\":\"%s\"}",
                       start ? "stream:start" : "stream:stop", ids.space, ids.token);
}

/* --- Frames received --- */

void chat_ws_read_frame(const char* compacted, const char* connection_space_id, ChatWsFrame* frame) {
    // The frame is reset without freeing what it held, so one that still owns a record must go
    // through chat_ws_release_frame before it is used again.
    if (!frame) return;
    *frame = ChatWsFrame{};
    if (!compacted) return;
    char type[64];
    if (!extract_json_string_field(compacted, "type", type, sizeof(type))) return;
    for (const FrameReader& reader : kFrameReaders) {
        // An unknown type runs through the table without a match and leaves the frame reset, just
        // like a frame without a type.
        if (strcmp(type, reader.type) == 0) {
            reader.read(compacted, connection_space_id, frame);
            return;
        }
    }
}

void chat_ws_release_frame(ChatWsFrame* frame) {
    if (!frame) return;
    // Deleting null does nothing, so records that were never set need no test. Whoever takes a
    // record out of the frame must clear its pointer first, or it is freed here as well.
    delete frame->message;
    delete frame->history;
    delete frame->streamStatus;
    delete frame->sendRefused;
    // Clearing the pointers makes a second release harmless. The frame's type is left as it was.
    frame->message = nullptr;
    frame->history = nullptr;
    frame->streamStatus = nullptr;
    frame->sendRefused = nullptr;
}
