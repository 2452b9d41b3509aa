// The hub in a real window against the local service (demo data) with the
// real voice path: a private PulseAudio daemon for the test process, the
// engine modules started and the core's callbacks registered as main does,
// a fresh service per test, and the demo account signed in.
//
//   TEST_F(LiveHubTest, Something) {
//       OnLiveHub([&] {
//           ASSERT_TRUE(SelectRow(SpaceRow("Velto Lounge")));
//           ...
//       });
//   }
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gtk_test_support.h"
#include "local_service.h"
#include "pulse_daemon.h"

class LiveHubTest : public WindowTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // The service each test starts: the demo data; fixtures may change more.
    virtual void AdjustService(LocalServiceOptions&) {}
    // Where the sign-in goes: the service itself; fixtures may put something in front.
    virtual std::string SignInBackendUrl() const { return m_service.BackendUrl(); }

    // Signs in as email (a demo account by default), then runs body on the
    // hub of a real window with the user's spaces loaded.
    void OnLiveHub(const std::function<void()>& body, const char* email = kLocalServiceDemoEmail);

    // The row of the spaces list with a label reading text (space or room
    // name, or a person), from the row after `after` on; null when none.
    static GtkWidget* RowWithText(const std::string& text, GtkWidget* after = nullptr);
    // A room row under the space named space.
    static GtkWidget* RoomRow(const std::string& space, const std::string& room);
    // The person rows under the voice room: "name" or "*name" (speaking).
    static std::vector<std::string> PresenceRows();
    // Opens Velto Lounge (when its rooms are not loaded yet) and double-clicks one of its rooms.
    static void JoinLoungeRoom(const char* room);
    // The id of the space or of its room, as the model holds it.
    static std::string SpaceId(const std::string& space);
    static std::string RoomId(const std::string& space, const std::string& room);

    // The service's log since it started, and how often a text appears in it.
    std::string ServiceLog() const;
    int ServiceLogCount(const std::string& text) const;
    // The hub click log of this test's working directory.
    std::string HubLog() const;
    static int Count(const std::string& text, const std::string& part);

    static PulseDaemon* s_pulse;
    LocalService m_service;
};

// Records the text of every progress popup that reaches the screen while it lives.
class PopupRecorder {
public:
    PopupRecorder();
    ~PopupRecorder();
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    static void OnToplevelsChanged(GListModel* list, guint position, guint removed, guint added, gpointer);
    static void OnMap(GtkWidget* window, gpointer);

    GListModel* m_toplevels = nullptr;
    gulong m_handler = 0;
    std::vector<std::string> m_texts;
};
