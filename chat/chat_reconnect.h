// The chat connection comes back by itself: when a live connection ends
// without being stopped (the service went away, the link failed), or an
// attempt to connect fails, a new connection for the selected space is
// started after the back-off (reconnect_backoff.h), at once when the network
// comes back, until one authenticates. The worker's first frames
// authenticate and subscribe again; what the open chat needs on top (its
// join, the page said meanwhile, the messages typed meanwhile) is the
// listener's, told when the connection is lost and when it is back.
// UI thread only; the attempts run from timeouts on the default main context.
#pragma once
#include <cstdint>

typedef void (*ChatReconnectListener)(bool connected);

// Starts watching the connection (once; later calls only set the listener).
// The listener hears false when a connection was lost and attempts begin,
// true when a new one is authenticated.
void chat_reconnect_enable(ChatReconnectListener listener);
// Attempts are under way: the chat is not connected now.
bool chat_reconnect_is_reconnecting();
// No more attempts (sign-out); a later loss starts over.
void chat_reconnect_cancel();
// Attempts started since the loss (for the tests and the log).
uint32_t chat_reconnect_attempts();
