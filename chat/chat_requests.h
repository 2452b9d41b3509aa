// The requests the interface sends over the chat connection: joining a
// space's chat, asking for a history page, posting a message and the two
// screen-share signals. Each runs on the UI thread and blocks it while it
// makes sure the connection is ready (restarting it where allowed) and the
// space's chat is joined; the answers arrive later as the connection's
// events. All return true when the request was sent (the join: when it was
// acknowledged). Failures are told apart only in the hub log, which never
// carries the token or a message text.
#pragma once
#include <functional>

// Joins the space's chat and waits for "chat:joined"; true at once, sending
// nothing, when that space is already joined.
bool chat_ws_join_space_chat(const char* space_id);
// One page of the space's history: the newest without a cursor (null or
// empty), else the page before it. A limit below 1 asks for 100.
bool chat_ws_request_space_history(const char* space_id, const char* before, int limit);
// Posts one message (whole up to kChatTextMaxChars to a service that lists
// "long-messages", else at most 1022 bytes of it once escaped); sent at most
// twice, the second time after a failed first send and a restart.
// With a client_message_id the message carries it (see chat_ws_build_chat_message).
bool chat_ws_send_space_message(const char* space_id, const char* text, const char* client_message_id = nullptr);
// The local user starts or stops sharing the screen; never restarts the connection.
bool chat_ws_send_stream_start(const char* space_id);
bool chat_ws_send_stream_stop(const char* space_id);

// The join and the history request without blocking: each wait polls the
// connection's flags on the main loop, and done follows on the UI thread
// with what the blocking call would have returned (joins of one space under
// way at once share one exchange; a join for another space follows it). A
// sign-out drops what is still waiting.
void chat_ws_join_space_chat_async(const char* space_id, std::function<void(bool joined)> done);
void chat_ws_request_space_history_async(const char* space_id, const char* before, int limit,
                                         std::function<void(bool requested)> done);
// The message the same way, through the same steps and the one resend.
void chat_ws_send_space_message_async(const char* space_id, const char* text, std::function<void(bool sent)> done,
                                      const char* client_message_id = nullptr);
