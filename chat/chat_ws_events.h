// The records the chat worker hands to the user interface thread, one per
// event. Each is allocated zero-filled by the worker, every text field is
// terminated (values are cut to the field size), and the record belongs to
// the hand-over: callbacks only read it.
#pragma once
#include <cstddef>

// The longest chat text a frame brings, decoded (see kChatTextCapacity).
constexpr size_t kChatWsTextCapacity = 16001;

// "message:new"
struct ChatWsMessageEvent {
    char roomId[64];
    char spaceId[64];
    char senderUserId[64];  // empty when the service did not send it
    char senderDisplayName[96];
    char text[kChatWsTextCapacity];  // a whole message, line breaks as line feeds
    char createdAt[64];
    char clientMessageId[72];  // the sender's own id for it, when the service carries one
};

// An "error" for a "message:send" that carried its own id: that message was refused.
struct ChatWsSendRefusedEvent {
    char clientMessageId[72];
    char error[256];
};

// "messages:history": the whole frame, compacted, as the page's text.
struct ChatWsHistoryEvent {
    char roomId[64];
    char spaceId[64];
    char payload[65536];
};

// "stream:status"
struct ChatWsStreamStatusEvent {
    char spaceId[64];
    char publisherUserId[64];
    bool isStreaming;  // false when the frame does not say
};
