// Google sign-in from the login page: the button's handler, the waiting popup
// and the Google icon. The wait runs on a worker (google_sign_in_state.h);
// meanwhile the popup stays up and modal, the Google button insensitive and
// the window keeps drawing. UI thread only.
#pragma once
#include <gtk/gtk.h>

extern GtkWidget* g_google_connecting_popup;

// "clicked" of the Google button (g_google_login_btn).
void on_google_login_clicked(GtkButton* button, gpointer userData);
// "destroy" of the Google button: a wait still running ends with the window.
void on_google_login_btn_destroy(GtkWidget* button, gpointer userData);

// "Connecting with Google..." over the main window; one at most.
void show_google_connecting_popup();
void hide_google_connecting_popup();

// The 18 px Google icon from resources/, or the themed browser icon.
GtkWidget* create_google_icon_image();
