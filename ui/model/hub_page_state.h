// The hub page's layout rules, without widgets, so they are tested without a
// display. The page itself is hub_page.h.
#pragma once

// Requested height of the chat input area for a window height: 15 % of it
// (single-precision product, truncated), clamped to 84..220 pixels.
int hub_chat_input_height_for_window_height(int window_height);
