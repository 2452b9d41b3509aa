// Where the chat list's view stands as pages load and messages arrive: a
// space opens at its newest message, the view stays at the bottom while it
// is there (else new messages are counted for the "new messages" marker),
// and older rows put on top leave the rows on screen where they were. The
// rules work on the list's scroll numbers only, so they are tested without a
// display; the chat panel feeds them the adjustment's values and sets the
// value they return. UI thread only.
#pragma once

// The vertical scroll numbers: value is the top of the view, page its
// height, upper the height of the whole list.
struct ChatListGeometry {
    double value;
    double page;
    double upper;
};

enum ChatPlacementMode {
    CHAT_PLACE_FOLLOW_END,    // kept at the bottom as the list grows or the view resizes
    CHAT_PLACE_KEEP_ROW,      // older rows went on top: the row read stays where it was
    CHAT_PLACE_STAY,          // the user scrolled away from the bottom: the view stays
};

struct ChatPlacement {
    ChatPlacementMode mode = CHAT_PLACE_FOLLOW_END;
    int anchor_row = -1;    // the row read, by its index in the list...
    double anchor_offset = 0;  // ...and its top's distance from the view's top
    int unseen = 0;         // messages that arrived below the view
    double seen_page = -1;  // the heights last seen, to tell a layout from a scroll
    double seen_upper = -1;
};

// At the bottom (within a few pixels) or at the top (8 px or less, where
// the older page is asked for).
bool chat_list_at_end(const ChatListGeometry& geometry);
bool chat_list_at_top(const ChatListGeometry& geometry);

// A first page replaced the rows: the view goes to the newest message.
void chat_placement_first_page(ChatPlacement* placement);
// An older page is about to go on top of the list as it stands now, where
// the row at the view's top stands at row_top; once the page is in, that
// row's index is row_after.
void chat_placement_older_page(ChatPlacement* placement, const ChatListGeometry& before, int row_after,
                               double row_top);
// Messages were added at the end of the list as it stood before: the view
// follows them when it was at the bottom (or they are the user's own), else
// they count as unseen.
void chat_placement_new_rows(ChatPlacement* placement, const ChatListGeometry& before, int count, bool own);
// The marker was clicked: to the bottom, nothing unseen.
void chat_placement_jump_to_end(ChatPlacement* placement);

// The list or the view changed height: the value the view is to take;
// anchor_top is where the row read (anchor_row) stands now.
double chat_placement_relayout(ChatPlacement* placement, const ChatListGeometry& geometry, double anchor_top);
// The value changed. With the heights last seen that was the user: at the
// bottom the view follows again and nothing is unseen, elsewhere it stays.
// True for the user's scroll; a change from a layout is left to relayout.
bool chat_placement_scrolled(ChatPlacement* placement, const ChatListGeometry& geometry);
