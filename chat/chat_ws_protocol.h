// The chat WebSocket protocol as text: the endpoint read from the chat URL,
// the frames the client sends (every value JSON-escaped), and the reading of
// a received frame by its "type" into a flag change or an event record.
// Pure text (no connection, no libsoup), so tests and fuzzing need no server.
#pragma once
#include <cstddef>
#include <cstdint>

#include "chat/chat_ws_events.h"

/* --- Message texts --- */

// A service that lists "long-messages" takes texts of up to this many
// characters, line breaks included. Four bytes at most each in UTF-8, and
// no more once escaped (a quote, a backslash or a line feed takes two).
constexpr size_t kChatTextMaxChars = 4000;
constexpr size_t kChatTextCapacity = 4 * kChatTextMaxChars + 1;
constexpr size_t kChatTextEscapedCapacity = 4 * kChatTextMaxChars + 2;
// Without it, a text is cut once escaped to this (the frames' own cut).
constexpr size_t kChatTextBaseEscapedCapacity = 1024;
// Room for a chat message frame around the longest escaped text.
constexpr size_t kChatMessageFrameCapacity = kChatTextEscapedCapacity + 1024;
static_assert(kChatWsTextCapacity == kChatTextCapacity, "a received text holds the longest one sent");

/* --- Endpoint --- */

// Why a chat URL is refused: no host, an authority of 0 or more than 319
// bytes, a bracketed host without "]" or of 0 or more than 255 bytes.
constexpr unsigned long kChatWsErrorInvalidName = 123;

struct ChatWsEndpoint {
    char host[256];
    uint16_t port;
    char path[512];  // from the first "/" on, query included; "/" when none
    bool secure;
};

// "ws://" (port 80), "wss://" (TLS, port 443) or a bare authority; an
// explicit port is used when it is 1 to 65535. Returns 0, 123 for a URL
// that names no usable host, or EILSEQ when host or path are not UTF-8.
unsigned long chat_ws_parse_url(const char* url, ChatWsEndpoint* endpoint);

/* --- Frames sent --- */

// Each writes one message into out (cut to size - 1 and terminated) and
// returns its length. Space ids are escaped into 128 bytes, the token into
// 512, a chat text into 1024 (so at most 1022 bytes of it are kept), or,
// for a service that takes long messages, into kChatTextEscapedCapacity.
size_t chat_ws_build_auth(char* out, size_t size, const char* token);
// channel: "spaceRooms" or "spaceMessages"
size_t chat_ws_build_subscribe(char* out, size_t size, const char* channel, const char* space_id, const char* token);
size_t chat_ws_build_join(char* out, size_t size, const char* space_id, const char* token);
// Without a cursor (null or empty) the newest page; a limit below 1 asks for 100.
size_t chat_ws_build_history(char* out, size_t size, const char* space_id, const char* token, int limit,
                             const char* before);
// With a client_message_id (services that list "chat-resume"), the message
// carries it, so that sending it again cannot store it twice.
size_t chat_ws_build_chat_message(char* out, size_t size, const char* space_id, const char* token, const char* text,
                                  bool long_messages = false, const char* client_message_id = nullptr);
size_t chat_ws_build_stream(char* out, size_t size, bool start, const char* space_id, const char* token);

/* --- Frames received --- */

enum ChatWsFrameType {
    CHAT_WS_FRAME_IGNORED,        // unknown type, or a known one without what it needs
    CHAT_WS_FRAME_AUTH_OK,        // "auth:ok"
    CHAT_WS_FRAME_JOINED,         // "chat:joined", joinedSpaceId set
    CHAT_WS_FRAME_ROOMS,          // a room event of the connection's space
    CHAT_WS_FRAME_MESSAGE,        // message set
    CHAT_WS_FRAME_HISTORY,        // history set
    CHAT_WS_FRAME_STREAM_STATUS,  // streamStatus set
    CHAT_WS_FRAME_SEND_REFUSED,   // sendRefused set
};

struct ChatWsFrame {
    ChatWsFrameType type;
    char joinedSpaceId[64];
    // Heap records (new), owned by the caller; chat_ws_release_frame frees what is left.
    ChatWsMessageEvent* message;
    ChatWsHistoryEvent* history;
    ChatWsStreamStatusEvent* streamStatus;
    ChatWsSendRefusedEvent* sendRefused;
};

// Reads one frame already compacted by compact_json_for_scan. Room events
// count only when connection_space_id occurs in the frame.
void chat_ws_read_frame(const char* compacted, const char* connection_space_id, ChatWsFrame* frame);
void chat_ws_release_frame(ChatWsFrame* frame);
