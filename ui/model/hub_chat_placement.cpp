// The chat list's placement rules (see hub_chat_placement.h).
#include "ui/model/hub_chat_placement.h"

namespace {

// "At the bottom" allows for a few pixels of rounding.
constexpr double kAtEndSlackPixels = 4.0;
constexpr double kTopPixels = 8.0;

double end_value(const ChatListGeometry& geometry) {
    const double end = geometry.upper - geometry.page;
    return end > 0 ? end : 0;
}

void remember_heights(ChatPlacement* placement, const ChatListGeometry& geometry) {
    placement->seen_page = geometry.page;
    placement->seen_upper = geometry.upper;
}

}  // namespace

bool chat_list_at_end(const ChatListGeometry& geometry) {
    return geometry.value + geometry.page >= geometry.upper - kAtEndSlackPixels;
}

bool chat_list_at_top(const ChatListGeometry& geometry) { return geometry.value <= kTopPixels; }

void chat_placement_first_page(ChatPlacement* placement) {
    placement->mode = CHAT_PLACE_FOLLOW_END;
    placement->unseen = 0;
}

void chat_placement_older_page(ChatPlacement* placement, const ChatListGeometry& before, int row_after,
                               double row_top) {
    // At the bottom it stays there; anywhere else the row read keeps its
    // place in the view, however the rows above and below it reflow.
    if (placement->mode == CHAT_PLACE_FOLLOW_END && chat_list_at_end(before)) return;
    placement->mode = CHAT_PLACE_KEEP_ROW;
    placement->anchor_row = row_after;
    placement->anchor_offset = row_top - before.value;
}

void chat_placement_new_rows(ChatPlacement* placement, const ChatListGeometry& before, int count, bool own) {
    if (count <= 0) return;
    if (own || (placement->mode == CHAT_PLACE_FOLLOW_END && chat_list_at_end(before))) {
        chat_placement_jump_to_end(placement);
        return;
    }
    // Rows at the end do not move the rows shown: the view stays where it is.
    if (placement->mode == CHAT_PLACE_FOLLOW_END) placement->mode = CHAT_PLACE_STAY;
    placement->unseen += count;
}

void chat_placement_jump_to_end(ChatPlacement* placement) {
    placement->mode = CHAT_PLACE_FOLLOW_END;
    placement->unseen = 0;
}

double chat_placement_relayout(ChatPlacement* placement, const ChatListGeometry& geometry, double anchor_top) {
    remember_heights(placement, geometry);
    switch (placement->mode) {
        case CHAT_PLACE_FOLLOW_END: return end_value(geometry);
        case CHAT_PLACE_KEEP_ROW: {
            const double value = anchor_top - placement->anchor_offset;
            if (value < 0) return 0;
            return value > end_value(geometry) ? end_value(geometry) : value;
        }
        case CHAT_PLACE_STAY: break;
    }
    return geometry.value;
}

bool chat_placement_scrolled(ChatPlacement* placement, const ChatListGeometry& geometry) {
    if (geometry.page != placement->seen_page || geometry.upper != placement->seen_upper) return false;
    if (chat_list_at_end(geometry)) {
        chat_placement_jump_to_end(placement);
    } else {
        placement->mode = CHAT_PLACE_STAY;
    }
    return true;
}
