// The open chat across a lost chat connection: what was shown last before
// the loss is remembered; messages typed while the connection is down wait
// as pending rows; once it is back the space's chat is joined again, its
// newest page is merged in after that last row (without the rows already
// shown, in page order) and the pending messages go out, once each. A
// message sent just before the loss whose echo never came is not sent
// again: it is marked "may not have been sent" until a page shows it.
// UI thread only; no GTK, so it is tested without a display.
#pragma once
#include <cstddef>

#include "chat/chat_ws_events.h"
#include "ui/hub/hub_chat_state.h"

// The chat connection was lost (false: attempts begin) or is back (true).
void hub_chat_resume_connection_changed(bool connected, HubChatRowsChange* change);
// While the connection is down: the text becomes a pending own row of the
// chat shown (true); otherwise false and nothing changes.
bool hub_chat_resume_queue_message(const char* space_id, const char* text, HubChatRowsChange* change);
// An own row was sent: its echo is awaited.
void hub_chat_resume_note_sent(unsigned local_id, const char* text);
// The service echoed one of the local user's messages.
void hub_chat_resume_note_own_echo(const char* text);
// This page is the one asked for after the connection came back.
bool hub_chat_resume_takes_page(const ChatWsHistoryEvent* event);
// Merges that page into the rows, then sends the pending messages.
bool hub_chat_resume_merge_page(const char* payload, HubChatRowsChange* change);
// Pending own messages not yet sent.
int hub_chat_resume_pending_count();
// Forgets everything (a fresh hub, a sign-out).
void hub_chat_resume_reset();
