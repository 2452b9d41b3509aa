// The window on a slow link: the app against the local service through a
// link that delays every byte and datagram by 60 ms each way. Signing in
// (the service's discovery, the sign-in, the spaces) and opening a space
// (its rooms, members and chat) keep the main loop running, where a single
// blocking request would hold it for a whole round trip of 120 ms or more;
// and the requests share kept-alive connections instead of one each.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

#include "account_test_support.h"
#include "delay_link.h"
#include "gtk_test_support.h"
#include "ui/views/login_page.h"
#include "ui/views/hub_chat_panel.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"
#include "ui/model/space_list_state.h"
#include "ui/model/space_users_state.h"

namespace {

constexpr int kDelayMs = 60;
// Well below one round trip: what a blocking request cannot stay under.
constexpr int kStallBoundMs = 100;

class SlowLinkTest : public AccountWindowTest {
protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(StartService());
        ASSERT_TRUE(m_link.Start(m_service.address, m_service.httpPort, m_service.wsPort, m_service.voicePort, kDelayMs));
        setenv("VELTO_BACKEND_URL", m_link.Url().c_str(), 1);
    }
    void TearDown() override {
        m_link.Stop();
        AccountWindowTest::TearDown();
    }

    static GtkWidget* SpaceRow(const char* name) {
        for (GtkWidget* row : ListRows(g_servers_list)) {
            const std::vector<std::string> labels = LabelTexts(row);
            if (!labels.empty() && labels[0] == name) return row;
        }
        return nullptr;
    }

    DelayLink m_link;
};

TEST_F(SlowLinkTest, SigningInAndOpeningASpaceNeverHoldTheMainLoopAndReuseConnections) {
    RunInsideApplication([&] {
        MainLoopWatchdog watchdog;
        TypeText(g_username_entry, kLocalServiceDemoEmail);
        TypeText(g_password_entry, kLocalServiceDemoPassword);
        ClickButton(g_login_btn);
        ASSERT_EQ(VisiblePage(), "hub");
        EXPECT_LT(watchdog.LongestStallMs(), kStallBoundMs) << "signing in";

        watchdog.Reset();
        ASSERT_TRUE(SelectRow(SpaceRow("Velto Lounge")));
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 10000));
        EXPECT_EQ(g_hub_room_count, 3);
        EXPECT_GT(g_hub_space_user_count, 0);
        EXPECT_LT(watchdog.LongestStallMs(), kStallBoundMs) << "opening a space";

        // The discovery, the sign-in, the spaces, their pictures, the rooms
        // and the members: over kept-alive connections.
        EXPECT_LE(m_link.HttpConnections(), 4);
    });
}

}  // namespace
