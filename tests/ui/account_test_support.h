// What the account screens' tests share: a private data and working folder,
// the backend their sign-ins go to (the local service, started with the
// options below, or a scripted backend for answers the service never gives),
// the session file, and reading what a widget shows.
#pragma once
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

#include "gtk_test_support.h"
#include "local_service.h"
#include "tests/backend/scripted_http_server.h"

// The local service's options for every account test, in one place.
LocalServiceOptions AccountServiceOptions();

class AccountWindowTest : public WindowTest {
protected:
    // Without a display the test is skipped; signed out, in Spanish, no files.
    void SetUp() override;
    void TearDown() override;

    // Starts the local service and points the next sign-ins at it.
    bool StartService();
    // Points the next sign-ins at a scripted backend instead.
    bool UseScriptedBackend(ScriptedHttpServer::Handler handler);

    std::string SessionFile() const;
    bool SessionStored() const;

    LocalService m_service;
    ScriptedHttpServer m_scripted;
};

// Resizes the main window from outside, as a window manager does when the
// user drags its border, and waits until GTK has laid it out at about that
// size (the X window includes the window's shadow).
bool ResizeMainWindow(int width, int height);

// Inside the window: types the credentials into the login page and presses
// "Log in"; true when the hub is shown afterwards.
bool SignInThroughTheLoginPage(const char* email, const char* password);
// The sign-in page's language drop-down (at the card's top end).
GtkWidget* LoginLanguageDropDown();
// The page of the main stack on screen.
std::string VisiblePage();

class DialogRecorder;
// The one dialog that was shown since the recorder was last cleared.
void ExpectOneDialog(const DialogRecorder& dialogs, const std::string& title, const std::string& text, int kind);

// What a person reads on the widget: a label's text, a button's label, an
// entry's text (or its placeholder while empty, in brackets).
std::string ShownText(GtkWidget* widget);
std::string Placeholder(GtkWidget* editable);
