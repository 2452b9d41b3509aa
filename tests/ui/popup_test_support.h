// The hub popups in a real window against the local service: a fixture that
// starts the service with its demo data and signs in as the client does,
// and the person's view of a popup (its buttons, entries and labels).
#pragma once
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "dialog_recorder.h"
#include "gtk_test_support.h"
#include "local_service.h"
#include "service_client.h"

class PopupTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs body on the hub page of a real window, signed in as the demo
    // account with its spaces listed (the user's view after sign-in).
    void OnHub(const std::function<void()>& body);
    // Switches the window to another account, as a new sign-in would.
    void UseAccount(const TestUser& user);
    void SignInAsDemo();
    // The demo account's side of the service, for setting things up.
    TestUser Demo();
    // The index of the listed space with this name, or -1.
    static int SpaceIndex(const char* name);
    // Opens a space as a click on its row does: selected, rooms loaded, cached and drawn.
    static void OpenSpace(int index);

    LocalService m_service;
};

/* --- What a person sees --- */

// The hub popup on screen once it is mapped, or null.
GtkWidget* ShownPopup(int timeoutMs = 3000);
// Waits until no hub popup is open.
bool PopupGone(int timeoutMs = 3000);
std::string WindowTitle(GtkWidget* window);
// The button below root whose label (or tooltip, for icon buttons) is text.
GtkWidget* ButtonLabelled(GtkWidget* root, const std::string& text);
// The entries below root, in tree order.
std::vector<GtkWidget*> Entries(GtkWidget* root);
std::string EntryText(GtkWidget* entry);
// The window's focus is widget or inside it (an entry's text).
bool HasFocus(GtkWidget* window, GtkWidget* widget);
// The list row of space index (room -1) or of its room.
GtkWidget* SpaceListRow(int space_index, int room_index = -1);
// The index of the space whose row is selected in the list, or -1.
int SelectedSpaceRow();
// A right click on a row as the list's gesture receives it.
void RightClick(GtkWidget* row);
// The label of the one button of the open context menu, or "" without a menu.
std::string ContextMenuEntry();
// One refused input: what is typed, and the message that refuses it.
struct Refusal {
    const char* typed;
    const char* text;
    int kind;  // 1 warning, 3 error
};
// Types each refusal's text into entry and submits it (submit: a button to
// click, or null for Enter in the entry); each must give exactly its message,
// titled title, and keep the popup with what was typed.
void ExpectRefusals(DialogRecorder& dialogs, GtkWidget* popup, GtkWidget* entry, GtkWidget* submit,
                    const char* title, std::initializer_list<Refusal> refusals);
// Waits until count dialogs were recorded.
bool DialogsReach(const DialogRecorder& dialogs, size_t count, int timeoutMs = 3000);
