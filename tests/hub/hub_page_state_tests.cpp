// The hub page's layout rules, without a display.
#include <gtest/gtest.h>

#include "ui/model/hub_page_state.h"

namespace {

// Traces 15 % truncated and held within 84 to 220 pixels: 567 gives 85.05 and so 85, 1466 gives
// 219.9 but 219, and -5 still gets 84.
TEST(HubPageStateTest, ChatInputIsFifteenPercentOfTheWindowWithinItsBounds) {
    const struct {
        int window;
        int input;
    } cases[] = {
        {-5, 84}, {0, 84}, {400, 84}, {560, 84}, {567, 85}, {1000, 150}, {1466, 219}, {1467, 220}, {2000, 220},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hub_chat_input_height_for_window_height(c.window), c.input) << "window " << c.window;
    }
}

}  // namespace
