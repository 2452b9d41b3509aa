// The hub page's layout rules (see hub_page_state.h).
#include "ui/model/hub_page_state.h"

namespace {

constexpr float kInputShareOfWindow = 0.15f;
constexpr int kInputMinHeight = 84;
constexpr int kInputMaxHeight = 220;

}  // namespace

int hub_chat_input_height_for_window_height(int window_height) {
    // A window 601 pixels high gives 90.15, truncated to 90; 500 gives 75, which is raised to 84;
    // 1600 gives 240, which is lowered to 220.
    const int height = static_cast<int>(kInputShareOfWindow * static_cast<float>(window_height));
    if (height < kInputMinHeight) return kInputMinHeight;
    if (height > kInputMaxHeight) return kInputMaxHeight;
    return height;
}
