// The open chat across a lost chat connection: what was shown last before
// the loss is remembered; messages typed while the connection is down wait
// as pending rows; once it is back the space's chat is joined again, its
// newest page is merged in after that last row (without the rows already
// shown, in page order) and the pending messages go out, once each. A
// message sent just before the loss whose echo never came is sent again
// with the same id when the service lists "chat-resume" (it stores an id
// once); without it, it is not sent again: it is marked "may not have been
// sent" until a page shows it. A message the service refused is marked
// "not sent" and may be sent again by the user.
// UI thread only; no GTK, so it is tested without a display.
#pragma once
#include <cstddef>

#include "chat/chat_ws_events.h"
#include "ui/model/hub_chat_state.h"

// The chat connection was lost (false: attempts begin) or is back (true).
void hub_chat_resume_connection_changed(bool connected, HubChatRowsChange* change);
// While the connection is down: the text becomes a pending own row of the
// chat shown (true); otherwise false and nothing changes.
bool hub_chat_resume_queue_message(const char* space_id, const char* text, HubChatRowsChange* change);
// The id a new own message is sent with: a fresh one when the service
// lists "chat-resume", else empty.
void hub_chat_resume_new_message_id(char* out, size_t size);
// An own row was sent (with that id, or an empty one): its echo is awaited.
void hub_chat_resume_note_sent(unsigned local_id, const char* text, const char* client_id);
// The service echoed one of the local user's messages; one whose fate was
// unknown is then known delivered (true, with change set).
bool hub_chat_resume_note_own_echo(const ChatWsMessageEvent* event, HubChatRowsChange* change);
// The service refused a message sent with its own id: its row says "not sent".
void hub_chat_resume_note_refused(const ChatWsSendRefusedEvent* event, HubChatRowsChange* change);
// The user asks to send a refused own row again: false when it is not one.
bool hub_chat_resume_retry(unsigned local_id, HubChatRowsChange* change);
// This page is the one asked for after the connection came back.
bool hub_chat_resume_takes_page(const ChatWsHistoryEvent* event);
// Merges that page into the rows, then sends the pending messages.
bool hub_chat_resume_merge_page(const char* payload, HubChatRowsChange* change);
// Pending own messages not yet sent.
int hub_chat_resume_pending_count();
// Forgets everything (a fresh hub, a sign-out).
void hub_chat_resume_reset();
