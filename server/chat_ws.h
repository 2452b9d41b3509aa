// The chat WebSocket: authentication, subscriptions to a space's rooms and
// messages, chat history pages, sending messages and screen-share status.
// Every frame is one JSON object with "type" first; a refused request gets
// {"type":"error","requestType":...,"error":...} and the socket stays open.
#pragma once
#include "server/store.h"

#include <libsoup/soup.h>

#include <string>

// Serves the chat protocol on path of server ("/" takes every path).
void ChatWs_Attach(SoupServer* server, const char* path);
void ChatWs_CloseAll();

// Room changes made over REST, pushed to the space's room subscribers.
void ChatWs_NotifyRoomCreated(const RoomRecord& room);
void ChatWs_NotifyRoomDeleted(const std::string& spaceId, const std::string& roomId, const std::string& name);

// The JSON of one room, shared with the REST room list.
std::string ChatWs_RoomJson(const RoomRecord& room);
