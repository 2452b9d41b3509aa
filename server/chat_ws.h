// The chat WebSocket: authentication, subscriptions to a space's rooms and
// messages, chat history pages, sending messages and screen-share status.
// Every frame is one JSON object with "type" first; a refused request gets
// {"type":"error","requestType":...,"error":...} and the socket stays open.
#pragma once
#include "server/store.h"

#include <string>

class WsConnection;

// Over a shared store the chat hears of the other instances' messages,
// room changes and sign-outs (instance_notices.h); call before the notices start.
void ChatWs_ListenToOtherInstances();
// Takes a new WebSocket connection (the listeners' upgrade callback).
// Connections past the limits, in total or from one client address, are
// closed at once with 1013 ("try again later"); past the cap on sockets not
// signed in yet, the oldest of those is closed the same way.
void ChatWs_Accept(WsConnection* connection);
void ChatWs_CloseAll();
// Signing out: the sockets that the session's token authenticated are
// closed, and the screen shares announced with it end.
void ChatWs_CloseSession(const std::string& token);

// Room changes made over REST, pushed to the space's room subscribers.
void ChatWs_NotifyRoomCreated(const RoomRecord& room);
void ChatWs_NotifyRoomDeleted(const std::string& spaceId, const std::string& roomId, const std::string& name);

// The JSON of one room, shared with the REST room list.
std::string ChatWs_RoomJson(const RoomRecord& room);
