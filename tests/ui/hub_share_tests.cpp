// The screen-share signalling through the users pane's share button, in a
// real window against the local service with the real voice path (the
// button is there only while the user is in a voice room): start and stop,
// the button relabelled by another member's status, and a switch of spaces
// while sharing, which sends nothing. Maria, the other member, is a plain
// WebSocket of the test.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

#include "backend/auth_api.h"
#include "gtk_test_support.h"
#include "live_hub_support.h"
#include "service_client.h"
#include "ui/model/hub_chat_state.h"
#include "ui/shell/hub_page.h"

namespace {

class ChatShareTest : public LiveHubTest {
protected:
    // Maria on a socket of her own, in the space's chat.
    bool MariaJoins(WsClient& maria, const std::string& space) {
        HttpAnswer login = Http(m_service, "POST", "/api/auth/login",
                                std::string("{\"email\":\"maria@velto.local\",\"password\":\"") +
                                    kLocalServiceDemoPassword + "\"}");
        m_mariaToken = JsonAt(login.body, "sessionToken");
        m_mariaId = JsonAt(login.body, "id");
        const std::string url = "ws://" + m_service.address + ":" + std::to_string(m_service.wsPort) + "/";
        return !m_mariaToken.empty() && maria.Connect(url) && maria.AuthAndJoin(m_mariaToken, space);
    }
    std::string m_mariaToken, m_mariaId;
};

// The local user's share button in the users pane, or null.
GtkWidget* ShareButton() {
    return FindWidget(g_hub_space_users_list, [](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && g_object_get_data(G_OBJECT(widget), "stream-user-id");
    });
}
std::string ShareLabel() {
    GtkWidget* button = ShareButton();
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "(no share button)";
}

// The "isStreaming" of the next "stream:status" of publisher that the
// client receives, "" when none comes within 2 s.
std::string NextStatusOf(WsClient& client, const std::string& publisher) {
    for (std::string frame; !(frame = client.WaitFor("stream:status", 2000)).empty();) {
        if (JsonAt(frame, "publisherUserId") == publisher) return JsonAt(frame, "isStreaming");
    }
    return "";
}

TEST_F(ChatShareTest, ButtonFollowsTheOtherUsersStatusAndASwitchStopsWithoutSending) {
    OnLiveHub([&] {
        ASSERT_TRUE(SelectRow(RowWithText("Velto Lounge")));
        ASSERT_TRUE(PumpUntil([] { return !g_hub_chat_loading_history; }, 5000));
        // The rooms' answers redraw the list: its room rows are taken once none is still to come.
        ASSERT_TRUE(WaitForAnswers());
        const std::string lounge = SpaceId("Velto Lounge");
        WsClient maria;
        ASSERT_TRUE(MariaJoins(maria, lounge));
        EXPECT_EQ(ShareButton(), nullptr) << "no voice room yet";
        GtkWidget* gaming = RoomRow("Velto Lounge", "Gaming");
        ASSERT_TRUE(SelectRow(gaming));
        ASSERT_TRUE(ActivateRow(gaming));
        ASSERT_TRUE(PumpUntil([] { return ShareButton() && gtk_widget_get_mapped(ShareButton()); }, 5000));
        EXPECT_EQ(ShareLabel(), "Share screen");

        ASSERT_TRUE(ClickButton(ShareButton()));
        EXPECT_TRUE(g_hub_local_streaming);
        EXPECT_STREQ(g_hub_streaming_user_id, g_user_id);
        EXPECT_EQ(ShareLabel(), "Stop");
        EXPECT_EQ(NextStatusOf(maria, g_user_id), "true");
        ASSERT_TRUE(ClickButton(ShareButton()));
        EXPECT_FALSE(g_hub_local_streaming);
        EXPECT_EQ(ShareLabel(), "Share screen");
        EXPECT_EQ(NextStatusOf(maria, g_user_id), "false");

        // Maria shares while the user does: the user's button reads "Share screen" again.
        ASSERT_TRUE(ClickButton(ShareButton()));
        ASSERT_EQ(ShareLabel(), "Stop");
        ASSERT_EQ(NextStatusOf(maria, g_user_id), "true");  // the service took the user's start first
        maria.Send(SessionMessage("stream:start", lounge, m_mariaToken));
        ASSERT_EQ(NextStatusOf(maria, m_mariaId), "true");
        ASSERT_TRUE(PumpUntil([&] { return std::string(g_hub_streaming_user_id) == m_mariaId; }, 3000));
        EXPECT_FALSE(g_hub_local_streaming);
        EXPECT_EQ(ShareLabel(), "Share screen");

        // Sharing again, then a click on another space: idle, and nothing is sent.
        ASSERT_TRUE(ClickButton(ShareButton()));
        ASSERT_TRUE(g_hub_local_streaming);
        ASSERT_EQ(NextStatusOf(maria, g_user_id), "true");
        ASSERT_TRUE(SelectRow(RowWithText("Study Group")));
        EXPECT_FALSE(g_hub_local_streaming);
        EXPECT_STREQ(g_hub_streaming_user_id, "");
        ASSERT_TRUE(PumpUntil([] { return ShareButton() != nullptr; }, 3000));
        EXPECT_EQ(ShareLabel(), "Share screen");
        EXPECT_EQ(NextStatusOf(maria, g_user_id), "");
    });
}

}  // namespace
